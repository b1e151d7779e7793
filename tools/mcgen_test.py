#!/usr/bin/env python3
"""The naming rules of tools/mcgen.py: one SymbolicName per message, one
message per name, and an edition's table names only counterparts."""
import os
import subprocess
import sys
import tempfile
import unittest

MCGEN = os.path.join(os.path.dirname(os.path.abspath(__file__)), "mcgen.py")

HEADER = "MessageIdTypedef=DWORD\nLanguageNames=(English=0x409:MSG00409)\n\n"


def message(mid, name, text="x%0"):
    lines = ["MessageId=%d" % mid] if mid is not None else ["MessageId="]
    if name:
        lines += ["SymbolicName=%s" % n for n in name.split("+")]
    return "\n".join(lines + ["Language=English", text, ".", ""]) + "\n"


class McgenIds(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()

    def tearDown(self):
        self.dir.cleanup()

    def table(self, name, *messages):
        path = os.path.join(self.dir.name, name)
        with open(path, "w", encoding="utf-8") as f:
            f.write(HEADER + "".join(messages))
        return path

    def ids(self, mc, *extra):
        out = os.path.join(self.dir.name, "out_ids.h")
        run = subprocess.run([sys.executable, MCGEN, "ids", mc, "demo_u_messages", out, *extra],
                             capture_output=True, text=True)
        text = open(out).read() if run.returncode == 0 else ""
        return run.returncode, run.stderr, text

    def test_names_and_numbers_in_the_tables_namespace(self):
        mc = self.table("a.mc", message(100, "MSG_APPNAME"), message(None, "MSG_NEXT"), message(128, "MSG_STATE_DEGRADING"))
        code, err, text = self.ids(mc)
        self.assertEqual(code, 0, err)
        self.assertIn("namespace message_ids::demo_u {", text)
        self.assertIn("const MessageTable& demo_u_messages();", text)
        for line in ["MSG_APPNAME         = 100;", "MSG_NEXT            = 101;", "MSG_STATE_DEGRADING = 128;",
                     "kFirstMessageId = 100;", "kLastMessageId = 128;"]:
            self.assertIn(line, text)

    def test_every_message_has_exactly_one_name_and_every_name_one_message(self):
        cases = [
            ("no name", [message(100, "MSG_A"), message(101, "")], "message 101 has no SymbolicName"),
            ("two names", [message(100, "MSG_A+MSG_B")], "message 100 has a second SymbolicName MSG_B"),
            ("one name twice", [message(109, "MSG_DEGRADING"), message(128, "MSG_DEGRADING")],
             "MSG_DEGRADING names both message 109 and message 128"),
        ]
        for what, messages, expected in cases:
            code, err, _ = self.ids(self.table("b.mc", *messages))
            self.assertNotEqual(code, 0, what)
            self.assertIn(expected, err, what)
            # The table's C++ data is refused as well: no build without names.
            run = subprocess.run([sys.executable, MCGEN, "table", self.table("b.mc", *messages), "t",
                                  os.path.join(self.dir.name, "t.cc")], capture_output=True, text=True)
            self.assertNotEqual(run.returncode, 0, what)

    def test_an_editions_table_names_only_counterparts(self):
        base = self.table("base.mc", message(127, "MSG_STATE_NORMAL"), message(128, "MSG_STATE_DEGRADING"))
        edition = self.table("edition.mc", message(126, "MSG_STATE_NORMAL"), message(127, "MSG_STATE_DEGRADING"))
        code, err, text = self.ids(edition, "--counterparts", base)
        self.assertEqual(code, 0, err)
        self.assertIn("MSG_STATE_DEGRADING = 127;", text)
        stray = self.table("stray.mc", message(126, "MSG_STATE_NORMAL"), message(127, "MSG_STATE_DEGRADED"))
        code, err, _ = self.ids(stray, "--counterparts", base)
        self.assertNotEqual(code, 0)
        self.assertIn("MSG_STATE_DEGRADED not in", err)


if __name__ == "__main__":
    unittest.main()
