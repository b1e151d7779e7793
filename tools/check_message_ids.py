#!/usr/bin/env python3
"""Fails when C++ code writes a message id as a number.

    check_message_ids.py <top>        checks the tree under <top>
    check_message_ids.py --self-test  shows the check on planted cases

Message ids have one home: the headers tools/mcgen.py generates from each
.mc table (MSG_... names), reached through common/service_message_ids.h and
common/tray_message_ids.h. This check finds the ways a number slips back in:

  * a call whose message-id argument is an integer literal: the reporting
    and formatting functions and every helper of the tree with a parameter
    named `id`, `messageId` or `eventId` (the tree's convention for a
    message id), found from their declarations, each with its own
    argument position (the tray program's MyError and MyMessageBox take an
    owner window first, so tray/ code is matched against tray/ declarations
    before the shared ones);
  * a brace-initialised record of a struct with a member named like a
    message id (a notification row, a test's expected report) that holds
    an integer literal there: Name{...} lists, and plain {...} lists of the
    struct's length in the file that defines it;
  * a constant named like a message id (MSG_..., kMsg...) given a number;
  * a member holding a message id (.id, .messageId, .eventId) compared with
    a number (e.eventId == 108, EXPECT_EQ(report.id, 156u)).

Comments and string literals are not code: "1 108\\t..." in an end-to-end
test is the text the event copy holds, and stays as the contract reads.
"""
import os
import re
import sys
import tempfile

ID_PARAMS = ("id", "messageId", "eventId")
SOURCES = (".cc", ".h", ".cpp")
SKIP_DIRS = {"build", ".git"}
INTEGER = re.compile(r"^[+-]?(0[xX][0-9a-fA-F]+|\d+)[uUlL]*$")
CONSTANT = re.compile(
    r"(?:#\s*define\s+|\b)((?:MSG_|kMsg)[A-Za-z0-9_]*)\b\s*(?:=\s*)?(?:\(\s*)?"
    r"(0[xX][0-9a-fA-F]+|\d+)[uUlL]*\b")
_ID = r"\b(?:id|messageId|eventId)\b"
_NUM = r"(0[xX][0-9a-fA-F]+|\d+)[uUlL]*"
EVENT_COMPARE = [
    re.compile(r"[.>]" + _ID + r"\s*[!=]=\s*" + _NUM),
    re.compile(_NUM + r"\s*[!=]=\s*[\w.\[\]>-]*[.>]" + _ID),
    re.compile(r"\b(?:EXPECT|ASSERT)_\w+\(\s*[\w.\[\]()>-]*[.>]" + _ID + r"\s*,\s*" + _NUM + r"\s*\)"),
    re.compile(r"\b(?:EXPECT|ASSERT)_\w+\(\s*" + _NUM + r"\s*,\s*[\w.\[\]()>-]*[.>]" + _ID + r"\s*\)"),
]
KEYWORDS = {"if", "for", "while", "switch", "return", "sizeof", "static_assert", "decltype", "alignof", "catch"}


def strip(text):
    """The text with comments and string and character literals blanked
    (newlines kept, so line numbers stay)."""
    out = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            j = text.find("\n", i)
            j = n if j < 0 else j
            out.append(" " * (j - i))
            i = j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            out.append(re.sub(r"[^\n]", " ", text[i:j]))
            i = j
        elif c == "R" and text.startswith('R"', i) and (i == 0 or not (text[i - 1].isalnum() or text[i - 1] == "_")):
            m = re.match(r'R"([^(\s]*)\(', text[i:])
            if not m:
                out.append(c)
                i += 1
                continue
            end = ")" + m.group(1) + '"'
            j = text.find(end, i + m.end())
            j = n if j < 0 else j + len(end)
            out.append('""' + re.sub(r"[^\n]", " ", text[i + 2:j]))
            i = j
        elif c in "\"'":
            if c == "'" and i > 0 and text[i - 1].isalnum():  # digit separator 1'000
                out.append(c)
                i += 1
                continue
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            j = min(j + 1, n)
            out.append(c + " " * (j - i - 2) + c)
            i = j
        else:
            out.append(c)
            i += 1
    return "".join(out)


def split_args(text, start, limit=4000):
    """The top-level arguments of the call whose "(" is at start, and the
    position after its ")"; None when the parentheses do not close within
    limit characters (a body, not an argument list)."""
    depth = 0
    args, cur = [], []
    i = start
    end = min(len(text), start + limit)
    while i < end:
        c = text[i]
        if c in "([{":
            depth += 1
            if depth > 1:
                cur.append(c)
        elif c in ")]}":
            depth -= 1
            if depth == 0:
                args.append("".join(cur).strip())
                return args, i + 1
            cur.append(c)
        elif c == "," and depth == 1:
            args.append("".join(cur).strip())
            cur = []
        else:
            cur.append(c)
        i += 1
    return None


# The tray programs' code: their own folders and the programs that serve their
# tests (the status window's demonstration program, the end-to-end probes).
TRAY_FOLDERS = ("tray/", "tests/e2e/tray/", "tests/status_window/")


def area(path):
    return "tray" if path.startswith(TRAY_FOLDERS) else "service"


def declared_positions(stripped):
    """name -> 1-based positions of parameters named like a message id, from
    the declarations and definitions in one file."""
    found = {}
    for m in re.finditer(r"\b([A-Za-z_]\w*)\s*\(", stripped):
        name = m.group(1)
        if name in KEYWORDS:
            continue
        parsed = split_args(stripped, m.end() - 1)
        if not parsed:
            continue
        for pos, arg in enumerate(parsed[0], 1):
            arg = arg.split("=")[0].strip()
            # A parameter: a type, then the name (a call has the name alone).
            pm = re.match(r"^(?:const\s+)?[\w:<>]+[\s&*]+(\w+)$", arg)
            if pm and pm.group(1) in ID_PARAMS:
                found.setdefault(name, set()).add(pos)
    return found


def declared_records(stripped):
    """struct name -> (member count, 1-based positions of members named like
    a message id, often none), for the plain structs of one file."""
    found = {}
    for m in re.finditer(r"\bstruct\s+([A-Za-z_]\w*)\s*(?::[^{;]*)?\{", stripped):
        depth, i = 1, m.end()
        while i < len(stripped) and depth:
            depth += {"{": 1, "}": -1}.get(stripped[i], 0)
            i += 1
        body = stripped[m.end():i - 1]
        # Only the struct's own level: drop nested braces (member functions).
        flat, depth = [], 0
        for c in body:
            if c == "{":
                depth += 1
            elif c == "}":
                depth -= 1
            elif depth == 0:
                flat.append(c)
        members = []
        for decl in "".join(flat).split(";"):
            decl = decl.split("=")[0].strip()
            if not decl or "(" in decl or decl.startswith(("using", "static", "friend", "typedef", "enum")):
                continue
            dm = re.match(r"^(?:const\s+)?[\w:<>,\s]+?[\s&*]+(\w+)(\[[^\]]*\])?$", decl)
            if dm:
                members.append(dm.group(1))
        found[m.group(1)] = (len(members), {n for n, member in enumerate(members, 1) if member in ID_PARAMS})
    return found


def brace_lists(text):
    """(start, elements) of every {...} list of the text, nested ones too."""
    for m in re.finditer(r"\{", text):
        parsed = split_args(text, m.start(), 1000)
        if parsed:
            yield m.start(), parsed[0]


def sources(top):
    for root, dirs, files in os.walk(top):
        dirs[:] = sorted(d for d in dirs if d not in SKIP_DIRS)
        for f in sorted(files):
            if f.endswith(SOURCES):
                full = os.path.join(root, f)
                yield os.path.relpath(full, top).replace(os.sep, "/"), full


def check(top):
    files = []
    for rel, full in sources(top):
        with open(full, encoding="utf-8", errors="replace") as f:
            files.append((rel, strip(f.read())))
    # Where each area's functions take their message id; tray/ declarations
    # hide shared ones of the same name.
    own = {"service": {}, "tray": {}}
    shared = {}
    records = {}  # file -> its structs
    defined = {}  # struct name -> the structs of that name in the tree
    for rel, text in files:
        table = shared if rel.startswith("common/") else own[area(rel)]
        for name, positions in declared_positions(text).items():
            table.setdefault(name, set()).update(positions)
        records[rel] = declared_records(text)
        for name, record in records[rel].items():
            defined.setdefault(name, []).append(record)
    problems = []
    for rel, text in files:
        positions = dict(shared)
        positions.update(own[area(rel)])
        line_of = lambda at: text.count("\n", 0, at) + 1
        for m in re.finditer(r"\b([A-Za-z_]\w*)\s*\(", text):
            name = m.group(1)
            if name not in positions:
                continue
            parsed = split_args(text, m.end() - 1)
            if not parsed:
                continue
            args = parsed[0]
            for pos in sorted(positions[name]):
                if pos <= len(args) and INTEGER.match(args[pos - 1]):
                    problems.append("%s:%d: message id %s written as a number in %s()" %
                                    (rel, line_of(m.start()), args[pos - 1], name))
        for start, elements in brace_lists(text):
            before = re.search(r"(\w+)\s*$", text[max(0, start - 80):start])
            name = before.group(1) if before else ""
            if name in records[rel]:
                candidates = [(name, records[rel][name], True)]
            elif len(defined.get(name, [])) == 1:
                candidates = [(name, defined[name][0], True)]
            elif re.search(r"\b(u?int\d+_t|int|unsigned|char|short|long|size_t|BYTE|DWORD|WORD)\b",
                           text[text.rfind("\n", 0, start) + 1:start]):
                candidates = []  # an array of plain numbers
            else:
                candidates = [(n, r, False) for n, r in records[rel].items()]
            for name, (count, ids), explicit in candidates:
                if not explicit and len(elements) != count:
                    continue
                for pos in sorted(ids):
                    if pos <= len(elements) and INTEGER.match(elements[pos - 1]):
                        problems.append("%s:%d: message id %s written as a number in a %s" %
                                        (rel, line_of(start), elements[pos - 1], name))
        for m in CONSTANT.finditer(text):
            problems.append("%s:%d: %s = %s: a message id constant of its own" %
                            (rel, line_of(m.start()), m.group(1), m.group(2)))
        for pattern in EVENT_COMPARE:
            for m in pattern.finditer(text):
                problems.append("%s:%d: message id compared with the number %s" % (rel, line_of(m.start()), m.group(1)))
    return sorted(set(problems))


# Planted cases: each line ending in "// planted" must be found, no other.
SELF_TEST = {
    "common/report.h": """
void MyReportError(uint32_t error, uint32_t id, const A&... inserts);
void MyError(uint32_t error, uint32_t id, const A&... inserts);
uint32_t MyMessageBox(uint32_t id, const A&... inserts);
class IMessageSource { virtual uint32_t Format(uint32_t id, std::span<const MsgArg> args, std::string* out) = 0; };
""",
    "tray/base/tray_messages.h": """
uint32_t MyIMsg(std::string& text, uint32_t id, const A&... inserts);
uint32_t MyError(OwnerWindow owner, uint32_t error, uint32_t id, const A&... inserts);
uint32_t MyMessageBox(OwnerWindow owner, uint32_t id, const A&... inserts);
""",
    "service/pipe/planted.cc": """
constexpr uint32_t kMsgStartUp = 111;  // planted
inline constexpr uint32_t MSG_RUNNING = 0x70u;  // planted
#define MSG_DESCRIPTION 100  // planted
void F(IMessageSource& s, std::string* out) {
  MyReportError(5, 111, "CreateNamedPipe()");  // planted
  MyReportError(m_dwError, 114, Text(a, b), 3);  // planted
  MyError(GetLastError(),  // planted: reported at the call's first line
          103, "GetVersionEx()");
  MyMessageBox(101);  // planted
  s.Format(117, args, out);  // planted
  MyReportError(109, MSG_RECEIVE_ERROR, "ReadFile()");  // an error number of 109
  MyReportError(13, MSG_RECEIVE_SIZE, 1, 3913);  // inserts are numbers
  MyReportError(kErrorInvalidData, MSG_RECEIVE_SIZE, static_cast<uint32_t>(113), 5);
  // MyReportError(5, 111, "in a comment");
  /* MyMessageBox(101); */
  Check("MyReportError(5, 111, x)");
  Check(R"(MyMessageBox(101))");
  static_assert(sizeof(PIPERESPONSE) == 113);
  const uint32_t kRecordSize = 549;
}
""",
    "service/engine/planted_test.cc": """
std::string Stored(uint32_t id, uint16_t lang = kLangEnglish) { return {}; }
std::vector<RecordedEvent> EventsWithId(uint32_t eventId);
TEST(X, Y) {
  EXPECT_EQ(Stored(102), "x");  // planted
  EXPECT_EQ(Stored(MSG_ERROR_FRAME, 0x411), "y");
  EXPECT_EQ(EventsWithId(107).size(), 1u);  // planted
  EXPECT_EQ(events[0].eventId, 108u);  // planted
  if (e.eventId == 107) return;  // planted
  EXPECT_EQ(host_.reports[0].id, 156u);  // planted
  EXPECT_EQ(events[0].eventId, MSG_ERROR_EVENT);
  EXPECT_EQ(events[0].strings.size(), 3u);
}
""",
    "tray/shell/planted.cc": """
void G(OwnerWindow owner, std::string& text) {
  MyError(owner, 6, 157, "SetEvent(GET)");  // planted
  MyError(owner, 6, MSG_MONITOR_ERROR, "SetEvent(GET)");  // error 6, named message
  MyMessageBox(nullptr, 102);  // planted
  MyIMsg(text, 114, 1);  // planted
  MyIMsg(text, MSG_HDD_ERROR, 1, 2);
}
enum : uint32_t {
  MSG_DEGRADING = 109,  // planted
};
""",
    "service/engine/planted_rows.cc": """
struct Row {
  uint32_t messageId;
  uint16_t type;
  uint32_t eventId;
  int inserts;
};
void H(Row* rows, int n) {
  rows[n++] = {120, EVENTLOG_ERROR_TYPE_, MSG_NOT_COMPLIANT, 1};  // planted
  rows[n++] = {MSG_TEMP_MAIL, EVENTLOG_ERROR_TYPE_, 132u, 0};  // planted
  rows[n++] = {MSG_POWER_ERROR, EVENTLOG_ERROR_TYPE_, MSG_POWER_ERROR, 0};
  const uint8_t bytes[4] = {0xE1, 8, 128, 0x55};
  const Row one = Row{127, 1, MSG_HDD_ERROR, 2};  // planted
}
""",
}


def self_test():
    with tempfile.TemporaryDirectory() as top:
        expected = set()
        for rel, text in SELF_TEST.items():
            os.makedirs(os.path.dirname(os.path.join(top, rel)), exist_ok=True)
            with open(os.path.join(top, rel), "w") as f:
                f.write(text)
            for n, line in enumerate(text.split("\n"), 1):
                if "// planted" in line:
                    expected.add("%s:%d" % (rel, n))
        found = {":".join(p.split(":")[:2]) for p in check(top)}
        missed, extra = expected - found, found - expected
        for p in sorted(missed):
            print("not found: " + p)
        for p in sorted(extra):
            print("found but not planted: " + p)
        if missed or extra:
            return 1
        print("message id check: %d planted literals found, nothing else" % len(expected))
        return 0


def main(argv):
    if len(argv) == 2 and argv[1] == "--self-test":
        return self_test()
    if len(argv) != 2:
        sys.exit(__doc__)
    problems = check(argv[1])
    if problems:
        print("message ids written as numbers (use the MSG_ names of the generated headers):")
        print("\n".join(problems))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
