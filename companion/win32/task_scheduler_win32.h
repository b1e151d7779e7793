// The Task Scheduler through its COM interface (ITaskService), root folder.
#pragma once

#include "companion/companion.h"

namespace kovan::ctl {

class CWin32TaskScheduler : public ITaskScheduler {
 public:
  uint32_t Register(const std::string& name, const std::string& xml, std::string* step, std::string* note) override;
  uint32_t Remove(const std::string& name, std::string* step) override;
  uint32_t Stop(const std::string& name, std::string* step) override;
};

}  // namespace kovan::ctl
