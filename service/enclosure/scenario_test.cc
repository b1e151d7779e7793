// Scenario files: the documented examples, the parser's faults with their
// lines, and the watcher that follows a changing file.
#include "service/enclosure/scenario.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "common/service_message_ids.h"
#include "service/enclosure/enclosure_fake.h"
#include "service/enclosure/scenario_watcher.h"

namespace kovan {
namespace {

namespace fs = std::filesystem;
using testing::EnclosureTest;

// Checks the scenario parser against the documentation and against inline texts, then checks the
// watcher against a real file in the temporary directory. The documentation tests read the
// simulator page and the example files from the source tree, so an edit there can fail them
// without a code change. The parser tests compare the filled scenario or the exact error. The
// watcher tests rewrite one file per test and mostly call CheckNow() themselves, so that each
// reload happens at a known point; they then look at the simulator's state and at the events the
// base fixture recorded.
const fs::path kDocs = fs::path(KOVAN_SOURCE_DIR) / "docs";

// A failed read is recorded as a test failure, but the function still returns, so the caller goes
// on with whatever text was filled in.
std::string ReadAll(const fs::path& path) {
  std::string text;
  EXPECT_TRUE(ReadScenarioFile(path.string(), &text)) << path;
  return text;
}

// The ```scenario blocks of the simulator page.
std::vector<std::string> DocumentedExamples() {
  const std::string page = ReadAll(kDocs / "simulator.md");
  std::vector<std::string> blocks;
  const std::string open = "```scenario\n";
  for (size_t at = page.find(open); at != std::string::npos; at = page.find(open, at)) {
    // Moves past the opening fence, so the block starts at its first scenario line.
    at += open.size();
    const size_t end = page.find("```", at);
    // A block without a closing fence is dropped and ends the search, since no complete block can
    // follow it.
    if (end == std::string::npos) break;
    blocks.push_back(page.substr(at, end - at));
    at = end + 3;
  }
  return blocks;
}

TEST(ScenarioDocs, EveryExampleOnThePageLoads) {
  const auto blocks = DocumentedExamples();
  // The lower bound catches a page whose fences no longer match: with no blocks found, the loop
  // below would pass without testing anything.
  EXPECT_GE(blocks.size(), 5u);
  for (const std::string& block : blocks) {
    SimScenario scenario;
    ScenarioError error;
    EXPECT_TRUE(ParseScenario(block, &scenario, &error)) << "line " << error.line << ": " << error.message << "\n"
                                                         << block;
  }
}

TEST(ScenarioDocs, EveryExampleFileLoadsAndIsListed) {
  const std::string page = ReadAll(kDocs / "simulator.md");
  int files = 0;
  for (const auto& entry : fs::directory_iterator(kDocs / "scenarios")) {
    SCOPED_TRACE(entry.path().string());
    ++files;
    SimScenario scenario;
    ScenarioError error;
    EXPECT_TRUE(ParseScenario(ReadAll(entry.path()), &scenario, &error))
        << "line " << error.line << ": " << error.message;
    // The surrounding backticks make the search match a whole name, so a mention of big-demo.scn
    // does not count as a listing of demo.scn.
    std::string quoted = "`";
    quoted += entry.path().filename().string();
    quoted += '`';
    EXPECT_NE(page.find(quoted), std::string::npos) << "not on the page";
  }
  // Keeps an emptied directory from passing, because the loop would then have checked nothing.
  EXPECT_GE(files, 2);
}

TEST(ScenarioDocs, DemoHasTwoEnclosures) {
  SimScenario scenario;
  ScenarioError error;
  ASSERT_TRUE(ParseScenario(ReadAll(kDocs / "scenarios" / "demo.scn"), &scenario, &error));
  int enclosures = 0;
  for (const SimDrive& d : scenario.drives) enclosures += d.kind == SimDriveKind::kEnclosure;
  EXPECT_EQ(enclosures, 2);
  EXPECT_EQ(scenario.drives[3].enclosure.raidLevel, 2);
  // Drives are indexed by their own number from 0, but disks by the hdd number less one, so
  // disks[3] is the fourth disk.
  EXPECT_EQ(scenario.drives[3].enclosure.disks[3].flags, 0x1);
  EXPECT_EQ(scenario.drives[1].enclosure.disks[0].sectors, 976773168u);
}

TEST(ScenarioParse, ValuesReachTheState) {
  SimScenario s;
  ScenarioError error;
  ASSERT_TRUE(
      ParseScenario("drive 4 enclosure   # trailing comment\n"
                    "  MODEL \"TORVENIX PELKAR-9\"\n"
                    "  status Rebuild-Pause\n"
                    "  raid raid0\n"
                    "  progress 50%\n"
                    "  hdd 3 connected main rebuilding model \"X 1\" revision \"R\" sectors 0x10\n"
                    "  hdd 1 model \"ONLY MODEL\"\n"
                    "  bay 4 fan1-error 12v-error temp 255\n"
                    "  bay 2 status A4\n"
                    "  alarm off\n  active-repair finished\n  buzzer on\n  e5-length 129\n"
                    "  fault read e3 echo 0xe2 times 2\n"
                    "  fault control footer 55aa\n"
                    "drive 0 missing\n",
                    &s, &error))
      << error.line << ": " << error.message;
  const SimDrive& d = s.drives[4];
  EXPECT_EQ(d.kind, SimDriveKind::kEnclosure);
  EXPECT_EQ(d.model, "TORVENIX PELKAR-9");
  // Status words become their place in the list that the parser's error names: normal 0, degrading
  // 1, rebuilding 2, rebuild-pause 3. The capitals in Rebuild-Pause and MODEL also show that case
  // is ignored for these words.
  EXPECT_EQ(d.enclosure.status, 3);
  EXPECT_EQ(d.enclosure.raidLevel, 0);
  // Progress is held on a scale of 0 to 255. Half of 255 is 127.5, and the expected value is the
  // next whole number up.
  EXPECT_EQ(d.enclosure.progress, 128);
  // The line for hdd 3 fills index 2, and its words connected, main and rebuilding together set
  // the three lowest bits.
  EXPECT_EQ(d.enclosure.disks[2].flags, 0x7);
  EXPECT_EQ(d.enclosure.disks[2].model, "X 1");
  EXPECT_EQ(d.enclosure.disks[2].sectors, 16u);
  EXPECT_EQ(d.enclosure.disks[0].flags, 0x5) << "a model alone keeps the flags";
  EXPECT_EQ(d.enclosure.disks[0].model, "ONLY MODEL");
  // The byte combines 0x80, the bay number less one shifted to bit 5, and the bits of the two
  // errors. For bay 4 that is 0x80 + 0x60 + 0x01 + 0x10 = 0xF1.
  EXPECT_EQ(d.enclosure.bayStatus[3], 0x80 | (3 << 5) | 0x01 | 0x10);
  EXPECT_EQ(d.enclosure.sensors[3][2], 255);
  // A raw status is read as hexadecimal even without 0x. A4 fits the same layout for bay 2: 0x80 +
  // (1 << 5) + 0x04.
  EXPECT_EQ(d.enclosure.bayStatus[1], 0xA4);
  EXPECT_FALSE(d.enclosure.alarm);
  EXPECT_EQ(d.enclosure.activeRepair, 3);
  EXPECT_TRUE(d.enclosure.buzzer);
  EXPECT_EQ(d.enclosure.arrayLength, 129);
  ASSERT_EQ(d.faults.size(), 2u);
  EXPECT_EQ(d.faults[0].target, SimTarget::kRead);
  EXPECT_EQ(d.faults[0].code, 0xE3);
  EXPECT_EQ(d.faults[0].kind, SimFaultKind::kEcho);
  EXPECT_EQ(d.faults[0].value, 0xE2u);
  EXPECT_EQ(d.faults[0].times, 2);
  EXPECT_EQ(d.faults[1].target, SimTarget::kControl);
  // The control line gives no command code, and the field reads 0.
  EXPECT_EQ(d.faults[1].code, 0);
  EXPECT_EQ(d.faults[1].value, 0x55AAu);
  EXPECT_EQ(s.drives[0].kind, SimDriveKind::kMissing);
  // Drive 5 has no line in the text and ends up the same as drive 0, which is declared missing.
  EXPECT_EQ(s.drives[5].kind, SimDriveKind::kMissing);
}

TEST(ScenarioParse, WindowsLineEndsAndByteOrderMark) {
  SimScenario s;
  ScenarioError error;
  // The byte order mark has to go before the first line is read, or the # would not be its first
  // character. The carriage returns must go too, or they would stick to the last word of each
  // line, such as degrading.
  ASSERT_TRUE(ParseScenario("\xEF\xBB\xBF# demo\r\ndrive 3 enclosure\r\n  status degrading\r\n", &s, &error))
      << error.line << ": " << error.message;
  EXPECT_EQ(s.drives[3].enclosure.status, 1);
}

TEST(ScenarioParse, ArbitraryTextNeverBreaksTheParser) {
  // Whatever an editor leaves in the file, the parser answers yes or no.
  const std::string words[] = {
      "drive", "1",       "9",  "enclosure", "disk",     "hdd",    "bay",    "fault", "e1",
      "read",  "control", "10", "\"",        "\"x y\"",  "#",      "times",  "0x",    "%",
      "99%",   "\n",      "\t", "status",    "progress", "length", "footer", "-1",    "18446744073709551616",
      "\xff"};
  // A fixed seed gives the same 2000 texts on every run, so a failure can be repeated.
  uint32_t seed = 12345;
  int accepted = 0;
  for (int round = 0; round < 2000; ++round) {
    std::string text;
    for (int i = 0; i < 12; ++i) {
      // Unsigned arithmetic wraps at 32 bits, which this generator relies on.
      seed = seed * 1103515245u + 12345u;
      // The word is picked from the upper half of the seed because the low bits of such a
      // generator repeat after short cycles.
      text += words[(seed >> 16) % (sizeof words / sizeof words[0])];
      text += ' ';
    }
    SimScenario s;
    ScenarioError error;
    if (ParseScenario(text, &s, &error)) {
      ++accepted;
    } else {
      // A parse fault must name a real line; 0 is kept for a file that could not be read.
      EXPECT_GE(error.line, 1);
      EXPECT_FALSE(error.message.empty());
    }
  }
  // Some texts may parse by chance, but if all did, the error branch would never have been tested.
  EXPECT_LT(accepted, 2000);
}

// One rejected text with the line and message expected back. The message is compared in full, so
// rewording an error in the parser means changing it here too.
struct BadCase {
  const char* text;
  int line;
  const char* message;
};

TEST(ScenarioParse, MistakesNameTheirLine) {
  const BadCase cases[] = {
      {"status normal\n", 1, "\"status\" before the first \"drive\" line"},
      {"drive 10 disk\n", 1, "\"drive\" needs a number from 0 to 9"},
      {"drive 1 floppy\n", 1, "\"drive\" needs missing, disk or enclosure"},
      {"drive 1 disk\n\ndrive 1 enclosure\n", 3, "drive 1 is described twice"},
      {"drive 1 disk\nstatus normal\n", 2, "\"status\" needs an enclosure drive"},
      {"# c\ndrive 1 enclosure\n  stauts normal\n", 3, "unknown word \"stauts\""},
      {"drive 1 enclosure\nstatus 16\n", 2,
       "\"status\" needs normal, degrading, rebuilding, rebuild-pause, system-pause, system-stop or 0-15"},
      {"drive 1 enclosure\nmodel \"TORVNX  VORTEQ RAID HDD\n", 2, "a quoted text has no closing quote"},
      {"drive 1 enclosure\nmodel \"12345678901234567890123456789012345678901\"\n", 2,
       "\"model\" text is longer than 40 characters"},
      {"drive 1 enclosure\nhdd 5 connected\n", 2, "\"hdd\" needs a number from 1 to 4"},
      {"drive 1 enclosure\nhdd 1 broken\n", 2, "unknown word \"broken\" in \"hdd\""},
      {"drive 1 enclosure\nprogress 300\n", 2, "\"progress\" needs 0-255 or a percentage"},
      {"drive 1 enclosure\nalarm maybe\n", 2, "\"alarm\" needs on or off"},
      {"drive 1 enclosure\nfault e6 error 5\n", 2,
       "\"fault\" needs any, open, version, identify, read, e1-e5 or control"},
      {"drive 1 enclosure\nfault e1 explode\n", 2,
       "\"fault\" needs error, drive-error, echo, length, footer, returned or delay"},
      {"drive 1 enclosure\nfault e1 echo zz\n", 2, "\"echo\" needs a hexadecimal value"},
      {"drive 1 enclosure\nfault e1 drive-error 256\n", 2, "\"drive-error\" needs a number from 0 to 255"},
      {"drive 1 enclosure\nfault e1 error 5 times 0\n", 2, "\"times\" needs a number from 1 to 1000000"},
      {"drive 1 enclosure\nfault e1 error 5 twice\n", 2, "unexpected \"twice\" in \"fault\""},
      {"drive 1 enclosure\ncapacity 12 13\n", 2, "unexpected \"13\""},
  };
  for (const BadCase& c : cases) {
    SCOPED_TRACE(c.text);
    SimScenario s;
    // Marks a drive that the texts never mention with a kind other than the default. A parser that
    // wrote a fresh or half-filled scenario to the output would turn it back to missing, and the
    // last check would show it.
    s.drives[7].kind = SimDriveKind::kDisk;
    ScenarioError error;
    EXPECT_FALSE(ParseScenario(c.text, &s, &error));
    EXPECT_EQ(error.line, c.line);
    EXPECT_EQ(error.message, c.message);
    EXPECT_EQ(s.drives[7].kind, SimDriveKind::kDisk) << "a failed parse leaves the output alone";
  }
}

// Gives each test a scenario path of its own and leaves the file absent until the test writes it.
// Events reported by the watcher are read back through the base fixture.
class ScenarioWatchTest : public EnclosureTest {
 protected:
  void SetUp() override {
    EnclosureTest::SetUp();
    // The test name keeps tests that run at the same time off each other's file, and the seed does
    // so for shuffled runs with different seeds.
    path_ = (fs::temp_directory_path() /
             ("kovan-scenario-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".scn"))
                .string();
    // Clears what an interrupted run may have left, since a test may depend on the file being
    // absent. Removing a file that does not exist is not an error here.
    fs::remove(path_);
  }
  void TearDown() override {
    fs::remove(path_);
    EnclosureTest::TearDown();
  }
  // Replaces the whole file, in binary mode so that line ends stay as given. The stream closes on
  // return, so a CheckNow() that follows sees the complete text. A running watch thread may still
  // look between the truncation and the write.
  void Write(const std::string& text) {
    std::ofstream out(path_, std::ios::binary | std::ios::trunc);
    out << text;
  }
  static SimDriveKind Kind(CScenarioDriveAccess& access, unsigned drive) {
    return access.Simulator().Scenario().drives[drive].kind;
  }
  std::vector<RecordedEvent> Events() const { return events_.Events(); }

  std::string path_;
};

TEST_F(ScenarioWatchTest, ChangedFileReplacesTheState) {
  Write("drive 2 enclosure\n");
  // The constructor already loads the file, so the state and a count of 1 are there before any
  // check.
  CScenarioDriveAccess access(path_);
  EXPECT_EQ(Kind(access, 2), SimDriveKind::kEnclosure);
  EXPECT_EQ(access.Loads(), 1);
  access.CheckNow();
  EXPECT_EQ(access.Loads(), 1) << "an unchanged file is not loaded again";
  Write("drive 2 enclosure\nstatus degrading\ndrive 3 disk\n");
  access.CheckNow();
  EXPECT_EQ(access.Loads(), 2);
  EXPECT_EQ(access.Simulator().Scenario().drives[2].enclosure.status, 1);
  EXPECT_EQ(Kind(access, 3), SimDriveKind::kDisk);
  EXPECT_TRUE(Events().empty());
}

TEST_F(ScenarioWatchTest, MissingFileIsReportedOnceAtStart) {
  // Nothing has been written yet, so the load in the constructor fails and makes the report with
  // the start-up wording. The two checks meet the same problem and stay silent.
  CScenarioDriveAccess access(path_);
  access.CheckNow();
  access.CheckNow();
  const auto events = Events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].strings[0], "Error occurred on service start up process.\r\n\r\nSimulator scenario \"" + path_ +
                                      "\": the file cannot be read\r\n");
  EXPECT_EQ(events[0].strings[1], "2");
  for (unsigned d = 0; d < 10; ++d) EXPECT_EQ(Kind(access, d), SimDriveKind::kMissing);
  // It appears later: taken without a report.
  Write("drive 1 enclosure\n");
  access.CheckNow();
  EXPECT_EQ(Kind(access, 1), SimDriveKind::kEnclosure);
  EXPECT_EQ(Events().size(), 1u);
}

TEST_F(ScenarioWatchTest, MalformedFileIsReportedOnceWithItsLine) {
  Write("drive 1 enclosure\n");
  // Starts from a good file, so the fault comes at a later load and is reported with the running
  // wording instead of the start-up one.
  CScenarioDriveAccess access(path_);
  Write("drive 1 enclosure\n\n  stauts normal\n");
  access.CheckNow();
  access.CheckNow();
  auto events = Events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].strings[0], "Error occurred during service running.\r\n\r\nSimulator scenario \"" + path_ +
                                      "\", line 3: unknown word \"stauts\"\r\n");
  EXPECT_EQ(events[0].strings[1], "13");
  EXPECT_EQ(Kind(access, 1), SimDriveKind::kMissing) << "a bad file presents no drives";
  // Repaired, then broken again in the same way: reported again.
  Write("drive 1 enclosure\n");
  access.CheckNow();
  EXPECT_EQ(Kind(access, 1), SimDriveKind::kEnclosure);
  Write("drive 1 enclosure\n\n  stauts normal\n");
  access.CheckNow();
  // The good load in between cleared the remembered problem, so the same mistake makes a second
  // event.
  EXPECT_EQ(Events().size(), 2u);
  // Removed: a new problem, reported once.
  fs::remove(path_);
  // The text of this problem differs from the parse error reported last, so the first check adds a
  // third event and the second check adds none.
  access.CheckNow();
  access.CheckNow();
  events = Events();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[2].strings[1], "2");
}

TEST_F(ScenarioWatchTest, WatchThreadNoticesAChange) {
  Write("drive 1 enclosure\n");
  CScenarioDriveAccess access(path_);
  // A period of 10 ms replaces the default of a second to keep the test short.
  access.Start(10);
  Write("drive 1 enclosure\nstatus rebuilding\n");
  // Waits for the change with a generous deadline.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // The loop ends on the new status or at the deadline, and the check after it decides which of
  // the two happened.
  while (access.Simulator().Scenario().drives[1].enclosure.status != 2 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(access.Simulator().Scenario().drives[1].enclosure.status, 2);
  access.Stop();
}

TEST_F(ScenarioWatchTest, FactoryChoosesByPath) {
  Write("drive 6 enclosure\n");
  bool realMade = false;
  // Records whether the factory asked for the real drives. It returns a plain simulator, which the
  // casts below can tell from the watched one.
  auto real = [&]() -> std::unique_ptr<IDriveAccess> {
    realMade = true;
    return std::make_unique<CEnclosureSimulator>();
  };
  auto simulated = CreateDriveAccess(path_, real);
  EXPECT_FALSE(realMade);
  ASSERT_NE(dynamic_cast<CScenarioDriveAccess*>(simulated.get()), nullptr);
  DriveHandle handle = nullptr;
  // The drive opens at once, without a check or a wait, because the file was loaded before the
  // factory returned.
  EXPECT_EQ(simulated->Open("\\\\.\\PhysicalDrive6", 0xC0000000u, 3, 3, 0, &handle), 0u);
  simulated->Close(handle);
  auto drives = CreateDriveAccess("", real);
  EXPECT_TRUE(realMade);
  EXPECT_EQ(dynamic_cast<CScenarioDriveAccess*>(drives.get()), nullptr);
  // The simulated drives are announced in the log, once, with the file;
  // the real ones are not.
  const auto events = Events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].type, EVENTLOG_WARNING_TYPE_);
  // The factory reports MSG_SIMULATOR_IN_USE, but the recorded event carries MSG_NOTIFICATION,
  // with the finished sentence as its single string.
  EXPECT_EQ(events[0].eventId, MSG_NOTIFICATION);
  EXPECT_EQ(events[0].strings,
            std::vector<std::string>{"The enclosure simulator stands in for the physical drives: the service watches "
                                     "the simulated enclosures of the scenario file \"" +
                                     path_ + "\". The simulator is meant for demonstrations and tests.\r\n"});
}

}  // namespace
}  // namespace kovan
