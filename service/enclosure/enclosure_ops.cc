#include "service/enclosure/enclosure_ops.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <new>
#include <thread>

#include "common/report.h"
#include "common/service_message_ids.h"

namespace kovan {
namespace {

void Sleep(const EnclosureEnv& env, uint32_t ms) {
  if (env.sleep) {
    env.sleep(ms);
  } else {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  }
}

void Debug(const EnclosureEnv& env, const char* line) {
  if (env.debugOutput) env.debugOutput(line);
}

void Trace(const EnclosureEnv& env, const char* line) {
  if (env.trace) env.trace(line);
}

// Status codes of enclosures that are read: normal, degrading, rebuilding,
// rebuild pause, and degrading since the start.
bool IsReadable(uint8_t s) { return s <= kStatusRebuildPause || s == kStatusDegradedAtStart; }

void ReportAccessError(const CKovanStatus& enclosure) {
  if (enclosure.m_dwError != 0) MyReportError(enclosure.m_dwError, MSG_ACCESS_ERROR, enclosure.m_szError);
}

}  // namespace

std::unique_ptr<CKovanStatus> DetectEnclosure(IDriveAccess& drives, unsigned drive, const EnclosureEnv& env,
                                              uint32_t reportId, bool* allocFailed) {
  std::unique_ptr<CKovanStatus> enclosure(new (std::nothrow) CKovanStatus(drive, drives));
  if (!enclosure) {
    MyReportError(kErrorNotEnoughMemory, reportId, "new CKovanStatus");
    if (allocFailed != nullptr) *allocFailed = true;
    return nullptr;
  }
  if (!enclosure->Identify() || !enclosure->m_bKnownModel) return nullptr;
  char line[160];
  std::snprintf(line, sizeof line, "Detected enclosure on %s: %s %s\n", enclosure->m_szDevice, enclosure->m_szModel,
                enclosure->m_szRevision);
  Debug(env, line);
#if !KOVAN_MONITOR_EDITION
  // A failure here stays in the object for the first monitoring pass.
  if (enclosure->ReadVendorData(kReadStatus, kStatusBlockLength)) {
    std::memcpy(enclosure->m_StatusArea + AreaPos(rec::kStatusBlock), enclosure->AnswerData(), kStatusBlockLength);
  }
#endif
  return enclosure;
}

bool DetectEnclosures(IDriveAccess& drives, EnclosureTable& table, PIPERESPONSE& response, const EnclosureEnv& env) {
  for (auto& slot : table.slot) slot.reset();
  table.count = 0;
  std::memset(&response, 0, sizeof response);
  for (unsigned drive = 0; drive < kMaxDrives; ++drive) {
    if (env.reportStartPending) env.reportStartPending(kStartPendingHintMs);
    bool allocFailed = false;
    std::unique_ptr<CKovanStatus> enclosure = DetectEnclosure(drives, drive, env, MSG_START_ERROR, &allocFailed);
    if (allocFailed) return false;
    if (enclosure) table.slot[table.count++] = std::move(enclosure);
  }
  response.Count = static_cast<uint8_t>(table.count);
  return true;
}

std::unique_ptr<CKovanStatus> ProbeEnclosure(IDriveAccess& drives, unsigned drive, const char* model,
                                             EnclosureReading* reading) {
  std::unique_ptr<CKovanStatus> enclosure(new (std::nothrow) CKovanStatus(drive, drives));
  if (!enclosure) return nullptr;
  std::lock_guard<std::recursive_mutex> lock(enclosure->CommandLock());
  if (!enclosure->Identify() || !enclosure->m_bSupported) return nullptr;
  if (std::memcmp(enclosure->m_szModel, model, sizeof enclosure->m_szModel - 1) != 0) return nullptr;
  if (!enclosure->ReadStatus()) return nullptr;
  enclosure->ClearError();
  reading->error = 0;
  std::memcpy(reading->area, enclosure->m_StatusArea, kStatusAreaSize);
  return enclosure;
}

void FillRecordIdentity(const CKovanStatus& enclosure, KOVANINFO& record, const EnclosureEnv& env) {
  record.byDrive = static_cast<uint8_t>(enclosure.m_nDrive);
  std::memcpy(record.szModel, enclosure.m_szModel, sizeof record.szModel);
  std::memcpy(record.szRevision, enclosure.m_szRevision, sizeof record.szRevision);
  record.bSupported = enclosure.m_bSupported ? 1 : 0;
  char line[96];
  std::snprintf(line, sizeof line, "%s: firmware %s\n", enclosure.m_szDevice,
                enclosure.m_bSupported ? "supported" : "not supported");
  Debug(env, line);
}

bool CreateRecords(const EnclosureTable& table, std::unique_ptr<KOVANINFO[]>& records, PIPERESPONSE& response,
                   const EnclosureEnv& env) {
  KOVANINFO* array = new (std::nothrow) KOVANINFO[kMaxEnclosures]();
  if (array == nullptr) {
    MyReportError(kErrorNotEnoughMemory, MSG_START_ERROR, "new KOVANINFO[]");
    return false;
  }
  for (unsigned i = 0; i < table.count; ++i) {
    if (const CKovanStatus* enclosure = table.slot[i].get()) FillRecordIdentity(*enclosure, array[i], env);
  }
  records.reset(array);
  response.ID = 0;
  response.Summary.ErrorID = 0;
  return true;
}

namespace {

// One status read of the poll. A drive that is gone fails here with error 2,
// like any other access error, so that the enclosure is given up and the
// operator told, rather than kept with its last status.
bool PollRead(CKovanStatus& enclosure) {
  if (enclosure.ReadStatus()) return true;
  if (enclosure.m_dwError == 0 && enclosure.DriveGone()) enclosure.SetDriveGoneError();
  return false;
}

}  // namespace

void PollEnclosure(CKovanStatus& enclosure, const EnclosureEnv& env, EnclosureReading* reading) {
  std::unique_lock<std::recursive_mutex> lock(enclosure.CommandLock());
  // The outcome as the engine will see it, taken while the lock is held.
  const auto keep = [&] {
    if (reading == nullptr) return;
    reading->error = enclosure.m_dwError;
    std::memcpy(reading->area, enclosure.m_StatusArea, kStatusAreaSize);
  };
  const uint8_t s = enclosure.Status().ArrayStatus();
  // System pause, system stop and undefined states are not read again.
  if (!IsReadable(s)) return keep();
  // Only this poll's own failure counts: an error that discovery or a
  // control command left behind must not give a healthy enclosure up.
  enclosure.ClearError();
#if !KOVAN_MONITOR_EDITION
  if (s == kStatusRebuildPause) enclosure.PauseCommand();
#endif
  if (PollRead(enclosure)) return keep();
  ReportAccessError(enclosure);
  lock.unlock();
  Sleep(env, kRetryPauseMs);
  lock.lock();
  if (PollRead(enclosure)) {
    enclosure.ClearError();
    return keep();
  }
  ReportAccessError(enclosure);
  keep();
}

void PollEnclosure(CKovanStatus& enclosure, const EnclosureEnv& env) { PollEnclosure(enclosure, env, nullptr); }

void BuzzerOff(EnclosureTable& table, const EnclosureEnv& env) {
  Trace(env, "BEGIN: BuzzerOff()\n");
  for (unsigned i = 0; i < table.count; ++i) {
    CKovanStatus* enclosure = table.slot[i].get();
    if (enclosure == nullptr || !enclosure->m_bSupported) continue;
    std::unique_lock<std::recursive_mutex> lock(enclosure->CommandLock());
    if (enclosure->m_dwError != 0 || !IsReadable(enclosure->Status().ArrayStatus())) continue;
    if (enclosure->SendVendorCommand(kControlBuzzerOff)) continue;
    ReportAccessError(*enclosure);
    lock.unlock();
    Sleep(env, kRetryPauseMs);
    lock.lock();
    if (!enclosure->SendVendorCommand(kControlBuzzerOff)) ReportAccessError(*enclosure);
    // A buzzer that will not stop is no reason to give the enclosure up.
    enclosure->m_dwError = 0;
  }
  Trace(env, "END: BuzzerOff()\n");
}

#if !KOVAN_MONITOR_EDITION
namespace {

void ActiveRepairPass(EnclosureTable& table, bool start) {
  for (unsigned i = 0; i < table.count; ++i) {
    CKovanStatus* enclosure = table.slot[i].get();
    if (enclosure == nullptr) continue;
    // The monitor thread's poll may be rewriting the status area: read it
    // under the command lock, which also holds the poll off until the
    // command has been sent.
    std::lock_guard<std::recursive_mutex> lock(enclosure->CommandLock());
    const uint8_t s = enclosure->Status().ArrayStatus();
    if (s == kStatusRebuilding || s == kStatusRebuildPause) continue;
    // Failures have been reported by SmartNonData.
    if (start) {
      enclosure->ActiveRepairStart();
    } else {
      enclosure->ActiveRepairStop();
    }
  }
}

}  // namespace

void StartActiveRepair(EnclosureTable& table) { ActiveRepairPass(table, true); }
void StopActiveRepair(EnclosureTable& table) { ActiveRepairPass(table, false); }

void ScheduledActiveRepairStart(EnclosureTable& table) {
  for (unsigned i = 0; i < table.count; ++i) {
    if (CKovanStatus* enclosure = table.slot[i].get()) enclosure->ActiveRepairStart();
  }
}
#endif

}  // namespace kovan
