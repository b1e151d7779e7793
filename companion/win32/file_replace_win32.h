// Replacing a file as a whole on Win32: a temporary file beside it, written
// and flushed, then MoveFileEx over the old one.
#pragma once

#include "companion/companion.h"

namespace kovan::ctl {

class CWin32FileReplacer : public IFileReplacer {
 public:
  uint32_t Replace(const std::string& dir, const std::string& name, const std::string& text,
                   std::string* step) override;
};

}  // namespace kovan::ctl
