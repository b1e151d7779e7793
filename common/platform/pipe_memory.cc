/*
 * Plays the service's end of the pipe in memory. Open starts a fresh connection, Write gathers the
 * request's bytes, and the first Read hands them to the server function and keeps its answer,
 * which that Read and later ones pass out in pieces. One mutex guards the injected results, the
 * connection and the log of requests, so a test can change or inspect them from another thread.
 * The time-outs passed in are ignored.
 */
#include "common/platform/pipe_memory.h"

#include <cstring>

#include "common/win_errors.h"

namespace kovan {

void CMemoryPipe::SetServer(Server server) {
  std::lock_guard<std::mutex> lock(mutex_);
  server_ = std::move(server);
}

void CMemoryPipe::QueueWaitResults(std::initializer_list<uint32_t> results) {
  std::lock_guard<std::mutex> lock(mutex_);
  waitResults_.insert(waitResults_.end(), results);
}

void CMemoryPipe::QueueOpenResults(std::initializer_list<uint32_t> results) {
  std::lock_guard<std::mutex> lock(mutex_);
  openResults_.insert(openResults_.end(), results);
}

void CMemoryPipe::SetWriteError(uint32_t error) {
  std::lock_guard<std::mutex> lock(mutex_);
  writeError_ = error;
}

void CMemoryPipe::SetReadError(uint32_t error) {
  std::lock_guard<std::mutex> lock(mutex_);
  readError_ = error;
}

void CMemoryPipe::SetWriteLimit(uint32_t limit) {
  std::lock_guard<std::mutex> lock(mutex_);
  writeLimit_ = limit;
}

void CMemoryPipe::SetProcessIds(uint32_t server, uint32_t service) {
  std::lock_guard<std::mutex> lock(mutex_);
  serverPid_ = server;
  // Also puts the state back to running, so a test that wants another state with these ids must
  // call SetServiceStatus after this.
  service_ = {ServiceState::kRunning, service};
}

void CMemoryPipe::SetServiceStatus(ServiceStatus status) {
  std::lock_guard<std::mutex> lock(mutex_);
  service_ = status;
}

void CMemoryPipe::SetOpenError(uint32_t error) {
  std::lock_guard<std::mutex> lock(mutex_);
  openError_ = error;
}

std::vector<std::string> CMemoryPipe::Requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

int CMemoryPipe::OpenCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return opens_;
}

bool CMemoryPipe::IsOpen() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return open_;
}

uint32_t CMemoryPipe::Wait(uint32_t) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (waitResults_.empty()) return 0;
  const uint32_t r = waitResults_.front();
  waitResults_.pop_front();
  return r;
}

uint32_t CMemoryPipe::Open() {
  std::lock_guard<std::mutex> lock(mutex_);
  uint32_t r = 0;
  // A queued result goes before openError_, so a queued 0 lets this Open succeed even while
  // openError_ is set.
  if (!openResults_.empty()) {
    r = openResults_.front();
    openResults_.pop_front();
  } else {
    r = openError_;
  }
  if (r != 0) return r;
  open_ = true;
  // Without this reset the next connection would read the rest of the old answer and never reach
  // the server function.
  answered_ = false;
  ++opens_;
  written_.clear();
  reply_.clear();
  replyPos_ = 0;
  return 0;
}

uint32_t CMemoryPipe::ServerProcessId() {
  std::lock_guard<std::mutex> lock(mutex_);
  return serverPid_;
}

ServiceStatus CMemoryPipe::QueryService() {
  std::lock_guard<std::mutex> lock(mutex_);
  return service_;
}

uint32_t CMemoryPipe::Write(const void* data, uint32_t size, uint32_t* done, uint32_t) {
  std::lock_guard<std::mutex> lock(mutex_);
  *done = 0;
  if (!open_) return kErrorInvalidHandle;
  if (writeError_ != 0) return writeError_;
  // The limit holds for one call: 10 bytes under a limit of 4 move 4 and still return 0, so only
  // *done shows the short write.
  const uint32_t n = size < writeLimit_ ? size : writeLimit_;
  written_.append(static_cast<const char*>(data), n);
  *done = n;
  return 0;
}

uint32_t CMemoryPipe::Read(void* data, uint32_t size, uint32_t* done, uint32_t) {
  std::unique_lock<std::mutex> lock(mutex_);
  *done = 0;
  if (!open_) return kErrorInvalidHandle;
  // Checked before the server function runs, so a request whose read fails this way is neither
  // logged nor answered.
  if (readError_ != 0) return readError_;
  if (!answered_) {
    // The service answers once it has the whole request; it may take its
    // time, and the test may look at the pipe meanwhile.
    answered_ = true;
    requests_.push_back(written_);
    // Copied under the lock, because SetServer may replace the original while the function runs
    // unlocked.
    const Server server = server_;
    const std::string request = written_;
    // The mutex is not recursive: a server function that calls Requests() or IsOpen() would
    // deadlock if it were still held.
    lock.unlock();
    std::string reply = server ? server(request) : std::string();
    lock.lock();
    reply_ = std::move(reply);
  }
  const size_t available = reply_.size() - replyPos_;
  // An 8-byte answer read 6 bytes at a time gives 6, then 2, then this error. An empty answer, or
  // no server function, gives it on the first read.
  if (available == 0) return kErrorBrokenPipe;  // the service closed its end
  const size_t n = size < available ? size : available;
  std::memcpy(data, reply_.data() + replyPos_, n);
  replyPos_ += n;
  *done = static_cast<uint32_t>(n);
  return 0;
}

void CMemoryPipe::Close() {
  std::lock_guard<std::mutex> lock(mutex_);
  open_ = false;
}

}  // namespace kovan
