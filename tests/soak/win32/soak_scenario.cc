/*
 * Writes the scenario text for four drives: a disk at 0 and enclosures at 1, 3 and 5. Drive 1 gets
 * the state of a chosen Kind, which also carries the bytes and message texts that belong to that
 * state, while drives 3 and 5 get random states. Faults are mixed in at random and counted for the
 * caller.
 */
#include "tests/soak/win32/soak_scenario.h"

namespace soak {
namespace {

// The other enclosures change as they like.
const char* const kOtherLines[] = {
    "",
    "  status degrading\n  hdd 2 connected mirror error\n",
    "  status rebuilding\n  progress 10%\n  hdd 2 connected mirror rebuilding\n",
    "  status rebuilding\n  progress 75%\n  hdd 2 connected mirror rebuilding\n",
    "  bay 2 temp-error temp 71\n",
    "  bay 1 fan1-error fan 255\n",
};
// Faults the service rides out: a status read failing once (read again a
// second later), slow commands.
const char* const kFaults[] = {
    "  fault e1 error 1117 times 1\n",
    "  fault any delay 300 times 4\n",
    "  fault e2 delay 800 times 1\n",
};

template <size_t N>
const char* Pick(const char* const (&lines)[N], std::mt19937& random) {
  // N comes from the array itself, so lines can be added freely; with the six of kOtherLines, a
  // draw of 8 picks index 2.
  return lines[random() % N];
}

std::string Text(const Kind& first, const std::string& firstFault, const std::string& drive3,
                 const std::string& drive5) {
  // The blocks are joined without separators, so each non-empty one must end in a newline or the
  // next drive line would run into it.
  return "# soak: changed every few seconds\n"
         "drive 0 disk\n"
         "drive 1 enclosure\n" +
         std::string(first.lines) + firstFault + "drive 3 enclosure\n" + drive3 + "drive 5 enclosure\n" + drive5;
}

}  // namespace

const std::vector<Kind>& Kinds() {
  // Built on the first call and kept until the program ends, so references to a Kind stay valid.
  // The healthy kind must stay first, as FirstScenario takes index 0. The messages name
  // PhysicalDrive1 because Text puts these lines under drive 1.
  static const std::vector<Kind> kinds = {
      {"healthy", "", {0x01, 0x00, 0x00}, {}, {}},
      {"disk 2 failed",
       "  status degrading\n  hdd 1 connected main\n  hdd 2 connected mirror error\n  buzzer on\n",
       {0x11, 0x02, 0x00},
       {"2 107\t- Degrading detected on PhysicalDrive1 RAID Hard disk.",
        "1 107\t- HDD error occurred on PhysicalDrive1 RAID Hard disk HDD2."},
       {"\r\n- Degrading detected on PhysicalDrive1 RAID Hard disk.\r\n",
        "\r\n- HDD error occurred on PhysicalDrive1 RAID Hard disk HDD2.\r\n"}},
      {"rebuilding",
       "  status rebuilding\n  progress 40%\n  hdd 2 connected mirror rebuilding\n",
       {0x21, 0x00, 0x00},
       {},
       {}},
      {"bay 1 overheating",
       "  bay 1 temp-error temp 68\n",
       {0x01, 0x10, 0x02},
       {"1 107\t- The machine needed to be shut down because the error of the machine body went beyond"},
       {"\r\n- The error of the machine body went beyond the specification.\r\nPlease shut down the machine."}},
      {"bay 2 power",
       "  bay 2 12v-error\n",
       {0x01, 0x20, 0x04},
       {"1 107\t- The error of electric power supply was detected."},
       {"\r\n- The error of electric power supply was detected."}},
      {"rebuild paused",
       "  status rebuild-pause\n  progress 55%\n  hdd 2 connected mirror rebuilding\n",
       {0x31, 0x00, 0x00},
       {"2 107\t- Rebuild Pause detected on PhysicalDrive1 RAID Hard disk."},
       {"\r\n- Rebuild Pause detected on PhysicalDrive1 RAID Hard disk.\r\n"}},
      {"disk 1 failed",
       "  status degrading\n  hdd 1 connected main error\n  hdd 2 connected mirror\n",
       {0x11, 0x01, 0x00},
       {"2 107\t- Degrading detected on PhysicalDrive1 RAID Hard disk.",
        "1 107\t- HDD error occurred on PhysicalDrive1 RAID Hard disk HDD1."},
       {"\r\n- HDD error occurred on PhysicalDrive1 RAID Hard disk HDD1.\r\n"}},
  };
  return kinds;
}

// Adds 0, 1 or 2 to *faults, which must not be null. The same generator state gives the same text.
std::string Scenario(const Kind& first, std::mt19937& random, long* faults) {
  std::string fault;
  // One call in four on average: a draw of 8 adds a fault, 9 does not.
  if (random() % 4 == 0) {
    fault = Pick(kFaults, random);
    ++*faults;
  }
  std::string drive3 = Pick(kOtherLines, random);
  if (random() % 5 == 0) {
    drive3 += Pick(kFaults, random);
    ++*faults;
  }
  // This is the only draw among the arguments, whose evaluation order C++ leaves open; the earlier
  // draws have their own statements, which keeps a seed's sequence fixed.
  return Text(first, fault, drive3, Pick(kOtherLines, random));
}

// Draws nothing from a generator and holds no faults, so it is the same text each time.
std::string FirstScenario() { return Text(Kinds()[0], "", "", ""); }

}  // namespace soak
