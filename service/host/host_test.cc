/*
 * Exercises the service host's command line, status reports, setup and event copy without a real
 * service manager, registry or message box. The reporting fixture swaps the global reporting for
 * recorders during a test, so events and boxes can be inspected afterwards. Setup runs against a
 * scripted platform that logs its calls by name and fails the ones a test selects; the log then
 * shows how far an install or removal got. The event copy alone works on a real temporary file.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>

#include "common/edition.h"
#include "common/report.h"
#include "common/service_message_ids.h"
#include "service/host/command_line.h"
#include "service/host/event_copy.h"
#include "service/host/service_codes.h"
#include "service/host/service_setup.h"
#include "service/host/service_status.h"

namespace kovan {
namespace {

// The first element stands for the program name, so the size of the vector is argc and {"s"} means
// no argument. The "whatever" case fixes that arguments after the first are ignored.
TEST(ServiceCommandLine, OnlyDashIAndDashUInAnyCase) {
  const struct {
    std::vector<const char*> args;
    ServiceCommand command;
  } cases[] = {
      {{"s"}, ServiceCommand::kRunService},     {{"s", "-i"}, ServiceCommand::kInstall},
      {{"s", "-I"}, ServiceCommand::kInstall},  {{"s", "-u"}, ServiceCommand::kRemove},
      {{"s", "-U"}, ServiceCommand::kRemove},   {{"s", "-i", "whatever"}, ServiceCommand::kInstall},
      {{"s", "/i"}, ServiceCommand::kInvalid},  {{"s", "-install"}, ServiceCommand::kInvalid},
      {{"s", "i"}, ServiceCommand::kInvalid},   {{"s", "-"}, ServiceCommand::kInvalid},
      {{"s", ""}, ServiceCommand::kInvalid},    {{"s", "-x"}, ServiceCommand::kInvalid},
      {{"s", "--i"}, ServiceCommand::kInvalid},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ParseServiceCommand(static_cast<int>(c.args.size()), c.args.data()), c.command)
        << (c.args.size() > 1 ? c.args[1] : "(none)");
  }
}

TEST(ServiceCommandLine, SystemCheck) {
  EXPECT_TRUE(IsSupportedSystem(2, 5));
  EXPECT_TRUE(IsSupportedSystem(2, 10));
  EXPECT_FALSE(IsSupportedSystem(2, 4));
  EXPECT_FALSE(IsSupportedSystem(1, 5));  // Windows 9x
  EXPECT_FALSE(IsSupportedSystem(3, 6));
}

// Stands in for the service manager. A report is stored before the error is returned, so refused
// reports are recorded as well.
class RecordingSink : public IServiceStatusSink {
 public:
  uint32_t SetStatus(const ServiceStatusRecord& r) override {
    reports.push_back(r);
    return error;
  }
  std::vector<ServiceStatusRecord> reports;
  uint32_t error = 0;
};

// Reporting is global and receives pointers to this fixture's members, so TearDown must put the
// previous one back before they are destroyed. GoogleTest builds a new fixture for each test,
// which leaves the recorders empty at the start; a test that loops over cases has to clear boxes_
// itself.
class ReportingTest : public ::testing::Test {
 protected:
  void SetUp() override { previous_ = SetReporting({&messages_, &events_, &boxes_}); }
  void TearDown() override { SetReporting(previous_); }
  struct Boxes : IMessageBoxSink {
    // Returns at once, so no test waits for somebody to close a box.
    uint32_t Show(const std::string& text) override {
      shown.push_back(text);
      return 0;
    }
    std::vector<std::string> shown;
  };
  // The table's texts, and a system text for every error number.
  struct Messages : CTableMessageSource {
    Messages() : CTableMessageSource(ServiceMessageTable()) {}
    // Replaces the system's own text, which varies with the language of the machine. The closing
    // CR LF is kept because Windows ends its messages that way.
    uint32_t SystemText(uint32_t error, std::string* out) override {
      *out = "System text " + std::to_string(error) + ".\r\n";
      return 0;
    }
  };
  Messages messages_;
  CEventRecorder events_;
  Boxes boxes_;
  Reporting previous_;
};

using ServiceStatusTest = ReportingTest;

// Pending reports count on through the life of the object, while running and stopped report
// checkpoint 0 without resetting the counter. Eleven start reports use 1 to 11, so the first stop
// pending after running gets 12 and the next one 13.
TEST_F(ServiceStatusTest, CheckpointsGrowAcrossPendingStatesAndAreNeverReset) {
  RecordingSink sink;
  CServiceStatus status(&sink);
  status.Prepare(scm::kWin32OwnProcess);
  for (int i = 0; i < 11; ++i) EXPECT_EQ(status.ReportToSCM(scm::kStartPending, 0, 3000), 0u);
  status.ReportToSCM(scm::kRunning, 0, 0);
  ASSERT_EQ(sink.reports.size(), 12u);
  for (uint32_t i = 0; i < 11; ++i) {
    EXPECT_EQ(sink.reports[i].checkPoint, i + 1);
    EXPECT_EQ(sink.reports[i].controlsAccepted, 0u);
    EXPECT_EQ(sink.reports[i].serviceType, scm::kWin32OwnProcess);
    EXPECT_EQ(sink.reports[i].waitHint, 3000u);
  }
  EXPECT_EQ(sink.reports[11].checkPoint, 0u);
  EXPECT_EQ(sink.reports[11].controlsAccepted, scm::kAcceptStop | scm::kAcceptShutdown);

  // INTERROGATE while running: running, checkpoint 0.
  EXPECT_FALSE(status.BeginControl(scm::kControlInterrogate));
  // BeginControl only records what the control changes and tells whether it asks for a stop; the
  // report goes out here. If BeginControl reported too, the checkpoints expected below would be
  // higher.
  status.ReportCurrent();
  EXPECT_EQ(sink.reports.back().currentState, scm::kRunning);
  EXPECT_EQ(sink.reports.back().checkPoint, 0u);

  // Two stops in a row: both stop pending, the second with the next checkpoint.
  EXPECT_TRUE(status.BeginControl(scm::kControlStop));
  status.ReportCurrent();
  EXPECT_TRUE(status.BeginControl(scm::kControlShutdown));
  status.ReportCurrent();
  const size_t n = sink.reports.size();
  EXPECT_EQ(sink.reports[n - 2].currentState, scm::kStopPending);
  EXPECT_EQ(sink.reports[n - 2].checkPoint, 12u);
  EXPECT_EQ(sink.reports[n - 1].currentState, scm::kStopPending);
  EXPECT_EQ(sink.reports[n - 1].checkPoint, 13u);
  // Stop and shutdown stay accepted during stop pending, unlike start pending, where nothing is
  // accepted.
  EXPECT_EQ(sink.reports[n - 1].controlsAccepted, scm::kAcceptStop | scm::kAcceptShutdown);

  status.ReportToSCM(scm::kStopped, 0, 0);
  EXPECT_EQ(sink.reports.back().checkPoint, 0u);
  EXPECT_TRUE(events_.Events().empty());
}

// The sink refuses the report with error 6. The failure must end up as one event whose first
// string carries the state number, 3 for stop pending, and whose second is the error.
TEST_F(ServiceStatusTest, FailedControlReportIsWrittenUnder110) {
  RecordingSink sink;
  sink.error = 6;
  CServiceStatus status(&sink);
  status.BeginControl(scm::kControlStop);
  status.ReportCurrent();
  const auto events = events_.Events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].strings[0], "Status information can not update to (3).\r\n");
  EXPECT_EQ(events[0].strings[1], "6");
}

// Install and remove over a scripted platform.
class FakeSetup : public IServiceSetupPlatform {
 public:
  // The path is filled in even when an error is scripted, so the test shows that the installer
  // goes by the result and not by the string.
  uint32_t GetModulePath(std::string* path) override {
    *path = modulePath;
    return Log("GetModulePath");
  }
  uint32_t CreateEventSourceKey() override { return Log("CreateEventSourceKey"); }
  // The name becomes part of the logged call, so each value can be made to fail separately, for
  // example through errors["Set TypesSupported"].
  uint32_t SetEventSourceExpandString(const char* name, const std::string& value) override {
    values[name] = value;
    return Log(std::string("Set ") + name);
  }
  uint32_t SetEventSourceDword(const char* name, uint32_t value) override {
    // Kept as text so that both kinds of value share one map; 7 is looked up as "7".
    values[name] = std::to_string(value);
    return Log(std::string("Set ") + name);
  }
  void CloseEventSourceKey() override { Log("CloseEventSourceKey"); }
  uint32_t DeleteEventSourceKey() override { return Log("DeleteEventSourceKey"); }
  uint32_t CreateProductKey(const char** failedCall) override {
    *failedCall = "RegCreateKeyEx(product)";
    return Log("CreateProductKey");
  }
  // Logs the access asked for, which lets the tests tell them apart: installing expects all,
  // removing expects connect.
  uint32_t OpenManager(bool all) override { return Log(all ? "OpenManager(all)" : "OpenManager(connect)"); }
  void CloseManager() override { Log("CloseManager"); }
  uint32_t CreateServiceEntry(const std::string& path) override {
    createdPath = path;
    return Log("CreateService");
  }
  uint32_t OpenServiceEntry() override { return Log("OpenService"); }
  void CloseServiceEntry() override { Log("CloseService"); }
  uint32_t SetDescription(const std::string& text) override {
    description = text;
    return Log("SetDescription");
  }
  uint32_t StartServiceEntry() override { return Log("StartService"); }
  // The state is delivered even with a refusal. RemoveService depends on that to see that a
  // service which cannot take the stop has already stopped.
  uint32_t ControlStop(uint32_t* state) override {
    *state = stopState;
    return Log("ControlStop");
  }
  uint32_t QueryState(uint32_t* state) override {
    // Counted before the comparison, so stoppedAfterQueries = 5 makes the fifth query the first to
    // answer stopped.
    ++queries;
    *state = queries >= stoppedAfterQueries ? scm::kStopped : scm::kStopPending;
    return Log("QueryState");
  }
  uint32_t DeleteServiceEntry() override { return Log("DeleteService"); }
  // Adds up the time without waiting, so thirty polls cost the test nothing.
  void Sleep(uint32_t ms) override { slept += ms; }

  // Keys must match the logged names exactly, including "OpenManager(all)" and the "Set " prefix.
  // A misspelt key raises no complaint: the call simply succeeds.
  std::map<std::string, uint32_t> errors;  // call -> error it returns
  std::vector<std::string> calls;
  std::map<std::string, std::string> values;
  std::string modulePath = "C:\\svc\\navlix-s.exe";
  std::string createdPath, description;
  uint32_t stopState = scm::kStopPending;
  int queries = 0;
  // Far above the thirty polls allowed, so by default a polled service never stops.
  int stoppedAfterQueries = 1000;
  uint32_t slept = 0;

  bool Called(const std::string& name) const { return std::find(calls.begin(), calls.end(), name) != calls.end(); }

 private:
  // Logs first and looks up the error afterwards, so a call that fails still counts as called. The
  // expectations on Called therefore speak of attempts, not of success.
  uint32_t Log(const std::string& name) {
    calls.push_back(name);
    const auto it = errors.find(name);
    return it == errors.end() ? 0 : it->second;
  }
};

using ServiceSetupTest = ReportingTest;

TEST_F(ServiceSetupTest, FreshInstallRegistersSourceCreatesDescribesAndStarts) {
  FakeSetup p;
  EXPECT_EQ(InstallService(p), 0u);
  EXPECT_EQ(p.values["EventMessageFile"], "C:\\svc\\navlix-s.exe");
  // Written with the variable unexpanded, as an expandable string; Windows resolves it when the
  // value is used.
  EXPECT_EQ(p.values["ParameterMessageFile"], "%SystemRoot%\\System32\\kernel32.dll");
  // The sum of the event log's error, warning and information types, 1 + 2 + 4.
  EXPECT_EQ(p.values["TypesSupported"], "7");
  EXPECT_EQ(p.createdPath, "C:\\svc\\navlix-s.exe");
  EXPECT_EQ(p.description,
            kMonitorEdition ? "PELKAR MONITOR SERVICE Version 1.00" : "NAVLIX MANAGER SERVICE Version 2.02");
  EXPECT_TRUE(p.Called("CreateProductKey"));
  EXPECT_TRUE(p.Called("OpenManager(all)"));
  // The manager handle must be released after everything that was done through it.
  EXPECT_EQ(p.calls.back(), "CloseManager");
  EXPECT_TRUE(boxes_.shown.empty());
}

// The service entry holds a command line, in which an unquoted blank would end the program name:
// C:\Program would be taken as the program and the rest as arguments.
TEST_F(ServiceSetupTest, ProgramPathWithABlankIsRegisteredInQuotes) {
  FakeSetup p;
  p.modulePath = "C:\\Program Files\\TORVENIX\\NAVLIX\\navlix-s.exe";
  EXPECT_EQ(InstallService(p), 0u);
  EXPECT_EQ(p.createdPath, "\"C:\\Program Files\\TORVENIX\\NAVLIX\\navlix-s.exe\"");
  // The message file is a file name, never a command line.
  EXPECT_EQ(p.values["EventMessageFile"], "C:\\Program Files\\TORVENIX\\NAVLIX\\navlix-s.exe");
}

// Installing twice is no error. An existing entry is opened instead of created, and a service that
// already runs counts as started, so the result is 0 and no box appears.
TEST_F(ServiceSetupTest, InstallOverAnExistingServiceOnlyStartsIt) {
  FakeSetup p;
  p.errors["CreateService"] = kErrorServiceExists;
  p.errors["StartService"] = kErrorServiceAlreadyRunning;
  EXPECT_EQ(InstallService(p), 0u);
  EXPECT_TRUE(p.Called("Set EventMessageFile"));  // the source is written again
  EXPECT_TRUE(p.Called("OpenService"));
  EXPECT_FALSE(p.Called("SetDescription"));
  EXPECT_TRUE(boxes_.shown.empty());
}

// Each failing step: its box text and the result; later steps do not run.
TEST_F(ServiceSetupTest, InstallFailuresAreShownAndReturned) {
  // call is the key for FakeSetup's errors, text the name the box must show for it, and notCalled
  // a later step that must not have run.
  const struct {
    const char* call;
    uint32_t error;
    const char* text;
    const char* notCalled;
  } cases[] = {
      {"GetModulePath", 5, "GetModuleFileName()", "CreateEventSourceKey"},
      {"CreateEventSourceKey", 5, "RegCreateKeyEx()", "OpenManager(all)"},
      {"Set EventMessageFile", 5, "RegSetValueEx(EventMessageFile)", "Set ParameterMessageFile"},
      {"Set ParameterMessageFile", 5, "RegSetValueEx(ParameterMessageFile)", "Set TypesSupported"},
      {"Set TypesSupported", 5, "RegSetValueEx(TypesSupported)", "OpenManager(all)"},
      {"CreateProductKey", 5, "RegCreateKeyEx(product)", "OpenManager(all)"},
      {"OpenManager(all)", 5, "OpenSCManager()", "CreateService"},
      {"CreateService", 87, "CreateService()", "StartService"},
      {"SetDescription", 87, "ChangeServiceConfig2()", "StartService"},
      {"StartService", 1058, "StartService()", ""},
  };
  for (const auto& c : cases) {
    // The fixture lives through the whole loop, so the box of the case before would break the
    // count of one below.
    boxes_.shown.clear();
    FakeSetup p;
    p.errors[c.call] = c.error;
    EXPECT_EQ(InstallService(p), c.error) << c.call;
    ASSERT_EQ(boxes_.shown.size(), 1u) << c.call;
    // rfind from position 0 can match only at the start, so this checks that the box begins with
    // the heading.
    EXPECT_EQ(boxes_.shown[0].rfind("Service program cannot register to SCM data base.\r\n\r\n", 0), 0u) << c.call;
    EXPECT_NE(boxes_.shown[0].find(std::string(c.text) + "\r\n"), std::string::npos) << boxes_.shown[0];
    // StartService is the last step that can fail, so its case leaves the name empty and has
    // nothing further to check.
    if (*c.notCalled) {
      EXPECT_FALSE(p.Called(c.notCalled)) << c.call;
    }
  }
}

// A missing service or event source counts as already removed, and the result stays 0. A system
// shutdown in progress ends the removal with its error but without a box. After any other failure
// the box names the failed call.
TEST_F(ServiceSetupTest, RemoveCases) {
  const struct {
    const char* name;
    std::map<std::string, uint32_t> errors;
    uint32_t result;
    // Whether the calls were attempted: the "delete" case expects true although DeleteService
    // fails with 1072, and the event source is then left alone.
    bool deleted, sourceRemoved;
    const char* box;  // failed call named in the box, "" for none
  } cases[] = {
      {"running service", {}, 0, true, true, ""},
      {"not active", {{"ControlStop", kErrorServiceNotActive}}, 0, true, true, ""},
      {"no such service", {{"OpenService", kErrorServiceDoesNotExist}}, 0, false, true, ""},
      {"no service, no source",
       {{"OpenService", kErrorServiceDoesNotExist}, {"DeleteEventSourceKey", kErrorFileNotFound}},
       0,
       false,
       true,
       ""},
      {"shutdown", {{"ControlStop", kErrorShutdownInProgress}}, kErrorShutdownInProgress, false, false, ""},
      {"stop refused", {{"ControlStop", 5}}, 5, false, false, "ControlService(STOP)"},
      {"open manager", {{"OpenManager(connect)", 5}}, 5, false, false, "OpenSCManager()"},
      {"open service", {{"OpenService", 5}}, 5, false, false, "OpenService()"},
      {"delete", {{"DeleteService", 1072}}, 1072, true, false, "DeleteService()"},
      {"source", {{"DeleteEventSourceKey", 5}}, 5, true, true, "RegDeleteKey()"},
  };
  for (const auto& c : cases) {
    boxes_.shown.clear();
    FakeSetup p;
    p.errors = c.errors;
    EXPECT_EQ(RemoveService(p), c.result) << c.name;
    EXPECT_EQ(p.Called("DeleteService"), c.deleted) << c.name;
    EXPECT_EQ(p.Called("DeleteEventSourceKey"), c.sourceRemoved) << c.name;
    if (*c.box) {
      ASSERT_EQ(boxes_.shown.size(), 1u) << c.name;
      EXPECT_EQ(boxes_.shown[0].rfind("Service program cannot delete from SCM data base.\r\n\r\n", 0), 0u);
      EXPECT_NE(boxes_.shown[0].find(std::string(c.box) + "\r\n"), std::string::npos) << boxes_.shown[0];
    } else {
      EXPECT_TRUE(boxes_.shown.empty()) << c.name;
    }
  }
}

// A stop refused with this error is followed by polling, one query per second: five queries add up
// to 5000 ms of sleep. The scripted refusal stands for the whole run, so it is the polled state
// alone that lets the removal go on.
TEST_F(ServiceSetupTest, StopThatCannotBeAcceptedPollsUpToThirtyTimes) {
  {
    FakeSetup p;  // stops after the fifth query
    p.errors["ControlStop"] = kErrorServiceCannotAcceptCtrl;
    p.stoppedAfterQueries = 5;
    EXPECT_EQ(RemoveService(p), 0u);
    EXPECT_EQ(p.queries, 5);
    EXPECT_EQ(p.slept, 5000u);
    EXPECT_TRUE(p.Called("DeleteService"));
  }
  {
    FakeSetup p;  // never stops
    p.errors["ControlStop"] = kErrorServiceCannotAcceptCtrl;
    // When the polls run out, the result is the error of the refused stop, and the box names that
    // call rather than the query.
    EXPECT_EQ(RemoveService(p), kErrorServiceCannotAcceptCtrl);
    EXPECT_EQ(p.queries, 30);
    EXPECT_FALSE(p.Called("DeleteService"));
    ASSERT_EQ(boxes_.shown.size(), 1u);
    EXPECT_NE(boxes_.shown[0].find("ControlService(STOP)"), std::string::npos);
  }
  boxes_.shown.clear();
  {
    FakeSetup p;  // already stopped when refused: no poll
    p.errors["ControlStop"] = kErrorServiceCannotAcceptCtrl;
    // ControlStop itself hands back stopped, so the removal continues without a single query.
    p.stopState = scm::kStopped;
    EXPECT_EQ(RemoveService(p), 0u);
    EXPECT_EQ(p.queries, 0);
  }
  {
    FakeSetup p;
    p.errors["ControlStop"] = kErrorServiceCannotAcceptCtrl;
    // A failing query ends the polling at once, and its own error replaces that of the refused
    // stop.
    p.errors["QueryState"] = 6;
    EXPECT_EQ(RemoveService(p), 6u);
    ASSERT_EQ(boxes_.shown.size(), 1u);
    EXPECT_NE(boxes_.shown[0].find("QueryServiceStatus()"), std::string::npos);
  }
}

// The file is removed first because WriteEvent appends, and lines left by an earlier run would
// spoil the comparison. The CR LF inside the first event comes out as the four characters \r\n, so
// an event never spans two lines; a real tab separates strings, while one inside a string is
// written as \t.
TEST(EventFileCopy, OneEscapedLinePerEvent) {
  const std::string path = ::testing::TempDir() + "event_copy_test.txt";
  std::remove(path.c_str());
  CEventFileCopy copy(path);
  copy.WriteEvent(1, MSG_ERROR_EVENT, {"Failed to receive data.(100/3913)\r\n", "13", "13"});
  copy.WriteEvent(2, MSG_NOTIFICATION, {"a\tb\\c"});
  // Reading works while copy still exists, since WriteEvent closes the file after each event.
  std::ifstream in(path);
  std::stringstream all;
  all << in.rdbuf();
  EXPECT_EQ(all.str(), "1 108\tFailed to receive data.(100/3913)\\r\\n\t13\t13\n2 107\ta\\tb\\\\c\n");
  std::remove(path.c_str());
}

}  // namespace
}  // namespace kovan
