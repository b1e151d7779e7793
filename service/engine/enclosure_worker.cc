/*
 * A job moves through three flags under one mutex: waiting, running, result in. Post sets the
 * first, Run advances them, and Take clears the last. Stop must precede Join, or Join waits
 * forever on an idle thread.
 */
#include "service/engine/enclosure_worker.h"

#include <system_error>

namespace kovan {

CEnclosureWorker::CEnclosureWorker(std::function<void()> done) : m_done(std::move(done)) {}

CEnclosureWorker::~CEnclosureWorker() {
  Stop();
  Join();
}

bool CEnclosureWorker::Post(Job job) {
  std::lock_guard<std::mutex> guard(m_mutex);
  if (m_bStop || m_bHaveJob || m_bRunning || m_bHaveResult) return false;
  // A new thread blocks on m_mutex until Post returns, so it finds the job stored.
  if (!m_thread.joinable()) {
    try {
      m_thread = std::thread([this] { Run(); });
    } catch (...) {
      return false;  // tried again with the next job
    }
  }
  m_job = std::move(job);
  m_bHaveJob = true;
  m_wake.notify_one();
  return true;
}

bool CEnclosureWorker::Busy() {
  std::lock_guard<std::mutex> guard(m_mutex);
  return m_bHaveJob || m_bRunning || m_bHaveResult;
}

bool CEnclosureWorker::Running() {
  std::lock_guard<std::mutex> guard(m_mutex);
  return m_bHaveJob || m_bRunning;
}

bool CEnclosureWorker::Take(WorkerResult* result) {
  std::lock_guard<std::mutex> guard(m_mutex);
  if (!m_bHaveResult) return false;
  *result = std::move(m_result);
  m_result = WorkerResult();
  m_bHaveResult = false;
  return true;
}

void CEnclosureWorker::Stop() {
  std::lock_guard<std::mutex> guard(m_mutex);
  m_bStop = true;
  m_wake.notify_one();
}

// Takes no lock, because Run needs m_mutex to finish; after Stop, Post starts no thread.
void CEnclosureWorker::Join() {
  if (m_thread.joinable()) m_thread.join();
}

void CEnclosureWorker::Run() {
  for (;;) {
    Job job;
    {
      std::unique_lock<std::mutex> lock(m_mutex);
      m_wake.wait(lock, [this] { return m_bHaveJob || m_bStop; });
      // A job accepted before Stop still runs.
      if (!m_bHaveJob) return;
      job = std::move(m_job);
      m_bHaveJob = false;
      m_bRunning = true;
    }
    WorkerResult result;
    try {
      // Runs unlocked, so a hung job blocks no caller of Busy or Take.
      job(result);
    } catch (...) {
      // Nothing may leave a thread; the job's result is what it got to.
    }
    {
      std::lock_guard<std::mutex> guard(m_mutex);
      m_result = std::move(result);
      // Changed together, so Busy has no false gap.
      m_bRunning = false;
      m_bHaveResult = true;
    }
    // Unlocked, so the callback can call Take.
    if (m_done) m_done();
  }
}

}  // namespace kovan
