// The text of the information event that every applied settings request
// writes: one line per value that changed, named as in the registry, with
// its new value. The POP3 password is never written: its line only says
// that it changed.
#pragma once

#include <string>

#include "common/records.h"

namespace kovan {

// before/after: the engine's response block before and after the request
// was applied (passwords as stored, not masked); request: the request as
// applied. Returns "" when no value changed; lines end in "\r\n".
std::string DescribeSettingChanges(const PIPERESPONSE& before, const PIPERESPONSE& after, const PIPEREQUEST& request);

}  // namespace kovan
