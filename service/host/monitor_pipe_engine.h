// The monitor engine CStatusMonitor as the pipe server sees it.
#pragma once

#include "service/engine/status_monitor.h"
#include "service/pipe/pipe_engine.h"

namespace kovan {

// Hands each pipe request straight to the CStatusMonitor it was built with and adds no state or
// locking of its own. The engine is held by reference, so it must outlive this object. Answers
// travel back through the PIPERESPONSE pointer, passed on unchecked. GetStatus is the one call
// that reshapes its arguments, because the engine takes a span where the pipe side has a bare
// pointer.
class CMonitorPipeEngine : public IPipeEngine {
 public:
  explicit CMonitorPipeEngine(CStatusMonitor& engine) : m_engine(engine) {}

  bool Initialize() override { return m_engine.Initialize(); }
  void PostStop() override { m_engine.PostStop(); }
  void Terminate() override { m_engine.Terminate(); }
  uint32_t RecordCount() override { return m_engine.RecordCount(); }
  void GetStatus(PIPERESPONSE* response, KOVANINFO* records) override {
    // The span's length is the engine's record count at this moment, not the size of the caller's
    // buffer. The caller must provide room for at least RecordCount() records.
    m_engine.GetStatus(response, std::span<KOVANINFO>(records, m_engine.RecordCount()));
  }
  void PostRefresh(PIPERESPONSE* response) override { m_engine.PostRefresh(response); }
  void PostBuzzerOff(PIPERESPONSE* response) override { m_engine.PostBuzzerOff(response); }
  void StoreInterval(uint32_t milliseconds, PIPERESPONSE* response) override {
    m_engine.StoreInterval(milliseconds, response);
  }
#if !KOVAN_MONITOR_EDITION
  void SetSchedule(const SCHEDULEINFO& schedule) override { m_engine.SetSchedule(schedule); }
  void StoreSchedule(const SCHEDULEINFO& schedule, PIPERESPONSE* response) override {
    m_engine.StoreSchedule(schedule, response);
  }
  void ApplySetting(const SETTINGINFO& setting) override { m_engine.ApplySetting(setting); }
  void StoreMailSetting(const SETTINGINFO& setting, PIPERESPONSE* response) override {
    m_engine.StoreMailSetting(setting, response);
  }
  void SetTempShutdown(uint32_t on) override { m_engine.SetTempShutdown(on); }
  void StoreTempShutdown(uint32_t on, PIPERESPONSE* response) override { m_engine.StoreTempShutdown(on, response); }
  void StartActiveRepair(PIPERESPONSE* response) override { m_engine.StartActiveRepair(response); }
  void StopActiveRepair(PIPERESPONSE* response) override { m_engine.StopActiveRepair(response); }
#endif

 private:
  CStatusMonitor& m_engine;
};

}  // namespace kovan
