// The scenario format's parser (docs/simulator.md): one line at a time into
// a SimScenario, or the first line that is wrong and why.
#include "service/enclosure/scenario.h"

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

#include "service/enclosure/ata.h"

namespace kovan {
namespace {

// A word or quoted text of a line. The quoted mark lets the number parsers refuse "5" in quotes
// while a text setting takes either form.
struct Token {
  std::string text;
  bool quoted = false;
};

// Splits one line into words and "quoted texts"; '#' outside quotes starts a comment.
bool Tokenize(std::string_view line, std::vector<Token>* tokens, std::string* problem) {
  // Carriage returns count as blanks, so files with Windows line ends parse the same way.
  size_t i = 0;
  while (i < line.size()) {
    const char c = line[i];
    if (c == ' ' || c == '\t' || c == '\r') {
      ++i;
    } else if (c == '#') {
      break;
    } else if (c == '"') {
      // There are no escapes: the next quote ends the text, which may be empty and may contain
      // '#'.
      const size_t end = line.find('"', i + 1);
      if (end == std::string_view::npos) {
        *problem = "a quoted text has no closing quote";
        return false;
      }
      tokens->push_back({std::string(line.substr(i + 1, end - i - 1)), true});
      i = end + 1;
    } else {
      size_t end = i;
      // A quote or '#' ends a word even without a blank before it, so raid#x yields only the word
      // raid.
      while (end < line.size() && line[end] != ' ' && line[end] != '\t' && line[end] != '\r' && line[end] != '#' &&
             line[end] != '"') {
        ++end;
      }
      tokens->push_back({std::string(line.substr(i, end - i)), false});
      i = end;
    }
  }
  return true;
}

// Changes only A to Z, independent of the locale; other bytes pass unchanged.
std::string Lower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

// Decimal, or hexadecimal with 0x.
bool ParseNumber(const std::string& text, uint64_t max, uint64_t* value) {
  // strtoull would accept a sign and turn -1 into a huge value, and would read an empty text as 0.
  if (text.empty() || text[0] == '-' || text[0] == '+') return false;
  // strtoull sets errno on overflow but does not reset it, so an old value would look like a
  // failure.
  errno = 0;
  char* end = nullptr;
  // The base is chosen here, not by strtoull: 010 is therefore 10 and not octal, and 0x18 is 24. A
  // bare 0x counts as decimal and fails at the x.
  const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  const unsigned long long v = std::strtoull(hex ? text.c_str() + 2 : text.c_str(), &end, hex ? 16 : 10);
  if (errno != 0 || end == nullptr || *end != '\0' || (hex && text.size() == 2) || v > max) return false;
  *value = v;
  return true;
}

// Hexadecimal with or without 0x (read codes, sub-commands, echo, footer).
bool ParseHex(const std::string& text, uint64_t max, uint64_t* value) {
  std::string digits = text;
  if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) digits = digits.substr(2);
  // Eight digits fit in 32 bits, so the conversion below cannot overflow; the digit check makes an
  // end pointer unnecessary. Both e1 and 0xE1 give 225.
  if (digits.empty() || digits.size() > 8) return false;
  for (char c : digits) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  }
  const uint64_t v = std::strtoull(digits.c_str(), nullptr, 16);
  if (v > max) return false;
  *value = v;
  return true;
}

// The state of an enclosure before any setting changes it: normal status, RAID1, disks 1 and 2
// connected as main and mirror, and the same readings in every bay. The array has the sector count
// of one disk, since the two mirror each other.
SimEnclosure DefaultEnclosure() {
  SimEnclosure e;
  e.status = 0;
  e.raidLevel = 1;
  constexpr uint64_t kSectors = 976773168;                                     // a 500 GB disk
  e.disks[0] = {kHddConnected | kHddMain, "SIM HDD 500GB", "1.00", kSectors};  // connected, main
  e.disks[1] = {kHddConnected, "SIM HDD 500GB", "1.00", kSectors};             // connected, mirror
  for (auto& s : e.sensors) s = {225, 225, 38, 197, 186};                      // 3000 rpm, 38 C, 12.0 V, 5.0 V
  e.arraySectors = kSectors;
  return e;
}

// Applies tokenized lines to the scenario. drive_ and seen_ persist from line to line, while the
// tokens, the problem text and the position belong to the current line. The parser writes straight
// into the scenario it was given, so that must outlive it, and after a failure it may be half
// filled.
class Parser {
 public:
  explicit Parser(SimScenario* out) : out_(*out) {}

  // Dispatches on the first word. The order of the checks carries the rules: settings need a drive
  // line before them, model, revision, device-map, smart and fault apply to any kind of drive, and
  // everything after the kind check needs an enclosure. An unknown word on an ordinary disk is
  // therefore reported as needing an enclosure.
  bool Line(const std::vector<Token>& t, std::string* problem) {
    tokens_ = &t;
    problem_ = problem;
    pos_ = 0;
    // Blank lines and lines with only a comment are accepted anywhere, even before the first
    // drive.
    if (t.empty()) return true;
    const std::string key = Word();
    if (key == "drive") return Drive();
    if (drive_ == nullptr) return Fail("\"" + key + "\" before the first \"drive\" line");
    if (key == "model") return Text(&drive_->model, 40, true);
    if (key == "revision") return Text(&drive_->revision, 8, true);
    if (key == "device-map") return Byte(&drive_->deviceMap);
    if (key == "smart") return Switch(&drive_->smart);
    if (key == "fault") return Fault();
    if (drive_->kind != SimDriveKind::kEnclosure) return Fail("\"" + key + "\" needs an enclosure drive");
    SimEnclosure& e = drive_->enclosure;
    if (key == "status") return Status(&e.status);
    if (key == "raid") return Raid(&e.raidLevel);
    if (key == "progress") return Progress(&e.progress);
    if (key == "hdd") return Hdd(e);
    if (key == "bay") return Bay(e);
    if (key == "capacity") return Number(&e.arraySectors, UINT64_MAX);
    if (key == "alarm") return Switch(&e.alarm);
    if (key == "buzzer") return Switch(&e.buzzer);
    if (key == "active-repair") return ActiveRepair(&e.activeRepair);
    if (key == "active-repair-reads") {
      uint64_t v = 0;
      if (!Number(&v, 1000000)) return false;
      e.activeRepairReads = static_cast<int>(v);
      return End();
    }
    if (key == "e5-length") {
      uint64_t v = 0;
      if (!Number(&v, 255)) return false;
      e.arrayLength = static_cast<int>(v);
      return End();
    }
    return Fail("unknown word \"" + key + "\"");
  }

 private:
  // Returns false so that a caller can store the text and fail in one statement.
  bool Fail(const std::string& text) {
    *problem_ = text;
    return false;
  }
  bool More() const { return pos_ < tokens_->size(); }
  // Lowercases, which makes keywords independent of case. At the end of the line it gives an empty
  // string, which matches no keyword and so ends in the caller's error branch.
  std::string Word() { return More() ? Lower((*tokens_)[pos_++].text) : std::string(); }
  const Token* Next() { return More() ? &(*tokens_)[pos_++] : nullptr; }
  // The token consumed last, in its original spelling. The value readers fetch it before they call
  // Next, so that their message names the setting and not the bad value.
  std::string Last() const { return pos_ > 0 ? (*tokens_)[pos_ - 1].text : std::string(); }

  // Refuses leftover tokens, so a misplaced word is an error and not silently ignored.
  bool End() {
    if (More()) return Fail("unexpected \"" + (*tokens_)[pos_].text + "\"");
    return true;
  }

  // Reads one unquoted number. With end true it must also be the last token; lines that go on
  // after the number, such as hdd and bay, pass false.
  bool Number(uint64_t* v, uint64_t max, bool end = true) {
    const std::string after = Last();
    const Token* t = Next();
    if (t == nullptr || t->quoted || !ParseNumber(t->text, max, v)) {
      return Fail("\"" + after + "\" needs a number from 0 to " + std::to_string(max));
    }
    return end ? End() : true;
  }

  // Does not check for the end of the line; that is left to the caller.
  bool Hex(uint64_t* v, uint64_t max) {
    const std::string after = Last();
    const Token* t = Next();
    if (t == nullptr || t->quoted || !ParseHex(t->text, max, v))
      return Fail("\"" + after + "\" needs a hexadecimal value");
    return true;
  }

  bool Byte(uint8_t* v, bool end = true) {
    uint64_t n = 0;
    if (!Number(&n, 255, end)) return false;
    *v = static_cast<uint8_t>(n);
    return true;
  }

  // Takes a bare word or a quoted text and keeps its letter case. A text longer than max is
  // refused, not cut. This overload allows more tokens to follow, as hdd needs; the one with the
  // end flag can demand the end of the line.
  bool Text(std::string* v, size_t max) {
    const std::string after = Last();
    const Token* t = Next();
    if (t == nullptr) return Fail("\"" + after + "\" needs a text");
    if (t->text.size() > max)
      return Fail("\"" + after + "\" text is longer than " + std::to_string(max) + " characters");
    *v = t->text;
    return true;
  }
  bool Text(std::string* v, size_t max, bool end) { return Text(v, max) && (!end || End()); }

  bool Switch(bool* v) {
    const std::string after = Last();
    const std::string w = Word();
    if (w == "on" || w == "yes") {
      *v = true;
    } else if (w == "off" || w == "no") {
      *v = false;
    } else {
      return Fail("\"" + after + "\" needs on or off");
    }
    return End();
  }

  // Starts the description of a drive and makes it the target of the lines that follow. The entry
  // is reset first and then given the defaults of its kind, so later lines only need to state what
  // differs.
  bool Drive() {
    uint64_t n = 0;
    const Token* t = Next();
    if (t == nullptr || t->quoted || !ParseNumber(t->text, 9, &n)) return Fail("\"drive\" needs a number from 0 to 9");
    // A second description would discard the settings made under the first one.
    if (seen_[n]) return Fail("drive " + std::to_string(n) + " is described twice");
    seen_[n] = true;
    const std::string kind = Word();
    SimDrive& d = out_.drives[n];
    d = SimDrive();
    if (kind == "missing") {
      d.kind = SimDriveKind::kMissing;
    } else if (kind == "disk") {
      d.kind = SimDriveKind::kDisk;
      d.model = kSimDefaultDiskModel;
      d.revision = kSimDefaultDiskRevision;
    } else if (kind == "enclosure") {
      d.kind = SimDriveKind::kEnclosure;
      d.model = kSimDefaultModel;
      d.revision = kSimDefaultRevision;
      d.enclosure = DefaultEnclosure();
    } else {
      return Fail("\"drive\" needs missing, disk or enclosure");
    }
    drive_ = &d;
    return End();
  }

  bool Status(uint8_t* v) {
    static const char* const kNames[] = {"normal",        "degrading",    "rebuilding",
                                         "rebuild-pause", "system-pause", "system-stop"};
    const Token* t = Next();
    if (t != nullptr) {
      const std::string w = Lower(t->text);
      // The position of a name is its status value: degrading is 1 and system-stop 5. Numbers up
      // to 15 also reach values that have no name.
      for (uint8_t i = 0; i < 6; ++i) {
        if (w == kNames[i]) {
          *v = i;
          return End();
        }
      }
      uint64_t n = 0;
      if (ParseNumber(w, 15, &n)) {
        *v = static_cast<uint8_t>(n);
        return End();
      }
    }
    return Fail("\"status\" needs normal, degrading, rebuilding, rebuild-pause, system-pause, system-stop or 0-15");
  }

  // Takes a name or a number; RAID0+1 is stored as 2. Numbers up to 7 allow levels without a name.
  bool Raid(uint8_t* v) {
    const Token* t = Next();
    if (t != nullptr) {
      const std::string w = Lower(t->text);
      uint64_t n = 0;
      if (w == "raid0") {
        *v = 0;
      } else if (w == "raid1") {
        *v = 1;
      } else if (w == "raid0+1") {
        *v = 2;
      } else if (ParseNumber(w, 7, &n)) {
        *v = static_cast<uint8_t>(n);
      } else {
        return Fail("\"raid\" needs RAID0, RAID1, RAID0+1 or 0-7");
      }
      return End();
    }
    return Fail("\"raid\" needs RAID0, RAID1, RAID0+1 or 0-7");
  }

  // Progress is stored in 256ths. A plain number is taken as it is, a percentage is converted.
  bool Progress(uint8_t* v) {
    const Token* t = Next();
    uint64_t n = 0;
    if (t != nullptr && !t->text.empty() && t->text.back() == '%') {
      // 99 is the limit because 100% would convert to 256, which does not fit in a byte.
      if (!ParseNumber(t->text.substr(0, t->text.size() - 1), 99, &n))
        return Fail("\"progress\" percentage must be 0% to 99%");
      *v = static_cast<uint8_t>((n * 256 + 50) / 100);
      return End();
    }
    if (t == nullptr || !ParseNumber(t->text, 255, &n)) return Fail("\"progress\" needs 0-255 or a percentage");
    *v = static_cast<uint8_t>(n);
    return End();
  }

  // Turns the number 1 to 4 of the file into an index 0 to 3. Zero is refused separately, since
  // ParseNumber only checks the upper limit.
  bool Slot(unsigned* index, const char* what) {
    uint64_t n = 0;
    const Token* t = Next();
    if (t == nullptr || t->quoted || !ParseNumber(t->text, 4, &n) || n == 0) {
      return Fail(std::string("\"") + what + "\" needs a number from 1 to 4");
    }
    *index = static_cast<unsigned>(n - 1);
    return true;
  }

  // Reads any number of settings for one disk. Flag words build a new set from zero and replace
  // the old one, so "hdd 1 rebuilding" leaves the disk neither connected nor main. Words work from
  // left to right: none and flags discard what came before them on the line.
  bool Hdd(SimEnclosure& e) {
    unsigned i = 0;
    if (!Slot(&i, "hdd")) return false;
    SimDisk& d = e.disks[i];
    bool flagWords = false;
    uint8_t flags = 0;
    while (More()) {
      const std::string w = Word();
      if (w == "none") {
        flagWords = true;
        flags = 0;
      } else if (w == "connected") {
        flagWords = true;
        flags |= kHddConnected;
      } else if (w == "rebuilding") {
        flagWords = true;
        flags |= kHddRebuilding;
      } else if (w == "main") {
        flagWords = true;
        flags |= kHddMain;
      } else if (w == "mirror") {
        flagWords = true;
        // Mirror has no flag of its own; it is the absence of main.
        flags &= static_cast<uint8_t>(~kHddMain);
      } else if (w == "error") {
        flagWords = true;
        flags |= kHddError;
      } else if (w == "flags") {
        uint64_t n = 0;
        if (!Number(&n, kHddNibbleMask, false)) return false;
        flagWords = true;
        flags = static_cast<uint8_t>(n);
      } else if (w == "model") {
        if (!Text(&d.model, 40)) return false;
      } else if (w == "revision") {
        if (!Text(&d.revision, 8)) return false;
      } else if (w == "sectors") {
        if (!Number(&d.sectors, UINT64_MAX, false)) return false;
      } else {
        return Fail("unknown word \"" + w + "\" in \"hdd\"");
      }
    }
    // Without a flag word the old flags stay, so a line that only changes the model does not
    // disconnect the disk.
    if (flagWords) d.flags = flags;
    return true;
  }

  // Reads the settings of one bay. Unlike the flags of hdd, error words add to the status already
  // there, even from an earlier line; ok clears it, and status replaces it with a hexadecimal
  // byte.
  bool Bay(SimEnclosure& e) {
    unsigned i = 0;
    if (!Slot(&i, "bay")) return false;
    uint8_t& status = e.bayStatus[i];
    auto& sensor = e.sensors[i];
    // The bay's index is passed along because the position of an error in the status byte is
    // worked out from both.
    auto error = [&](uint8_t bit) { status = static_cast<uint8_t>(status | BayStatusByte(i, bit)); };
    while (More()) {
      const std::string w = Word();
      if (w == "ok") {
        status = 0;
      } else if (w == "fan1-error") {
        error(kBayFan1);
      } else if (w == "fan2-error") {
        error(kBayFan2);
      } else if (w == "temp-error") {
        error(kBayTemperature);
      } else if (w == "5v-error") {
        error(kBay5V);
      } else if (w == "12v-error") {
        error(kBay12V);
      } else if (w == "status") {
        uint64_t n = 0;
        // Hexadecimal even without 0x, so "status 10" is 16, whereas the sensor values below are
        // decimal unless they carry the prefix.
        if (!Hex(&n, 255)) return false;
        status = static_cast<uint8_t>(n);
      } else if (w == "fan") {
        if (!Byte(&sensor[sensor::kFan1], false)) return false;
      } else if (w == "fan2") {
        if (!Byte(&sensor[sensor::kFan2], false)) return false;
      } else if (w == "temp") {
        if (!Byte(&sensor[sensor::kTemperature], false)) return false;
      } else if (w == "v12") {
        if (!Byte(&sensor[sensor::k12V], false)) return false;
      } else if (w == "v5") {
        if (!Byte(&sensor[sensor::k5V], false)) return false;
      } else {
        return Fail("unknown word \"" + w + "\" in \"bay\"");
      }
    }
    return true;
  }

  // Sets the state of the active repair by name only; numbers are not accepted.
  bool ActiveRepair(uint8_t* v) {
    const std::string w = Word();
    if (w == "idle") {
      *v = kActiveRepairIdle;
    } else if (w == "running") {
      *v = kActiveRepairRunning;
    } else if (w == "error") {
      *v = kActiveRepairError;
    } else if (w == "finished") {
      *v = kActiveRepairFinished;
    } else {
      return Fail("\"active-repair\" needs idle, running, error or finished");
    }
    return End();
  }

  // Reads a fault as target, optional code, kind, value and optional repeat count. It is added to
  // the drive only once the whole line is valid, and several fault lines on one drive add up in
  // file order.
  bool Fault() {
    SimFault f;
    const std::string target = Word();
    uint64_t n = 0;
    if (target == "any") {
      f.target = SimTarget::kAny;
    } else if (target == "open") {
      f.target = SimTarget::kOpen;
    } else if (target == "version") {
      f.target = SimTarget::kVersion;
    } else if (target == "identify") {
      f.target = SimTarget::kIdentify;
    } else if (target == "read" || target == "control") {
      f.target = target == "read" ? SimTarget::kRead : SimTarget::kControl;
      // An optional code: the read code (e1-e5) or the control sub-command.
      if (More() && ParseHex((*tokens_)[pos_].text, 255, &n) && !(*tokens_)[pos_].quoted) {
        ++pos_;
        f.code = static_cast<uint8_t>(n);
      }
    } else if (target.size() == 2 && target[0] == 'e' && target[1] >= '1' && target[1] <= '5') {
      f.target = SimTarget::kRead;
      // Short form of a read with its code: e3 gives 0xE3, just like "read e3".
      f.code = static_cast<uint8_t>(0xE0 + (target[1] - '0'));
    } else {
      return Fail("\"fault\" needs any, open, version, identify, read, e1-e5 or control");
    }
    const std::string kind = Word();
    if (kind == "error") {
      // For the target open the error belongs to opening the drive; for the others, any included,
      // it belongs to the call.
      f.kind = f.target == SimTarget::kOpen ? SimFaultKind::kOpenError : SimFaultKind::kCallError;
      if (!Number(&n, UINT32_MAX, false)) return false;
    } else if (kind == "drive-error") {
      f.kind = SimFaultKind::kDriveError;
      if (!Number(&n, 255, false)) return false;
    } else if (kind == "echo") {
      f.kind = SimFaultKind::kEcho;
      if (!Hex(&n, 255)) return false;
    } else if (kind == "length") {
      f.kind = SimFaultKind::kLength;
      if (!Number(&n, 255, false)) return false;
    } else if (kind == "footer") {
      f.kind = SimFaultKind::kFooter;
      if (!Hex(&n, 0xFFFF)) return false;
    } else if (kind == "returned") {
      f.kind = SimFaultKind::kReturned;
      if (!Number(&n, UINT32_MAX, false)) return false;
    } else if (kind == "delay") {
      f.kind = SimFaultKind::kDelay;
      if (!Number(&n, 600000, false)) return false;
    } else {
      return Fail("\"fault\" needs error, drive-error, echo, length, footer, returned or delay");
    }
    // No kind accepts a value above UINT32_MAX, so the cast loses nothing.
    f.value = static_cast<uint32_t>(n);
    if (More()) {
      if (Word() != "times") return Fail("unexpected \"" + Last() + "\" in \"fault\"");
      uint64_t times = 0;
      // Zero is refused here because Number has no lower limit. The message replaces the one
      // Number may have set.
      if (!Number(&times, 1000000, false) || times == 0) return Fail("\"times\" needs a number from 1 to 1000000");
      f.times = static_cast<int>(times);
    }
    if (!End()) return false;
    drive_->faults.push_back(f);
    return true;
  }

  SimScenario& out_;
  SimDrive* drive_ = nullptr;
  // Indexed by drive number; ParseNumber's limit of 9 in Drive keeps the index in range.
  bool seen_[10] = {};
  const std::vector<Token>* tokens_ = nullptr;
  std::string* problem_ = nullptr;
  size_t pos_ = 0;
};

}  // namespace

// Parses the whole text and stops at the first bad line, whose number counts from 1. On failure
// the caller's scenario is untouched, because the work is done on a local copy that is assigned
// only at the end.
bool ParseScenario(std::string_view text, SimScenario* scenario, ScenarioError* error) {
  // Editors on Windows may start the file with a UTF-8 byte-order mark.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  SimScenario parsed;
  Parser parser(&parsed);
  int number = 0;
  size_t start = 0;
  // With <= an empty text still counts as one empty line, and a final newline is followed by one
  // more. Both are harmless, and start then passes the size and ends the loop.
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    ++number;
    std::vector<Token> tokens;
    std::string problem;
    if (!Tokenize(text.substr(start, end - start), &tokens, &problem) || !parser.Line(tokens, &problem)) {
      error->line = number;
      error->message = problem;
      return false;
    }
    start = end + 1;
  }
  *scenario = parsed;
  return true;
}

// Reads the file unchanged in binary mode and leaves line ends and the byte-order mark to the
// parser. An empty file is a success with an empty text; if opening or reading fails, text keeps
// its old content.
bool ReadScenarioFile(const std::string& path, std::string* text) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return false;
  std::ostringstream content;
  content << file.rdbuf();
  if (file.bad()) return false;
  *text = content.str();
  return true;
}

}  // namespace kovan
