// The text of the information event that every applied settings request
// writes: one line per value that changed, named as in the registry, with
// its new value (a text cut to kShownTextLength bytes). The POP3 password
// is never written: its line only says that it changed.
#pragma once

#include <string>
#include <vector>

#include "common/records.h"

namespace kovan {

inline constexpr size_t kShownTextLength = 100;

// before/after: the engine's response block before and after the request
// was applied (the password as stored, not masked); request: the request as
// applied. One line per changed value; none when nothing changed.
std::vector<std::string> DescribeSettingChanges(const PIPERESPONSE& before, const PIPERESPONSE& after,
                                                const PIPEREQUEST& request);

// The lines joined by "\r\n" into texts of at most limit bytes each (a
// longer line stands alone), so that each fits one event.
std::vector<std::string> JoinLines(const std::vector<std::string>& lines, size_t limit);

}  // namespace kovan
