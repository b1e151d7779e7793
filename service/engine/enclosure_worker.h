// CEnclosureWorker: a thread of its own for the commands of one enclosure
// slot (or for the look for new enclosures), so that a slow or hung drive
// holds up only its own slot. The engine posts one job at a time and takes
// its result when it is in; a worker whose result has not been taken is busy
// and gets no new job. The thread is started with the first job.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "service/enclosure/enclosure_ops.h"

namespace kovan {

// What one job leaves for the engine.
struct WorkerResult {
  enum Kind { kPoll, kProbe, kScan } kind = kPoll;
  uint32_t elapsedMs = 0;  // the job's length on the engine's clock
  // kPoll: the reading of the slot's enclosure. kProbe: the reading of the
  // enclosure that answered (enclosure set), or no enclosure.
  EnclosureReading reading;
  std::shared_ptr<CKovanStatus> enclosure;
  // kScan: the enclosures found, each with its reading (supported ones were
  // polled once).
  std::vector<std::shared_ptr<CKovanStatus>> found;
  std::vector<EnclosureReading> foundReadings;
};

class CEnclosureWorker {
 public:
  using Job = std::function<void(WorkerResult&)>;

  // done runs on the worker's thread after each job (it must not block).
  explicit CEnclosureWorker(std::function<void()> done);
  ~CEnclosureWorker();
  CEnclosureWorker(const CEnclosureWorker&) = delete;
  CEnclosureWorker& operator=(const CEnclosureWorker&) = delete;

  // Hands the worker a job. False when it is busy, stopping, or its thread
  // cannot be started (the job is then not run). Any thread.
  bool Post(Job job);
  // A job posted whose result has not been taken yet (running or done).
  bool Busy();
  // A job is running right now.
  bool Running();
  // Takes the result of the finished job; false when there is none.
  bool Take(WorkerResult* result);

  // No further jobs; the thread ends after the job it runs.
  void Stop();
  // Waits for the thread to end (after Stop).
  void Join();

 private:
  void Run();

  std::function<void()> m_done;
  std::mutex m_mutex;
  std::condition_variable m_wake;
  Job m_job;
  bool m_bHaveJob = false;
  bool m_bRunning = false;
  bool m_bHaveResult = false;
  bool m_bStop = false;
  WorkerResult m_result;
  std::thread m_thread;
};

}  // namespace kovan
