// The companion's core on exchanges made up here: what the check says and
// returns for each kind of state, the grammar of its performance data, the
// metrics' text format, the exchange's failures and the command line.
#include "companion/companion.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "common/platform/clock_fake.h"
#include "common/platform/pipe_memory.h"
#include "common/platform/registry_memory.h"
#include "companion/outputs.h"
#include "companion/snapshot.h"

namespace kovan::ctl {
namespace {

using testing::CFakeClock;

// A healthy RAID1 enclosure on `drive`: two disks, fans 3000 rpm, 38 C.
KOVANINFO Enclosure(uint8_t drive) {
  // Value initialization zeroes the record, so whatever is not set below, such as dwError and the
  // flags of disks 3 and 4, reads as zero.
  KOVANINFO r{};
  r.byDrive = drive;
  // The text fields are padded with blanks as a drive pads them, so the expected texts also show
  // that the padding is cut off.
  CopyField(r.szModel, "TORVNX  VORTEQ RAID HDD                 ");
  CopyField(r.szRevision, "1.20    ");
  r.bSupported = 1;
  uint8_t* b = RecordBytes(r);
  b[rec::kStatus] = 0x10;      // RAID1, normal
  b[rec::kHddFlags12] = 0x51;  // disk 1 main, disk 2 mirror
  std::memcpy(b + rec::kHddInfo[0], "DISK MODEL A", 12);
  for (unsigned bay = 0; bay < 4; ++bay) {
    uint8_t* s = b + rec::kSensor + rec::kSensorLength * bay;
    // The tach byte counts inversely to speed: 1350000 / (2 * 225) = 3000.
    s[0] = 225;  // 3000 rpm
    s[1] = 225;
    s[2] = 38;
    // 197 steps of 0.0608 V are 11.9776 V, which the performance data rounds to 11.98; below, 186
    // steps of 0.02688 V make 4.99968 V.
    s[3] = 197;  // 11.98 V
    s[4] = 186;  // 5.00 V
  }
  return r;
}

// Builds the snapshot an exchange would have delivered. Record i and summary entry i describe the
// same drive, and Add keeps the two and the response's count in step.
struct Exchange {
  Snapshot s;
  // The status goes into the summary only; the record's own status byte stays at RAID1, normal. A
  // case that expects "rebuilding" thus also shows that the summary's code is the one judged.
  // Returning the object lets calls be chained.
  Exchange& Add(uint8_t drive, uint8_t status = 0, uint8_t hddCase = 0, uint8_t alarm = 0) {
    // Taken before the push, so it is the index of the new record and of its summary entry.
    const size_t i = s.records.size();
    s.records.push_back(Enclosure(drive));
    // The state is the high half of the byte and the drive number the low half: state 9 on drive 1
    // gives 0x91.
    s.response.Summary.Entry[i].byState = static_cast<uint8_t>(status << 4 | drive);
    s.response.Summary.Entry[i].byHddCase = hddCase;
#if !KOVAN_MONITOR_EDITION
    // The entry has this field in the manager edition only; the other edition ignores the
    // argument.
    s.response.Summary.Entry[i].byAlarm = alarm;
#else
    (void)alarm;
#endif
    // The count tells the reader of the pipe how many records follow, so it has to grow with them.
    s.response.Count = static_cast<uint8_t>(s.records.size());
    return *this;
  }
  // The pointer goes into the vector's storage, which a later Add may move. Add the drives first,
  // then change their bytes.
  uint8_t* Bytes(size_t i) { return RecordBytes(s.records[i]); }
  // The ID must not be 0 here, because 0 means that the service has no status yet, a case of its
  // own below.
  Exchange() {
    s.outcome = ExchangeOutcome::kOk;
    s.response.ID = 7;
    s.response.Interval = 5000;
  }
};

// Runs PluginCheck on one made-up state per case, with default thresholds under which the usual 38
// C raises nothing. The cases pin the severity, which becomes the exit code, and the wording and
// order of the problems.
TEST(CompanionCheck, StatesAndExitCodes) {
  struct Case {
    const char* what;
    std::function<void(Exchange&)> make;
    Severity severity;
    const char* line;
  };
  const Case cases[] = {
    {"two normal", [](Exchange& x) { x.Add(1).Add(3); }, Severity::kOk, "ENCLOSURES OK - 2 enclosures normal"},
    {"rebuild",
     [](Exchange& x) {
       x.Add(1, kStatusRebuilding).Add(3);
       // Progress is counted in 256ths: 128 / 256 is the 50.00 % of the expected line.
       x.Bytes(0)[rec::kProgress] = 128;
     },
     Severity::kWarning, "ENCLOSURES WARNING - PhysicalDrive1 rebuilding (50.00 %)"},
    {"rebuild pause", [](Exchange& x) { x.Add(1, kStatusRebuildPause); }, Severity::kWarning,
     "ENCLOSURES WARNING - PhysicalDrive1 rebuild paused (0.00 %)"},
    {"degraded since start", [](Exchange& x) { x.Add(2, kStatusDegradedAtStart); }, Severity::kWarning,
     "ENCLOSURES WARNING - PhysicalDrive2 degraded"},
    {"failed disk", [](Exchange& x) { x.Add(1, kStatusDegrading, 0x02).Add(3); }, Severity::kCritical,
     "ENCLOSURES CRITICAL - PhysicalDrive1 HDD2 failed, degraded"},
    {"case temperature",
     [](Exchange& x) {
       // 0x10 marks a case fault in bay 1, as the low four bits belong to the disks. The alarm set
       // beside it adds no second problem to the line.
       x.Add(1, 0, 0x10, 0x02);
       // The summary only says that bay 1 has a fault; this byte supplies the cause. Its bits 5-6
       // are zero, which names bay 1, and the condition it reports is temperature.
       x.Bytes(0)[rec::kBayStatus] = 0x84;
     },
     Severity::kCritical, "ENCLOSURES CRITICAL - PhysicalDrive1 case fault in bay 1: temperature"},
    {"system stop", [](Exchange& x) { x.Add(1, kStatusSystemStop); }, Severity::kCritical,
     "ENCLOSURES CRITICAL - PhysicalDrive1 system stop"},
    {"system pause", [](Exchange& x) { x.Add(1, kStatusSystemPause); }, Severity::kCritical,
     "ENCLOSURES CRITICAL - PhysicalDrive1 system pause"},
    {"unsupported",
     [](Exchange& x) {
       // The status code and the cleared flag each suffice to make the enclosure unsupported, and
       // nothing else is judged after that.
       x.Add(4, kStatusNotSupported);
       x.s.records[0].bSupported = 0;
     },
     Severity::kCritical, "ENCLOSURES CRITICAL - PhysicalDrive4 firmware 1.20 not supported"},
    {"access error",
     [](Exchange& x) {
       x.Add(1).Add(3);
       // The error sits in the second entry, so the line must name drive 3 and leave the normal
       // drive 1 out.
       x.s.response.Summary.Entry[1].dwError = 23;
     },
     Severity::kCritical, "ENCLOSURES CRITICAL - PhysicalDrive3 access error 23"},
    {"worst first", [](Exchange& x) { x.Add(1, kStatusRebuilding).Add(3, kStatusSystemStop); }, Severity::kCritical,
     "ENCLOSURES CRITICAL - PhysicalDrive3 system stop; PhysicalDrive1 rebuilding (0.00 %)"},
    {"undefined state", [](Exchange& x) { x.Add(1, 9); }, Severity::kUnknown,
     "ENCLOSURES UNKNOWN - PhysicalDrive1 undefined array state 9"},
    {"no enclosure", [](Exchange&) {}, Severity::kUnknown, "ENCLOSURES UNKNOWN - no enclosure found"},
    {"no status yet", [](Exchange& x) { x.s.response.ID = 0; }, Severity::kUnknown,
     "ENCLOSURES UNKNOWN - the service has no status yet"},
    {"no service",
     [](Exchange& x) {
       // Without a successful exchange the line is made from the step and the error number instead
       // of any enclosure.
       x.s.outcome = ExchangeOutcome::kNoService;
       x.s.error = 2;
       x.s.step = "WaitNamedPipe()";
     },
     Severity::kUnknown, "ENCLOSURES UNKNOWN - no service: WaitNamedPipe() failed with error 2"},
#if !KOVAN_MONITOR_EDITION
    {"active repair error", [](Exchange& x) { x.Add(1, 0, 0, 0x01); }, Severity::kWarning,
     "ENCLOSURES WARNING - PhysicalDrive1 Active Repair ended with error"},
#endif
  };
  for (const Case& c : cases) {
    // A fresh exchange per case, so no drive or error carries over to the next one.
    Exchange x;
    c.make(x);
    const CheckResult r = PluginCheck(x.s, Thresholds{});
    EXPECT_EQ(r.severity, c.severity) << c.what;
    // Compares the text before the performance data. If there is a bar, the cut leaves the blank
    // in front of it, so the expected line gets one too; if there is none, the cut is at the
    // newline.
    EXPECT_EQ(r.text.substr(0, r.text.find_first_of("|\n")),
              std::string(c.line) + (r.text.find('|') != std::string::npos ? " " : ""))
        << c.what;
    EXPECT_EQ(r.text.back(), '\n');
    // Together with the check above: one newline, at the very end, so problems and performance
    // data share a single line.
    EXPECT_EQ(std::count(r.text.begin(), r.text.end(), '\n'), 1) << c.what;
  }
}

// Puts one bay over the limits and takes the reading away from another, then parses the
// performance data item by item against the plugin grammar.
TEST(CompanionCheck, TemperatureThresholdsAndPerfDataGrammar) {
  Exchange x;
  x.Add(1, kStatusRebuilding).Add(3);
  x.Bytes(1)[rec::kSensor + 2] = 51;                            // drive 3, bay 1
  // As a plain number 255 would exceed both limits, so a missing reading must be dropped before it
  // is compared or printed.
  x.Bytes(1)[rec::kSensor + rec::kSensorLength * 2 + 2] = 255;  // bay 3: no reading
  Thresholds t;
  t.warnTemperature = 45;
  t.critTemperature = 50;
  CheckResult r = PluginCheck(x.s, t);
  EXPECT_EQ(r.severity, Severity::kCritical);
  EXPECT_NE(r.text.find("PhysicalDrive3 bay 1 at 51 C"), std::string::npos) << r.text;
  // With the limit at 60, the 51 C of drive 3 passes only the warning limit of 45. Drive 1's
  // rebuild is a warning as well, so the whole stays at that level.
  t.critTemperature = 60;
  r = PluginCheck(x.s, t);
  EXPECT_EQ(r.severity, Severity::kWarning) << r.text;

  // Adding 3 skips the separator; subtracting 4 from the length leaves out the separator and the
  // final newline.
  const std::string perf = r.text.substr(r.text.find(" | ") + 3, r.text.size() - r.text.find(" | ") - 4);
  // label=value[UOM];[warn];[crit];[min];[max], labels without blanks, quotes or "=".
  const std::regex item(R"(([^ '=]+)=(-?[0-9]+(\.[0-9]+)?)(%|s|ms|us|B|KB|MB|TB|c)?(;[0-9.]*){0,4})");
  std::set<std::string> labels;
  size_t at = 0;
  while (at < perf.size()) {
    size_t end = perf.find(' ', at);
    // The last item has no blank after it. Setting the end to the size also ends the loop, since
    // the next start then lies past it.
    if (end == std::string::npos) end = perf.size();
    const std::string token = perf.substr(at, end - at);
    std::smatch m;
    // An assertion that stops the test, because the label read from the match below means nothing
    // if the item did not match.
    ASSERT_TRUE(std::regex_match(token, m, item)) << token;
    // The insertion fails on a label already seen, so a repeated one is caught here.
    EXPECT_TRUE(labels.insert(m[1]).second) << "twice: " << token;
    at = end + 1;
  }
  EXPECT_TRUE(labels.count("drive1_rebuild"));
  // The item carries the limits it was judged by: value 51, warning 45, critical 60, with minimum
  // and maximum left empty.
  EXPECT_NE(perf.find("drive3_bay1_temperature=51;45;60;;"), std::string::npos) << perf;
  // A bay without a reading has no item at all, rather than one with 255.
  EXPECT_EQ(labels.count("drive3_bay3_temperature"), 0u);
  EXPECT_NE(perf.find("drive1_bay2_fan1=3000;;;0;"), std::string::npos) << perf;
  EXPECT_NE(perf.find("drive1_bay2_12v=11.98;;;0;"), std::string::npos) << perf;
  // The second fan is reported by the monitor edition only, so the expected count depends on the
  // build.
  EXPECT_EQ(labels.count("drive1_bay2_fan2"), kMonitorEdition ? 1u : 0u);
}

// Reads the text back line by line as a collector would, checking its form first and then single
// values by their full series name, labels included.
TEST(CompanionMetrics, TextFormat) {
  Exchange x;
  x.Add(1, kStatusRebuilding, 0x02).Add(3);
  // 64 / 256 is the ratio 0.25 expected below; the metric is a ratio and not a percentage.
  x.Bytes(0)[rec::kProgress] = 64;
  // A quote and a backslash, which need escaping within a label value, and a byte outside ASCII,
  // which must come out as a question mark.
  CopyField(x.s.records[1].szModel, "MODEL \"Q\"\\ \xE9");
  x.s.response.Summary.ErrorID = 41;
  const std::string text = PrometheusText(x.s);
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.back(), '\n');
  EXPECT_EQ(text.find('\r'), std::string::npos);
  // The unsigned type keeps a byte such as 0xE9 at 233 instead of a negative number, in the
  // comparison and in the message.
  for (unsigned char c : text) EXPECT_TRUE(c == '\n' || (c >= 0x20 && c < 0x7F)) << int(c);
  // Every family has HELP then TYPE before its samples, and no series is there twice.
  std::set<std::string> helped, typed, series;
  std::map<std::string, std::string> values;
  size_t at = 0;
  while (at < text.size()) {
    const size_t end = text.find('\n', at);
    const std::string line = text.substr(at, end - at);
    at = end + 1;
    if (line.rfind("# HELP ", 0) == 0) {
      // The prefix is 7 characters long, and the family's name runs from there to the next blank.
      helped.insert(line.substr(7, line.find(' ', 7) - 7));
      continue;
    }
    if (line.rfind("# TYPE ", 0) == 0) {
      typed.insert(line.substr(7, line.find(' ', 7) - 7));
      continue;
    }
    // Searched from the end, because a label value may hold blanks, as the model set above does,
    // while the sample's value does not.
    const size_t space = line.rfind(' ');
    const std::string key = line.substr(0, space);
    // A series without labels has no brace; the search then finds nothing and the whole key is the
    // name.
    const std::string name = key.substr(0, key.find('{'));
    // Both sets are filled as the lines go by, so a sample that comes ahead of its family's HELP
    // or TYPE line fails.
    EXPECT_TRUE(helped.count(name) && typed.count(name)) << line;
    EXPECT_TRUE(series.insert(key).second) << "duplicate: " << line;
    values[key] = line.substr(space + 1);
  }
  const std::string p = ProductName();
  // Indexing the map with a missing key gives an empty string, so an absent series fails these
  // comparisons just as a wrong value does.
  EXPECT_EQ(values[p + "_up"], "1");
  EXPECT_EQ(values[p + "_enclosures"], "2");
  EXPECT_EQ(values[p + "_record_change_id"], "7");
  EXPECT_EQ(values[p + "_error_change_id"], "41");
  EXPECT_EQ(values[p + "_rebuild_progress_ratio{drive=\"PhysicalDrive1\"}"], "0.25");
  EXPECT_EQ(values[p + "_disk_failed{drive=\"PhysicalDrive1\",disk=\"HDD2\"}"], "1");
  EXPECT_EQ(values[p + "_bay_temperature_celsius{drive=\"PhysicalDrive3\",bay=\"4\"}"], "38");
  // The failed HDD2 outweighs the rebuild, so the severity is 2, the same number as the exit code
  // for CRITICAL.
  EXPECT_EQ(values[p + "_enclosure_severity{drive=\"PhysicalDrive1\"}"], "2");
  // The model is part of the series' key here, so finding the key proves the escaping: the quotes
  // and the backslash each gain a backslash, and 0xE9 has become a question mark.
  EXPECT_EQ(
      values.count(
          p +
          "_enclosure_info{drive=\"PhysicalDrive3\",model=\"MODEL \\\"Q\\\"\\\\ ?\",firmware=\"1.20\",raid=\"RAID1\"}"),
      1u)
      << text;

  // After a failed exchange the complete text is this one family, so no enclosure values are
  // reported that nobody has read.
  Snapshot down;
  down.outcome = ExchangeOutcome::kNoService;
  EXPECT_EQ(PrometheusText(down),
            "# HELP " + p +
                "_up Whether the last exchange with the service over its pipe succeeded (1) or not (0).\n# TYPE " + p +
                "_up gauge\n" + p + "_up 0\n");
}

// The service's side of one exchange: the response and the records.
std::string Answer(const Exchange& x, size_t cut = std::string::npos) {
  // The bytes as they cross the pipe: the fixed response first, then the records one after another
  // without anything between them.
  std::string bytes(reinterpret_cast<const char*>(&x.s.response), sizeof x.s.response);
  for (const KOVANINFO& r : x.s.records) bytes.append(reinterpret_cast<const char*>(&r), sizeof r);
  // Cutting the answer plays a service that stops in the middle; by default nothing is cut.
  return bytes.substr(0, cut);
}

// Drives FetchSnapshot through success and its ways to fail. In the success case and the table's
// cases the pipe must be closed again afterwards.
TEST(CompanionExchange, OutcomesOfOneExchange) {
  Exchange x;
  x.Add(1).Add(3);
  CFakeClock clock;
  clock.SetAutoAdvance(true);
  {
    CMemoryPipe pipe;
    pipe.SetServer([&](const std::string&) { return Answer(x); });
    const Snapshot s = FetchSnapshot(pipe, clock, 1000);
    // Stops the test on failure, since the records are indexed below.
    ASSERT_EQ(s.outcome, ExchangeOutcome::kOk) << DescribeFailure(s);
    ASSERT_EQ(s.records.size(), 2u);
    EXPECT_EQ(s.records[1].byDrive, 3);
    ASSERT_EQ(pipe.Requests().size(), 1u);
    std::string expected(kRequestSize, '\0');  // command 0 with ID 0: send every record
    EXPECT_EQ(pipe.Requests()[0], expected);
    EXPECT_FALSE(pipe.IsOpen());
  }
  struct Case {
    const char* what;
    size_t cut;
    uint32_t waitResult;
    ExchangeOutcome outcome;
  };
  // The response announces two records. The third case delivers it whole with one record and 10
  // bytes of the second, so the shortage shows only while the records are read; the last case
  // delivers no byte at all.
  const Case cases[] = {
      {"no pipe", std::string::npos, 2, ExchangeOutcome::kNoService},
      {"short response", 100, 0, ExchangeOutcome::kShort},
      {"short records", kResponseSize + kRecordSize + 10, 0, ExchangeOutcome::kShort},
      {"refused at once", 0, 0, ExchangeOutcome::kRefused},
  };
  for (const Case& c : cases) {
    CMemoryPipe pipe;
    pipe.SetServer([&](const std::string&) { return Answer(x, c.cut); });
    // 0 stands for a pipe that is there, so no result is queued and the answer's length decides
    // the outcome.
    if (c.waitResult != 0) pipe.QueueWaitResults({c.waitResult});
    const Snapshot s = FetchSnapshot(pipe, clock, 1000);
    EXPECT_EQ(s.outcome, c.outcome) << c.what << ": " << DescribeFailure(s);
    EXPECT_FALSE(pipe.IsOpen()) << c.what;
  }
  // A pipe that stays busy gives up after the time-out.
  CMemoryPipe busy;
  // The busy results have to last until the 1000 ms have run out on the fake clock, as it is the
  // time-out that must end this exchange.
  busy.QueueWaitResults({121, 121, 121, 121, 121, 121, 121, 121, 121, 121, 121, 121, 121,
                         121, 121, 121, 121, 121, 121, 121, 121, 121, 121, 121, 121, 121});
  const Snapshot s = FetchSnapshot(busy, clock, 1000);
  EXPECT_EQ(s.outcome, ExchangeOutcome::kBusy) << DescribeFailure(s);
  // A pipe whose server is not the service gets no request.
  CMemoryPipe spoof;
  // Two ids that differ make the pipe's server another process than the service. The outcome has
  // to be settled before anything is written.
  spoof.SetProcessIds(1234, 5678);
  EXPECT_EQ(FetchSnapshot(spoof, clock, 1000).outcome, ExchangeOutcome::kOtherProcess);
  EXPECT_TRUE(spoof.Requests().empty());
}

// Stands in for the disk: it keeps what would have been written and reports success, so the
// command goes on as after a real replacement.
class CRecordingReplacer : public IFileReplacer {
 public:
  uint32_t Replace(const std::string& dir, const std::string& name, const std::string& text, std::string*) override {
    // The bar cannot be part of a Windows file name, so it separates directory, name and text
    // clearly.
    writes.push_back(dir + "|" + name + "|" + text);
    return 0;
  }
  std::vector<std::string> writes;
};

// Runs whole command lines and looks at the exit code and at fragments of both outputs. The
// registry and the task scheduler stay null, so the commands run here have to do without them.
TEST(CompanionCommandLine, CommandsOptionsAndExitCodes) {
  Exchange x;
  x.Add(1, kStatusRebuilding);
  CFakeClock clock;
  // Nothing in the test moves the clock by hand; the waits between the rounds do, and the elapsed
  // time is checked below.
  clock.SetAutoAdvance(true);
  CMemoryPipe pipe;
  pipe.SetServer([&](const std::string&) { return Answer(x); });
  CRecordingReplacer files;
  std::string out, err;
  CompanionEnvironment env;
  env.pipe = &pipe;
  env.clock = &clock;
  env.files = &files;
  env.out = [&](const std::string& t) { out += t; };
  env.err = [&](const std::string& t) { err += t; };
  struct Case {
    std::vector<std::string> args;
    int code;
    const char* inOut;
    const char* inErr;
  };
  // Only check turns the enclosure's state into an exit code: the same rebuild gives 1 there but 0
  // for status and metrics. A limit of 35 with a bay at 38 C raises it to 2. A command line that
  // cannot be understood gives 3, and asking for help is a success.
  const Case cases[] = {
      {{"check"}, 1, "ENCLOSURES WARNING - PhysicalDrive1 rebuilding", ""},
      {{"check", "--warn-temp", "30", "--crit-temp", "35"}, 2, "bay 1 at 38 C", ""},
      {{"check", "--timeout", "x"}, 3, "", "--timeout: not a number"},
      {{"check", "--json"}, 3, "", "unknown option: --json"},
      {{"status"}, 0, "Array:    rebuilding, RAID1, rebuild 0.00 %", ""},
      {{"status", "--json"}, 0, "\"array_status\":\"rebuilding\"", ""},
      {{"metrics"}, 0, "_rebuild_progress_ratio{drive=\"PhysicalDrive1\"} 0", ""},
      {{"metrics", "--every", "5"}, 3, "", "--every needs --textfile"},
      {{"frobnicate"}, 3, "", "unknown command: frobnicate"},
      {{}, 3, "", "no command"},
      {{"--help"}, 0, "Commands:", ""},
      {{"check", "--help"}, 0, "1 WARNING", ""},
      {{"metrics", "--help"}, 0, "textfile collector", ""},
  };
  for (const Case& c : cases) {
    // The two sinks append, so text of the previous case would otherwise satisfy this one.
    out.clear();
    err.clear();
    EXPECT_EQ(RunCompanion(c.args, env), c.code) << c.args.size();
    EXPECT_NE(out.find(c.inOut), std::string::npos) << out;
    EXPECT_NE(err.find(c.inErr), std::string::npos) << err;
  }
  // Ends the repetition after three rounds; with 0 this command would never return.
  env.everyRounds = 3;
  // A fixed spread in place of the random one, so that the time spent can be calculated.
  env.spread = [] { return 300u; };
  const uint32_t start = clock.TickCount();
  EXPECT_EQ(RunCompanion({"metrics", "--textfile", "C:\\metrics", "--every", "15"}, env), 0);
  ASSERT_EQ(files.writes.size(), 3u);
  // The first bar is at index 10, right after the directory. Searching from 12 finds the second
  // one, so directory and file name are compared without the metrics text.
  EXPECT_EQ(files.writes[0].substr(0, files.writes[0].find('|', 12) + 1),
            std::string("C:\\metrics|") + ProductName() + ".prom|");
  // Two periods, each with its spread.
  EXPECT_GE(clock.TickCount() - start, 30600u);
  // With the service gone the file still comes, saying so.
  pipe.QueueWaitResults({2});
  // Without --every a single round is made, whatever this count says.
  env.everyRounds = 0;
  // The command succeeds although the exchange failed, because its job is to write the file.
  EXPECT_EQ(RunCompanion({"metrics", "--textfile", "D:\\m"}, env), 0);
  EXPECT_NE(files.writes.back().find(std::string(ProductName()) + "_up 0\n"), std::string::npos);
}

#if !KOVAN_MONITOR_EDITION
// The mail health the service leaves under its key, as check, metrics and
// status show it beside what the pipe says.
TEST(CompanionMail, FailingMailWarnsBesideTheEnclosuresAndShowsInEveryOutput) {
  // One healthy enclosure throughout, so that a warning can only come from the mail until the
  // broken one takes its place.
  Exchange x;
  x.Add(1);
  CFakeClock clock;
  clock.SetAutoAdvance(true);
  CMemoryPipe pipe;
  pipe.SetServer([&](const std::string&) { return Answer(x); });
  CMemoryRegistry registry;
  // Writes through the same in-memory registry and key that the companion reads, in the place of
  // the service.
  CRegistryMailHealth health(registry, kRegistryKey);
  std::string out, err;
  CompanionEnvironment env;
  env.pipe = &pipe;
  env.clock = &clock;
  env.registry = &registry;
  env.out = [&](const std::string& t) { out += t; };
  env.err = [&](const std::string& t) { err += t; };
  // Only the output is cleared. The registry and the pipe keep their state from one call to the
  // next, so the order of the steps below matters.
  auto run = [&](const std::vector<std::string>& args) {
    out.clear();
    return RunCompanion(args, env);
  };

  // Nothing written yet: no mail tried, nothing failing.
  EXPECT_EQ(run({"check"}), 0);
  // The 41 characters reach into the performance data, which shows that nothing about mail stands
  // between the enclosures and the bar.
  EXPECT_EQ(out.substr(0, 41), "ENCLOSURES OK - 1 enclosure normal | driv");
  EXPECT_EQ(run({"metrics"}), 0);
  // The newline in front ties the match to the start of a line, where a sample stands and a HELP
  // or TYPE line does not.
  EXPECT_NE(out.find("\nnavlix_mail_consecutive_failures 0\n"), std::string::npos) << out;
  // A time that is not known is left out; a 0 would read as a success in 1970.
  EXPECT_EQ(out.find("navlix_mail_last_success_timestamp_seconds"), std::string::npos) << out;

  // The last success is not set, so the outputs must show that no mail has ever gone out: "never"
  // in the table, null in the JSON and no series in the metrics.
  MailHealth failing;
  failing.lastAttempt = 1797651000;
  failing.consecutiveFailures = 3;
  failing.failingRecipients = 1;
  failing.waiting = 1;
  failing.lastFailure = "ops@example.test via smtp.example.test:25 at RCPT TO: 550 5.1.1 no such user";
  health.Store(failing);
  // The enclosures alone would give 0; the failing mail raises the result to a warning.
  EXPECT_EQ(run({"check"}), 1);
  EXPECT_EQ(out.substr(0, out.find(" | ")),
            "ENCLOSURES WARNING - 1 enclosure normal; mail failing - ops@example.test via smtp.example.test:25 at "
            "RCPT TO: 550 5.1.1 no such user (3 failed attempts, 1 waiting)");
  // The same stored failure, but the option takes it out of both the exit code and the text.
  EXPECT_EQ(run({"check", "--no-mail"}), 0);
  EXPECT_EQ(out.find("mail"), std::string::npos) << out;
  EXPECT_EQ(run({"metrics"}), 0);
  EXPECT_NE(out.find("\nnavlix_mail_last_attempt_timestamp_seconds 1797651000\n"), std::string::npos) << out;
  EXPECT_NE(out.find("\nnavlix_mail_consecutive_failures 3\n"), std::string::npos) << out;
  EXPECT_NE(out.find("\nnavlix_mail_waiting_notifications 1\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("navlix_mail_last_success_timestamp_seconds"), std::string::npos) << out;
  EXPECT_EQ(run({"status"}), 0);
  EXPECT_NE(out.find("Mail: FAILING, last attempt 2026-12-19 03:30:00 UTC, last success never"), std::string::npos)
      << out;
  EXPECT_NE(out.find("  Last failure: ops@example.test via smtp.example.test:25 at RCPT TO: 550"), std::string::npos);
  EXPECT_EQ(run({"status", "--json"}), 0);
  EXPECT_NE(out.find(",\"mail\":{\"failing\":true,\"last_attempt_unix\":1797651000,\"last_success_unix\":null,"
                     "\"consecutive_failures\":3,"),
            std::string::npos)
      << out;

  // CRITICAL stays the enclosures' to say; the mail is named beside it.
  Exchange broken;
  broken.Add(1, kStatusDegrading, 0x02);
  // The lambda holds a reference, so the exchange it answers with must live as long as the pipe is
  // asked.
  pipe.SetServer([&](const std::string&) { return Answer(broken); });
  EXPECT_EQ(run({"check"}), 2);
  EXPECT_NE(out.find("ENCLOSURES CRITICAL - PhysicalDrive1 "), std::string::npos) << out;
  EXPECT_NE(out.find("; mail failing - ops@example.test"), std::string::npos) << out;

  // Mail works again.
  MailHealth works = failing;
  works.lastSuccess = 1797651600;
  works.consecutiveFailures = 0;
  works.failingRecipients = 0;
  works.waiting = 0;
  health.Store(works);
  pipe.SetServer([&](const std::string&) { return Answer(x); });
  EXPECT_EQ(run({"check"}), 0);
  EXPECT_EQ(run({"metrics"}), 0);
  EXPECT_NE(out.find("\nnavlix_mail_last_success_timestamp_seconds 1797651600\n"), std::string::npos) << out;
  EXPECT_NE(out.find("\nnavlix_mail_consecutive_failures 0\n"), std::string::npos) << out;

  // No service: no mail metrics either.
  pipe.QueueWaitResults({2});
  EXPECT_EQ(run({"metrics"}), 0);
  EXPECT_EQ(out.find("navlix_mail_"), std::string::npos) << out;
}
#endif

// The alerting rules and the dashboard shipped with the package name only
// metrics the companion writes: every name with this edition's prefix, or
// with the dashboard's ${product} variable, is a family of the text of an
// exchange that shows every kind of value.
std::string SourceFile(const std::string& path) {
  // A file that cannot be opened yields an empty string and no error, so callers have to check for
  // that.
  std::ifstream in(std::string(KOVAN_SOURCE_DIR) + "/" + path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Collects the families PrometheusText writes, then the names found in each monitoring file, and
// demands that the second set lies within the first.
TEST(CompanionMetrics, MonitoringFilesNameWrittenMetrics) {
  const std::string p = ProductName();
  Exchange x;
  // Some series appear only in certain states, so one drive rebuilds with a failed disk and the
  // other has a case fault.
  x.Add(1, kStatusRebuilding, 0x02).Add(3, 0, 0x10, 0x02);
  x.Bytes(0)[rec::kProgress] = 64;
#if !KOVAN_MONITOR_EDITION
  MailHealth health;  // every mail metric written: both times known
  health.lastAttempt = 1797651000;
  health.lastSuccess = 1797650000;
  x.s.mail = health;
#endif
  std::set<std::string> written;
  const std::string text = PrometheusText(x.s);
  // In multiline mode the anchors match at each line, so one pass over the whole text finds the
  // TYPE lines.
  const std::regex type("^# TYPE (\\S+) gauge$", std::regex::multiline);
  // The matches point into the string they search, so it must be a named one that outlives the
  // loop; the same goes for the file's text below.
  for (auto it = std::sregex_iterator(text.begin(), text.end(), type); it != std::sregex_iterator(); ++it) {
    written.insert((*it)[1]);
  }
  // The service's mail health, written once the service reports it: until
  // the companion writes any of these, the manager edition's mail panel and
  // rule may name them.
  const std::set<std::string> mail = {"navlix_mail_last_attempt_timestamp_seconds",
                                      "navlix_mail_last_success_timestamp_seconds", "navlix_mail_consecutive_failures",
                                      "navlix_mail_waiting_notifications"};
  // A single mail metric found is enough to end the exemption, and from then on the monitoring
  // files' mail names are checked like the others.
  bool mailWritten = false;
  for (const std::string& name : mail) mailWritten = mailWritten || written.count(name) != 0;

  const std::regex name("(\\$\\{product\\}|navlix|pelkar)_([a-z0-9_]+)");
  for (const std::string& file :
       {"companion/monitoring/" + p + "-alerts.yml", "companion/monitoring/" + p + "-alerts.test.yml",
        std::string("companion/monitoring/grafana-dashboard.json")}) {
    const std::string source = SourceFile(file);
    ASSERT_FALSE(source.empty()) << file;
    std::set<std::string> named;
    for (auto it = std::sregex_iterator(source.begin(), source.end(), name); it != std::sregex_iterator(); ++it) {
      const std::string prefix = (*it)[1];
      if (prefix != "${product}" && prefix != p) continue;  // the other edition's own panels
      // The dashboard's variable is replaced by this edition's prefix, so ${product}_up and the
      // spelled-out name become one entry.
      const std::string metric = p + "_" + std::string((*it)[2]);
      // Alert names and file names are no metrics.
      if (metric == p + "_prom" || metric == p + "_alerts") continue;
      named.insert(metric);
    }
    // Guards against an empty result: if the pattern found no names, the loop below would have
    // nothing to check and would pass.
    EXPECT_TRUE(named.count(p + "_disk_failed")) << file;
    for (const std::string& metric : named) {
      if (!mailWritten && mail.count(metric)) continue;
      EXPECT_TRUE(written.count(metric)) << file << " names " << metric << ", which the companion does not write";
    }
  }
}

}  // namespace
}  // namespace kovan::ctl
