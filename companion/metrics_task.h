// The metrics writer as a scheduled task: "<ctl> metrics --textfile DIR
// --every S" started at system start-up as the local system account, with no
// run-time limit, so the textfile collector always has a fresh file. The
// package registers it when given a folder and removes it with the product.
#pragma once

#include <string>

namespace kovan::ctl {

// "NAVLIX MANAGER METRICS" or "PELKAR MONITOR METRICS", in the root folder of
// the Task Scheduler.
const char* MetricsTaskName();

// One argument as the C runtime's command-line parser reads it back:
// quoted when it holds a blank, a tab or a quote (or is empty), with the
// backslashes before a quote doubled.
std::string QuotedArgument(const std::string& argument);

// The folder as given on a command line, made ready for the task: a quote
// left at its end by a quoted value with a closing backslash ("C:\m\"), and
// closing backslashes but that of a drive's root, are dropped. False when
// it is not an absolute path (the task starts in the system folder).
bool TaskFolder(const std::string& given, std::string* folder);

// The task's definition in Task Scheduler XML (version 1.2): a boot
// trigger, the local system account, no run-time limit, one instance,
// restarted after a failure, and one action that runs `program` (the
// companion's full path) with "metrics --textfile FOLDER --every S".
std::string MetricsTaskXml(const std::string& program, const std::string& folder, unsigned everySeconds);

}  // namespace kovan::ctl
