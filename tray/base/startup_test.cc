/*
 * Runs tables of cases through the system check and the close-mode test; a failed case prints its
 * input.
 */
#include "tray/base/startup.h"

#include <gtest/gtest.h>

namespace kovan::tray {
namespace {

TEST(Startup, SystemCheck) {
  struct Case {
    uint32_t platform, major;
    bool ok;
  };
  // Major version 10 passes on platform 2 but not on platform 0, so both conditions count; {2, 4}
  // lies just below the limit.
  const Case cases[] = {{2, 5, true}, {2, 6, true}, {2, 10, true}, {2, 4, false}, {1, 5, false}, {0, 10, false}};
  for (const Case& c : cases) EXPECT_EQ(IsSupportedSystem(c.platform, c.major), c.ok) << c.platform << "/" << c.major;
}

TEST(Startup, CloseModeIsTheWholeCommandLine) {
  struct Case {
    const char* line;
    bool close;
  };
  const Case cases[] = {{"-c", true},   {"-C", true},  {"", false},    {"-c x", false}, {" -c", false},
                        {"-c ", false}, {"/c", false}, {"-cc", false}, {"c", false}};
  for (const Case& c : cases) EXPECT_EQ(IsCloseMode(c.line), c.close) << '"' << c.line << '"';
}

}  // namespace
}  // namespace kovan::tray
