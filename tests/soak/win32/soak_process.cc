/*
 * Finds a process by its program file name and samples its memory, handle count and thread count.
 * Measure takes the pid and threads from one process snapshot, then opens that pid for the rest,
 * and turns to the system-wide handle list when the direct count fails or gives 0. Describe turns
 * a sample into one line of text.
 */
#include "tests/soak/win32/soak_process.h"
// After windows.h, which they need:
#include <psapi.h>
#include <tlhelp32.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace soak {
namespace {

// The handles of a process as the system's handle list counts them. Wine
// answers GetProcessHandleCount with 0 for every process, but keeps the
// list (of its server's handle tables) right.
struct SystemHandle {
  ULONG ownerPid;
  UCHAR objectType;
  UCHAR flags;
  USHORT value;
  PVOID object;
  ACCESS_MASK access;
};
constexpr ULONG kSystemHandleInformation = 16;
constexpr LONG kInfoLengthMismatch = static_cast<LONG>(0xC0000004L);

// Walks the handle list of the whole system and counts the entries owned by pid; *count is written
// only on success.
bool CountHandles(DWORD pid, DWORD* count) {
  using Query = LONG(WINAPI*)(ULONG, PVOID, ULONG, PULONG);
  static const Query query = reinterpret_cast<Query>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("ntdll.dll"), "NtQuerySystemInformation")));
  if (query == nullptr) return false;
  std::vector<uint8_t> buffer(1 << 20);
  LONG status;
  ULONG length = 0;
  // The list's size isn't known beforehand and can grow between calls, so the buffer doubles from
  // 1 MiB up to 64 MiB; a list still too long then fails the status check below.
  while ((status = query(kSystemHandleInformation, buffer.data(), static_cast<ULONG>(buffer.size()), &length)) ==
             kInfoLengthMismatch &&
         buffer.size() < (64u << 20)) {
    buffer.resize(buffer.size() * 2);
  }
  if (status != 0) return false;
  ULONG entries = 0;
  std::memcpy(&entries, buffer.data(), sizeof entries);
  const size_t first = sizeof(ULONG_PTR);  // the count, padded to the entries' alignment
  // With 8-byte pointers an entry takes 24 bytes, so 10 entries need 8 + 240 = 248 bytes.
  if (first + entries * sizeof(SystemHandle) > buffer.size()) return false;
  DWORD n = 0;
  for (ULONG i = 0; i < entries; ++i) {
    SystemHandle h;
    std::memcpy(&h, buffer.data() + first + i * sizeof h, sizeof h);
    n += h.ownerPid == pid;
  }
  *count = n;
  return true;
}

}  // namespace

DWORD FindProcess(const char* exe, DWORD* threads) {
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snap == INVALID_HANDLE_VALUE) return 0;
  PROCESSENTRY32 pe{};
  // Process32First fails unless dwSize is set first.
  pe.dwSize = sizeof pe;
  DWORD pid = 0;
  for (BOOL more = Process32First(snap, &pe); more; more = Process32Next(snap, &pe)) {
    // Case is ignored, and the loop runs on after a match, so pid and *threads both come from the
    // last one. Without a match *threads stays untouched.
    if (_stricmp(pe.szExeFile, exe) == 0) {
      pid = pe.th32ProcessID;
      if (threads != nullptr) *threads = pe.cntThreads;
    }
  }
  CloseHandle(snap);
  return pid;
}

Sample Measure(const char* exe) {
  Sample s;
  s.pid = FindProcess(exe, &s.threads);
  // An early return leaves ok false, though pid and threads may already be filled.
  if (s.pid == 0) return s;
  HANDLE p = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, s.pid);
  if (p == nullptr) return s;
  PROCESS_MEMORY_COUNTERS_EX pmc{};
  pmc.cb = sizeof pmc;
  const bool memory = GetProcessMemoryInfo(p, reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&pmc), sizeof pmc) != 0;
  bool handles = GetProcessHandleCount(p, &s.handles) != 0;
  if (!handles || s.handles == 0) handles = CountHandles(s.pid, &s.handles);
  CloseHandle(p);
  // Wine leaves PrivateUsage at 0 and gives the private bytes as PagefileUsage.
  s.privateBytes = pmc.PrivateUsage != 0 ? pmc.PrivateUsage : pmc.PagefileUsage;
  s.workingSet = pmc.WorkingSetSize;
  s.ok = memory && handles;
  return s;
}

std::string Describe(const Sample& s) {
  char text[200];
  std::snprintf(text, sizeof text, "private %.1f MiB, working set %.1f MiB, %lu handles, %lu threads (pid %lu)",
                s.privateBytes / 1048576.0, s.workingSet / 1048576.0, static_cast<unsigned long>(s.handles),
                static_cast<unsigned long>(s.threads), static_cast<unsigned long>(s.pid));
  return text;
}

}  // namespace soak
