#!/usr/bin/env python3
"""The four message tables as the programs carry them: every id of each
table's range in English and Japanese with the same inserts and the same
line-break rule, and the monitor edition's texts where they differ from the
manager edition's (the service's 100, 101 and 114; the tray program's table
100-157, each message named and worded as its counterpart in navlix-u's
unless its own text is given below)."""
import os
import re
import sys
import unittest

TOP = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
sys.path.insert(0, os.path.join(TOP, "tools"))
import mcgen  # noqa: E402

EN, JA = 0x409, 0x411

# Table, first and last id every program needs.
TABLES = {
    "navlix-s": (100, 136),
    "pelkar-s": (100, 119),
    "navlix-u": (100, 166),
    "pelkar-u": (100, 159),
}

# pelkar-u's messages and their counterparts in navlix-u's table.
PELKAR_U_COUNTERPART = {
    **{i: i for i in range(100, 126)},
    **{i: i + 1 for i in range(126, 132)},
    132: 136, 133: 137,
    **{i: i + 4 for i in range(134, 146)},
    146: 150, 147: 151, 148: 153,
    **{i: i + 5 for i in range(149, 157)},
    157: 162, 158: 165, 159: 166,
}

# pelkar-u's own English texts (without the final line break or %0).
PELKAR_U_TEXTS = {
    100: "PELKAR MONITOR",
    101: "About PELKAR MONITOR(&A)...",
    102: "This software is only for Windows2000/WindowsXP.",
    104: "PELKAR Series has uninstalled on PhysicalDrive%1!d!.",
    105: "PELKAR Monitor detected following error.",
    106: "- PELKAR Series cannot detect on the system.",
    107: "- PELKAR Series firmware installed on PhysicalDrive%1!d! is not compliant with this utility. "
         "This utility requires firmware revision 1.10 or higher revision.",
    108: "- Access error(%2!d!) occurred on PhysicalDrive%1!d! PELKAR series.",
    109: "- Degrading detected on PhysicalDrive%1!d! PELKAR series.",
    110: "- Rebuild Pause detected on PhysicalDrive%1!d! PELKAR series.",
    111: "- System Pause detected on PhysicalDrive%1!d! PELKAR series. Recovery operation requires for normal usage.",
    112: "- System Stop detected on PhysicalDrive%1!d! PELKAR series. Recovery operation requires for normal usage.",
    113: "- Unknown state detected on PhysicalDrive%1!d! PELKAR series.",
    114: "- HDD error occurred on PhysicalDrive%1!d! PELKAR series HDD%2!d!.",
    115: "- CASE error occurred on PhysicalDrive%1!d! PELKAR series HDD%2!d!.",
    146: "No PELKAR Series detected.",
}

PELKAR_S_TEXTS = {
    100: "PELKAR MONITOR SERVICE Version 1.00",
    101: "This software is only for Windows2000/WindowsXP.",
    114: "PELKAR Series access error occurred.%n%n%1",
}


def load(name):
    """{(id, lang): text} and {id: symbolic name} of resources/<name>/messages.mc."""
    texts, names = {}, {}
    for mid, sym, lang, text in mcgen.parse(os.path.join(TOP, "resources", name, "messages.mc")):
        texts[(mid, lang)] = text
        names[mid] = sym
    return texts, names


def bare(text):
    """The text without its ending: %0 or the final line break."""
    text = text.replace("\r\n", "\n").rstrip("\n")
    return text[:-2] if text.endswith("%0") else text


def inserts(text):
    return sorted(re.findall(r"%([1-9])", text.replace("%%", "")))


class MessageTables(unittest.TestCase):
    def test_every_id_in_both_languages_with_the_same_inserts_and_ending(self):
        for name, (first, last) in TABLES.items():
            texts, _ = load(name)
            for mid in range(first, last + 1):
                with self.subTest(table=name, id=mid):
                    self.assertIn((mid, EN), texts)
                    self.assertIn((mid, JA), texts)
                    en, ja = texts[(mid, EN)], texts[(mid, JA)]
                    self.assertEqual(inserts(en), inserts(ja))
                    self.assertEqual(en.rstrip().endswith("%0"), ja.rstrip().endswith("%0"))
                    self.assertNotEqual(bare(ja), "")

    def test_pelkar_u_is_navlix_u_renumbered_with_its_own_texts(self):
        texts, names = load("pelkar-u")
        base_texts, base_names = load("navlix-u")
        self.assertEqual(sorted({mid for mid, _ in texts}), list(range(100, 160)))
        for mid, counterpart in PELKAR_U_COUNTERPART.items():
            with self.subTest(id=mid):
                self.assertEqual(names[mid], base_names[counterpart])
                want = PELKAR_U_TEXTS.get(mid, bare(base_texts[(counterpart, EN)]))
                self.assertEqual(bare(texts[(mid, EN)]), want)
                # The line-break rule follows the counterpart's.
                self.assertEqual(texts[(mid, EN)].rstrip().endswith("%0"),
                                 base_texts[(counterpart, EN)].rstrip().endswith("%0"))
        # What the monitor edition has no use for is not in its table.
        absent = set(base_names) - set(PELKAR_U_COUNTERPART.values())
        self.assertEqual(absent, {126, 133, 134, 135, 152, 163, 164})

    def test_pelkar_s_texts_that_differ(self):
        texts, _ = load("pelkar-s")
        base, _ = load("navlix-s")
        for mid in range(100, 120):
            with self.subTest(id=mid):
                want = PELKAR_S_TEXTS.get(mid, bare(base[(mid, EN)]))
                self.assertEqual(bare(texts[(mid, EN)]), want)


if __name__ == "__main__":
    unittest.main()
