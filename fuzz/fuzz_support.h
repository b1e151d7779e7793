// Shared pieces of the fuzz targets: a reader that takes typed values from
// the front of the fuzzer's bytes (zeros once they run out), a check that
// aborts with its condition, and the service's reporting with its events
// counted and dropped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "common/report.h"

// An invariant of the code under test; a failure is a finding.
#define FUZZ_CHECK(cond)                                                                  \
  do {                                                                                    \
    if (!(cond)) {                                                                        \
      std::fprintf(stderr, "fuzz check failed: %s (%s:%d)\n", #cond, __FILE__, __LINE__); \
      std::abort();                                                                       \
    }                                                                                     \
  } while (0)

namespace kovan::fuzz {

class CFuzzInput {
 public:
  CFuzzInput(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  // The engine polls its enclosures on workers of their own, so the drive
  // stand-ins of several threads read the one input: every read takes the
  // lock (the order in which threads read is then theirs to decide).
  bool Empty() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return size_ == 0;
  }
  size_t Remaining() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return size_;
  }
  uint8_t Byte() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (size_ == 0) return 0;
    --size_;
    return *data_++;
  }
  uint16_t U16() { return static_cast<uint16_t>(Byte() | Byte() << 8); }
  uint32_t U32() { return static_cast<uint32_t>(U16()) | static_cast<uint32_t>(U16()) << 16; }
  // Up to n bytes (fewer when the input runs out).
  std::vector<uint8_t> Bytes(size_t n) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (n > size_) n = size_;
    std::vector<uint8_t> out(data_, data_ + n);
    data_ += n;
    size_ -= n;
    return out;
  }
  // Copies up to n bytes into out; returns the number copied.
  size_t Fill(void* out, size_t n) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (n > size_) n = size_;
    if (n != 0) std::memcpy(out, data_, n);
    data_ += n;
    size_ -= n;
    return n;
  }
  std::string Rest() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::string out(reinterpret_cast<const char*>(data_), size_);
    data_ += size_;
    size_ = 0;
    return out;
  }

 private:
  mutable std::mutex mutex_;
  const uint8_t* data_;
  size_t size_;
};

// Counts the events and keeps none (a fuzz run writes millions). With
// KOVAN_FUZZ_EVENTS set in the environment it prints them, to see what a
// finding did.
class CCountingEvents : public IEventSink {
 public:
  void WriteEvent(uint16_t type, uint32_t id, const std::vector<std::string>& strings) override {
    ++count;
    for (const std::string& s : strings) FUZZ_CHECK(s.size() <= kInsertLimit + 16);
    if (verbose_) {
      std::fprintf(stderr, "event %u type %u:", id, type);
      for (const std::string& s : strings) std::fprintf(stderr, " [%s]", s.c_str());
      std::fprintf(stderr, "\n");
    }
  }
  size_t count = 0;

 private:
  bool verbose_ = std::getenv("KOVAN_FUZZ_EVENTS") != nullptr;
};

// The service's reporting for one input: the edition's message table, the
// events counted.
class CServiceReporting {
 public:
  CServiceReporting() { previous_ = SetReporting({&messages_, &events_, nullptr}); }
  ~CServiceReporting() { SetReporting(previous_); }
  CServiceReporting(const CServiceReporting&) = delete;
  CServiceReporting& operator=(const CServiceReporting&) = delete;
  size_t Events() const { return events_.count; }

 private:
  CTableMessageSource messages_{ServiceMessageTable()};
  CCountingEvents events_;
  Reporting previous_;
};

// True when the text field ends with a NUL inside its bytes.
template <size_t N>
bool Terminated(const char (&field)[N]) {
  return std::memchr(field, 0, N) != nullptr;
}

}  // namespace kovan::fuzz
