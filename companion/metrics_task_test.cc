// The metrics writer's scheduled task: the definition the Task Scheduler
// gets, the quoting of its command line, and the "task" command over a
// recording scheduler.
#include "companion/metrics_task.h"

#include <gtest/gtest.h>

#include <regex>
#include <vector>

#include "companion/companion.h"

namespace kovan::ctl {
namespace {

// Checks the two string functions against tables of input and expected output.
TEST(CompanionTask, QuotingAndFolders) {
  const std::pair<const char*, const char*> quoted[] = {
      {"C:\\metrics", "C:\\metrics"},
      {"C:\\", "C:\\"},
      {"C:\\Program Files\\TORVENIX\\NAVLIX\\navlixctl.exe", "\"C:\\Program Files\\TORVENIX\\NAVLIX\\navlixctl.exe\""},
      // A closing backslash before the closing quote is doubled, or the
      // runtime would read an escaped quote.
      {"C:\\prom files\\", "\"C:\\prom files\\\\\""},
      {"a\\\"b c", "\"a\\\\\\\"b c\""},
      {"", "\"\""},
  };
  for (const auto& [in, out] : quoted) EXPECT_EQ(QuotedArgument(in), out) << in;

  // A null second entry means that the folder must be refused.
  const std::pair<const char*, const char*> folders[] = {
      {"C:\\metrics", "C:\\metrics"},
      {"C:\\metrics\\", "C:\\metrics"},
      {"C:\\metrics\\\"", "C:\\metrics"},  // "C:\metrics\" read back by the runtime
      {"D:\\prom files\\\\", "D:\\prom files"},
      {"C:\\", "C:\\"},
      {"c:/metrics/", "c:/metrics"},
      {"\\\\server\\share\\metrics", "\\\\server\\share\\metrics"},
      {"metrics", nullptr},
      {"\\metrics", nullptr},
      {"C:metrics", nullptr},
      {"", nullptr},
      {"C:\\a\"b", nullptr},
  };
  for (const auto& [in, out] : folders) {
    // A marker value shows that a refused folder leaves the output argument as it was.
    std::string folder = "untouched";
    EXPECT_EQ(TaskFolder(in, &folder), out != nullptr) << in;
    EXPECT_EQ(folder, out != nullptr ? out : "untouched") << in;
  }
}

// The program path holds both a blank and an ampersand, so the expected Command text proves
// quoting and XML escaping together, in that order.
TEST(CompanionTask, DefinitionRunsTheWriterAtStartUpForEver) {
  const std::string xml = MetricsTaskXml("C:\\Program Files\\TORVENIX\\A&B\\ctl.exe", "D:\\prom files", 60);
  // Every element opened is closed, in order.
  std::vector<std::string> open;
  // Group 1 is the slash of a closing tag, group 2 the name and group 3 the slash of an element
  // that closes itself. The XML declaration does not match, because a letter must follow the
  // bracket.
  const std::regex tag("<(/?)([A-Za-z]+)[^>]*?(/?)>");
  for (auto it = std::sregex_iterator(xml.begin(), xml.end(), tag); it != std::sregex_iterator(); ++it) {
    if ((*it)[3] == "/") continue;
    if ((*it)[1] == "/") {
      // ASSERT leaves the test here, since calling back() on an empty vector would be undefined.
      ASSERT_FALSE(open.empty()) << (*it)[2];
      EXPECT_EQ(open.back(), (*it)[2]);
      open.pop_back();
    } else {
      open.push_back((*it)[2]);
    }
  }
  // Whatever is left was opened and not closed.
  EXPECT_TRUE(open.empty());
  // These parts are compared literally, line breaks and indentation included, so a change in the
  // layout of the BootTrigger element fails here as well.
  for (const char* part : {
           "<BootTrigger>\n      <Enabled>true</Enabled>\n    </BootTrigger>",
           "<UserId>S-1-5-18</UserId>",
           "<ExecutionTimeLimit>PT0S</ExecutionTimeLimit>",
           "<MultipleInstancesPolicy>IgnoreNew</MultipleInstancesPolicy>",
           "<DisallowStartIfOnBatteries>false</DisallowStartIfOnBatteries>",
           "<Actions Context=\"LocalSystem\">",
           "<Principal id=\"LocalSystem\">",
           "<Command>&quot;C:\\Program Files\\TORVENIX\\A&amp;B\\ctl.exe&quot;</Command>",
           "<Arguments>metrics --textfile &quot;D:\\prom files&quot; --every 60</Arguments>",
       }) {
    EXPECT_NE(xml.find(part), std::string::npos) << part << "\n" << xml;
  }
  // The first and the last occurrence coincide when there is a single action.
  EXPECT_EQ(xml.find("<Exec>"), xml.rfind("<Exec>"));
}

// Stands in for the Task Scheduler: it logs each call, keeps the last definition and returns the
// error the test has set. The call is logged before the error is looked at, so a failed attempt
// counts too.
class CRecordingScheduler : public ITaskScheduler {
 public:
  uint32_t Register(const std::string& name, const std::string& xml, std::string* step, std::string* note) override {
    calls.push_back("register " + name);
    definition = xml;
    *note = note_;
    // The step names the operation that failed. The command is expected to put it in its message,
    // as in "RegisterTask() failed with error 5".
    if (error != 0) *step = "RegisterTask()";
    return error;
  }
  uint32_t Remove(const std::string& name, std::string* step) override {
    calls.push_back("remove " + name);
    if (error != 0) *step = "DeleteTask()";
    return error;
  }
  uint32_t Stop(const std::string& name, std::string* step) override {
    calls.push_back("stop " + name);
    if (error != 0) *step = "Stop()";
    return error;
  }
  std::vector<std::string> calls;
  std::string definition;
  std::string note_;
  uint32_t error = 0;
};

// Runs the command line through RunCompanion with the scheduler, the program path and both output
// streams replaced, so nothing is registered on the machine.
TEST(CompanionTask, Command) {
  CRecordingScheduler tasks;
  std::string out, err;
  CompanionEnvironment env;
  env.tasks = &tasks;
  env.programPath = "C:\\Program Files\\TORVENIX\\X\\ctl.exe";
  env.out = [&](const std::string& t) { out += t; };
  env.err = [&](const std::string& t) { err += t; };
  // Taken from the function, as the name depends on the edition being built.
  const std::string name = MetricsTaskName();
  struct Case {
    std::vector<std::string> args;
    // What the scheduler returns for this row. The expected exit code follows it: 0 for success, 1
    // when the scheduler fails, 3 when the arguments are refused.
    uint32_t error;
    int code;
    const char* call;       // the scheduler's one call, or none
    const char* arguments;  // in the definition registered
    // Pieces to look for in the normal and the error output. The check is a search, so it does not
    // show that nothing else was printed.
    const char* inOut;
    const char* inErr;
  };
  // The first row gives no interval and so fixes the default of 60 seconds. The rows with exit
  // code 3 expect no call: bad arguments must be refused before the scheduler is reached.
  const Case cases[] = {
      // As the package passes a folder with a closing backslash.
      {{"task", "--textfile", "C:\\metrics\\\""},
       0,
       0,
       "register",
       "metrics --textfile C:\\metrics --every 60",
       "Registered the scheduled task",
       ""},
      {{"task", "--textfile", "D:\\prom files", "--every", "30"},
       0,
       0,
       "register",
       "metrics --textfile &quot;D:\\prom files&quot; --every 30",
       "--textfile \"D:\\prom files\" --every 30",
       ""},
      {{"task", "--remove"}, 0, 0, "remove", nullptr, "Removed the scheduled task", ""},
      {{"task", "--textfile", "C:\\m"}, 5, 1, "register", nullptr, "", "RegisterTask() failed with error 5"},
      {{"task", "--remove"}, 5, 1, "remove", nullptr, "", "DeleteTask() failed with error 5"},
      {{"task", "--stop"}, 0, 0, "stop", nullptr, "Stopped the writer", ""},
      {{"task", "--stop"}, 5, 1, "stop", nullptr, "", "Stop() failed with error 5"},
      {{"task"}, 0, 3, nullptr, nullptr, "", "task needs one of --textfile DIR, --remove and --stop"},
      {{"task", "--textfile", "C:\\m", "--remove"}, 0, 3, nullptr, nullptr, "", "needs one of"},
      {{"task", "--stop", "--remove"}, 0, 3, nullptr, nullptr, "", "needs one of"},
      {{"task", "--remove", "--every", "5"}, 0, 3, nullptr, nullptr, "", "--every needs --textfile"},
      {{"task", "--textfile", "metrics"}, 0, 3, nullptr, nullptr, "", "--textfile needs a full path"},
      {{"task", "--textfile", "C:\\m", "--every", "0"}, 0, 3, nullptr, nullptr, "", "at least 1 second"},
      {{"metrics", "--remove"}, 0, 3, nullptr, nullptr, "", "unknown option: --remove"},
      {{"task", "--help"}, 0, 0, nullptr, nullptr, "at every start-up of the system as the local system account", ""},
  };
  // All rows share one scheduler and one environment, so outputs, calls and definition are emptied
  // first; otherwise text from an earlier row could satisfy a later check.
  for (const Case& c : cases) {
    out.clear();
    err.clear();
    tasks.calls.clear();
    tasks.definition.clear();
    tasks.error = c.error;
    EXPECT_EQ(RunCompanion(c.args, env), c.code) << c.args.back();
    if (c.call != nullptr) {
      // Comparing with a list of one entry checks the name and also that there was no second call.
      EXPECT_EQ(tasks.calls, std::vector<std::string>{std::string(c.call) + " " + name}) << c.args.back();
    } else {
      EXPECT_TRUE(tasks.calls.empty()) << c.args.back();
    }
    // Just the rows that register successfully give arguments. The text is searched for in its
    // escaped form, with the tags around it, so extra options before or after would fail.
    if (c.arguments != nullptr) {
      EXPECT_NE(tasks.definition.find(std::string("<Arguments>") + c.arguments + "</Arguments>"), std::string::npos)
          << tasks.definition;
      EXPECT_NE(tasks.definition.find("<Command>&quot;C:\\Program Files\\TORVENIX\\X\\ctl.exe&quot;</Command>"),
                std::string::npos);
    }
    EXPECT_NE(out.find(c.inOut), std::string::npos) << out;
    EXPECT_NE(err.find(c.inErr), std::string::npos) << err;
  }
  // Registered, but not started now: said, and no failure.
  tasks.error = 0;
  // The table ran without a note. Now Register succeeds and still returns one, which has to appear
  // in the normal output while the exit code stays 0.
  tasks.note_ = "The task could not be started now";
  out.clear();
  EXPECT_EQ(RunCompanion({"task", "--textfile", "C:\\m"}, env), 0);
  EXPECT_NE(out.find("The task could not be started now"), std::string::npos) << out;
}

}  // namespace
}  // namespace kovan::ctl
