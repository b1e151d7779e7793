// Pieces shared by the two halves of kovan-watch: the pipe watcher
// (kovan_watch.cc) and the look at the tray program's windows
// (kovan_watch_window.cc).
#pragma once

#include <string>

namespace kovan::watch {

// A text in the program's ANSI code page (932 under a Japanese locale) as
// UTF-8, for the demo's console.
std::string ToUtf8(const std::string& ansi);

// kovan-watch.exe window COMMAND...: the exit code.
int RunWindowCommand(int argc, char** argv);

}  // namespace kovan::watch
