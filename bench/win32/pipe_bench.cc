// Benchmark of the service's pipe (not a test): status polls against the
// running service, and the same exchange against a bare overlapped
// named-pipe server of this program (the floor: one instance, read the
// request, write the response, disconnect, listen again). Prints the
// round-trip time and the requests per second of both, side by side.
//
//   kovan-pipe-bench.exe [--requests N]
//
// The service must be running (navlix-s); see run-bench.sh.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "common/records.h"
#include "common/win32/handles.h"

namespace kovan {
namespace {

constexpr const char* kFloorPipe = "\\\\.\\pipe\\KovanBenchFloor";

double Now() {
  static LARGE_INTEGER frequency = [] {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return f;
  }();
  LARGE_INTEGER t;
  QueryPerformanceCounter(&t);
  return static_cast<double>(t.QuadPart) / static_cast<double>(frequency.QuadPart);
}

// One client exchange: connect, write the request, read until the server
// ends the connection. Returns the bytes received, or -1.
long Exchange(const char* name, const PIPEREQUEST& request) {
  CHandleHolder pipe;
  for (;;) {
    pipe.Reset(CreateFileA(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    if (pipe) break;
    if (GetLastError() != ERROR_PIPE_BUSY) return -1;
    WaitNamedPipeA(name, 5000);
  }
  DWORD n = 0;
  long total = -1;
  if (WriteFile(pipe.Get(), &request, sizeof request, &n, nullptr) && n == sizeof request) {
    total = 0;
    char buffer[8192];
    while (ReadFile(pipe.Get(), buffer, sizeof buffer, &n, nullptr) && n > 0) total += static_cast<long>(n);
  }
  return total;
}

// The floor: the least an overlapped single-instance server must do per
// exchange, with the service's message sizes.
class CFloorServer {
 public:
  // Serves on the calling thread until the process ends.
  void Serve() {
    const CHandleHolder holder(CreateNamedPipeA(kFloorPipe, PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                                                PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, 1, 0, 0, 1000,
                                                nullptr));
    const CHandleHolder ioHolder(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    const HANDLE pipe = holder.Get();
    const HANDLE io = ioHolder.Get();
    HANDLE events[2] = {m_stop.Get(), io};
    PIPEREQUEST request{};
    PIPERESPONSE response{};
    auto wait = [&](BOOL ok) {
      if (!ok && GetLastError() == ERROR_PIPE_CONNECTED) return true;
      if (!ok && GetLastError() != ERROR_IO_PENDING) return false;
      if (WaitForMultipleObjects(2, events, FALSE, INFINITE) != WAIT_OBJECT_0 + 1) return false;
      DWORD n = 0;
      return GetOverlappedResult(pipe, &m_overlapped, &n, FALSE) != 0;
    };
    while (!m_bStop) {
      std::memset(&m_overlapped, 0, sizeof m_overlapped);
      m_overlapped.hEvent = io;
      if (!wait(ConnectNamedPipe(pipe, &m_overlapped))) break;
      if (wait(ReadFile(pipe, &request, sizeof request, nullptr, &m_overlapped))) {
        response.ID = request.Argument;
        wait(WriteFile(pipe, &response, sizeof response, nullptr, &m_overlapped));
      }
      DisconnectNamedPipe(pipe);
    }
  }

  CHandleHolder m_stop{CreateEventA(nullptr, TRUE, FALSE, nullptr)};
  std::atomic<bool> m_bStop{false};
  OVERLAPPED m_overlapped{};
};

// The floor server runs in a process of its own, as the service does.
class CFloorProcess {
 public:
  CFloorProcess() {
    char path[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string cmd = std::string("\"") + path + "\" --floor-server";
    STARTUPINFOA si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    m_started = CreateProcessA(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi) != 0;
    m_thread.Reset(pi.hThread);
    m_process.Reset(pi.hProcess);
    // Ready when the pipe exists.
    for (int i = 0; m_started && i < 100 && !WaitNamedPipeA(kFloorPipe, 100); ++i) Sleep(50);
  }
  ~CFloorProcess() {
    if (!m_started) return;
    TerminateProcess(m_process.Get(), 0);
    WaitForSingleObject(m_process.Get(), 5000);
  }

 private:
  CHandleHolder m_thread;
  CHandleHolder m_process;
  bool m_started = false;
};

struct Figures {
  double meanUs = 0, medianUs = 0, p99Us = 0, perSecond = 0;
  long bytes = 0;
  int failed = 0;
};

Figures Measure(const char* name, const PIPEREQUEST& request, int count) {
  Figures f;
  std::vector<double> times;
  times.reserve(count);
  for (int i = 0; i < 20; ++i) Exchange(name, request);  // warm up
  const double start = Now();
  for (int i = 0; i < count; ++i) {
    const double t0 = Now();
    const long n = Exchange(name, request);
    times.push_back((Now() - t0) * 1e6);
    if (n < static_cast<long>(sizeof(PIPERESPONSE))) ++f.failed;
    f.bytes = n;
  }
  const double elapsed = Now() - start;
  std::sort(times.begin(), times.end());
  double sum = 0;
  for (double t : times) sum += t;
  f.meanUs = sum / count;
  f.medianUs = times[count / 2];
  f.p99Us = times[std::min<size_t>(count - 1, static_cast<size_t>(count * 0.99))];
  f.perSecond = count / elapsed;
  return f;
}

void Row(const char* what, const Figures& f) {
  std::printf("%-34s %9.1f %9.1f %9.1f %10.0f %7ld %6d\n", what, f.meanUs, f.medianUs, f.p99Us, f.perSecond, f.bytes,
              f.failed);
}

}  // namespace
}  // namespace kovan

int main(int argc, char** argv) {
  using namespace kovan;
  try {
    int count = 2000;
    if (argc > 1 && std::strcmp(argv[1], "--floor-server") == 0) {
      CFloorServer().Serve();
      return 0;
    }
    for (int i = 1; i + 1 < argc; ++i) {
      if (std::strcmp(argv[i], "--requests") == 0) count = std::max(10, std::atoi(argv[i + 1]));
    }
    // The service's current ID first, so the up-to-date poll gets no records.
    PIPEREQUEST stale{};
    stale.Command = CMD_STATUS;
    PIPERESPONSE probe{};
    {
      const CHandleHolder pipe(
          CreateFileA(kPipeName, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
      if (!pipe) {
        std::printf("The service's pipe is not there (error %lu); start the service first.\n", GetLastError());
        return 1;
      }
      DWORD n = 0;
      WriteFile(pipe.Get(), &stale, sizeof stale, &n, nullptr);
      ReadFile(pipe.Get(), &probe, sizeof probe, &n, nullptr);
    }
    PIPEREQUEST current = stale;
    current.Argument = probe.ID;

    CFloorProcess floor;
    std::printf("%d status polls per row; request %zu bytes, response %zu bytes, %u record(s) of %zu bytes\n\n", count,
                sizeof(PIPEREQUEST), sizeof(PIPERESPONSE), probe.Count, sizeof(KOVANINFO));
    std::printf("%-34s %9s %9s %9s %10s %7s %6s\n", "", "mean us", "median", "p99", "req/s", "bytes", "failed");
    // Interleaved rounds, so that a busy moment of the machine does not
    // fall on one side only; the ratio is taken from the medians of the rounds.
    constexpr int kRounds = 3;
    std::vector<double> floorMedian, serviceMedian, floorRate, serviceRate;
    for (int round = 1; round <= kRounds; ++round) {
      std::printf("round %d\n", round);
      const Figures floorFigures = Measure(kFloorPipe, current, count);
      Row("  bare overlapped pipe server", floorFigures);
      const Figures service = Measure(kPipeName, current, count);
      Row("  service, up-to-date ID", service);
      const Figures withRecords = Measure(kPipeName, stale, count);
      Row("  service, ID 0 (with the records)", withRecords);
      floorMedian.push_back(floorFigures.medianUs);
      serviceMedian.push_back(service.medianUs);
      floorRate.push_back(floorFigures.perSecond);
      serviceRate.push_back(service.perSecond);
    }
    auto mid = [](std::vector<double> v) {
      std::sort(v.begin(), v.end());
      return v[v.size() / 2];
    };
    std::printf("\nservice / floor (medians of the rounds): round trip %.2f x, requests per second %.2f x\n",
                mid(serviceMedian) / mid(floorMedian), mid(serviceRate) / mid(floorRate));
    return 0;
  } catch (...) {
    return 1;
  }
}
