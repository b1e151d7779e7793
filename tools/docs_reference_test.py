#!/usr/bin/env python3
"""The operator's references against the code they describe.

docs/events.md lists every message of the two service tables (navlix-s,
pelkar-s) with its id, name and English text, and nothing else: a message
added to a table without its entry, an entry left behind by a removed
message, or a text changed on one side only fails here.

docs/configuration.md lists every registry value the programs read or
write: the value names are taken from the code's own tables and registry
calls (the settings store, the mail security values, the service host, the
tray program), and every name the reference lists must still be in the code.
The installer's properties and the companion's options are held to the
installer sources and the companion's command line the same way.
"""
import glob
import os
import re
import sys
import unittest

TOP = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
sys.path.insert(0, os.path.join(TOP, "tools"))
import mcgen  # noqa: E402

EN = 0x409
SERVICE_TABLES = ("navlix-s", "pelkar-s")

# Where the programs' registry value names live: every non-test source of
# the programs. Tests, fakes, benchmarks and fuzz targets set values of
# their own and are left out.
CODE_FOLDERS = ("common", "service", "tray", "editions", "companion", "tools/watch")
NOT_PRODUCT = re.compile(r"(_test\.(cc|h)$|_fake\.|_fakes|/bench/|/mail_peers/|/fuzz/|test_support)")

NAME = r'"([A-Za-z][A-Za-z0-9]*)"'
# A registry call with the value name as its first or second argument.
CALLS = r"(?:ReadNumber|ReadText|ReadTextValue|QueryDword|SetDword|SetString|QueryValue|SetValue|DeleteValue|" \
        r"RegQueryValueExA|RegSetValueExA|RegDeleteValueA|QueryString|ReadDword|ReadString|WriteDword|WriteString)"
VALUE_PATTERNS = [
    re.compile(CALLS + r"\s*\(\s*" + NAME),
    re.compile(CALLS + r"\s*\(\s*[^,;()]*(?:\([^()]*\))?[^,;()]*,\s*" + NAME),
    # Tables of values: {"Name", offsetof(...)}, {"Name", true, 0}, Value{"Name", ...}.
    re.compile(r"\{\s*" + NAME + r"\s*,\s*(?:offsetof\b|true\b|false\b)"),
]


def product_sources():
    for folder in CODE_FOLDERS:
        for path in glob.glob(os.path.join(TOP, folder, "**", "*"), recursive=True):
            rel = os.path.relpath(path, TOP).replace(os.sep, "/")
            if not rel.endswith((".cc", ".h")) or NOT_PRODUCT.search("/" + rel):
                continue
            with open(path, encoding="utf-8") as f:
                yield rel, f.read()


def code_value_names():
    """Value name -> the first file that reads or writes it."""
    names = {}
    for rel, text in product_sources():
        for pattern in VALUE_PATTERNS:
            for m in pattern.finditer(text):
                names.setdefault(m.group(1), rel)
    return names


def code_literals():
    literals = set()
    for _rel, text in product_sources():
        literals.update(re.findall(r'"([^"\\\n]*)"', text))
    return literals


def read(rel):
    with open(os.path.join(TOP, rel), encoding="utf-8") as f:
        return f.read()


def sections(text, level):
    """Heading text -> the lines below it, up to the next heading of that
    level or above."""
    out, current = {}, None
    marks = "#" * level
    for line in text.splitlines():
        m = re.match(r"^(#{1,%d}) (.*)$" % level, line)
        if m:
            current = m.group(2).strip() if m.group(1) == marks else None
            if current is not None:
                out[current] = []
            continue
        if current is not None:
            out[current].append(line)
    return out


def table_rows(lines):
    """The cells of every table row of `lines`, header and rule rows left out."""
    rows = []
    for line in lines:
        if not line.startswith("|") or re.match(r"^\|[-| :]+\|$", line):
            continue
        rows.append([c.strip() for c in line.strip().strip("|").split("|")])
    return [r for r in rows if r and not r[0].lower() in ("id", "value", "property", "option", "key", "event id")]


def english_texts(table):
    texts = {}
    for mid, sym, lang, text in mcgen.parse(os.path.join(TOP, "resources", table, "messages.mc")):
        if lang != EN:
            continue
        if text.endswith("\r\n"):
            text = text[:-2]
        if text.endswith("%0"):
            text = text[:-2]
        texts[mid] = (sym, text.replace("\r\n", "\\r\\n"))
    return texts


class EventReference(unittest.TestCase):
    def test_every_message_of_both_service_tables_and_no_other(self):
        doc = sections(read("docs/events.md"), 2)
        for table in SERVICE_TABLES:
            with self.subTest(table=table):
                self.assertIn(table, doc, "docs/events.md has no section '## %s'" % table)
                entries = {}
                for row in table_rows(doc[table]):
                    self.assertRegex(row[0], r"^\d+$", "%s: a row without an id: %s" % (table, row))
                    mid = int(row[0])
                    self.assertNotIn(mid, entries, "%s: message %d listed twice" % (table, mid))
                    self.assertGreaterEqual(len(row), 6, "%s %d: id, name, type, text, when, what to do" % (table, mid))
                    entries[mid] = row
                texts = english_texts(table)
                missing = sorted(set(texts) - set(entries))
                stale = sorted(set(entries) - set(texts))
                self.assertEqual(missing, [], "%s: messages missing from docs/events.md" % table)
                self.assertEqual(stale, [], "%s: docs/events.md lists messages the table does not have" % table)
                for mid, (sym, text) in sorted(texts.items()):
                    row = entries[mid]
                    self.assertEqual(row[1], "`%s`" % sym, "%s %d: the name" % (table, mid))
                    self.assertEqual(row[3], "`%s`" % text, "%s %d: the English text" % (table, mid))
                    for cell, what in ((row[4], "when it is written"), (row[5], "what to do")):
                        self.assertTrue(cell, "%s %d: no '%s'" % (table, mid, what))


class ConfigurationReference(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.doc = read("docs/configuration.md")
        cls.listed = set()
        cls.by_section = {}
        for heading, lines in sections(cls.doc, 3).items():
            names = set()
            for row in table_rows(lines):
                m = re.match(r"^`([^`]+)`", row[0])
                if m:
                    names.add(m.group(1))
            cls.by_section[heading] = names
        for heading, lines in sections(cls.doc, 2).items():
            names = set()
            for row in table_rows(lines):
                m = re.match(r"^`([^`]+)`", row[0])
                if m:
                    names.add(m.group(1))
            cls.by_section.setdefault(heading, set()).update(names)

    def registry_names(self):
        skip = ("Installer properties", "The companion's options", "Values outside the settings key")
        names = set()
        for heading, found in self.by_section.items():
            if heading not in skip:
                names |= found
        return names

    def test_every_value_the_code_reads_or_writes_is_listed(self):
        found = code_value_names()
        self.assertIn("Interval", found, "the code scan found no settings at all")
        self.assertIn("SmtpCertSha256", found, "the code scan missed the mail security values")
        listed = self.registry_names()
        missing = {name: where for name, where in found.items() if name not in listed}
        self.assertEqual(missing, {}, "registry values of the code missing from docs/configuration.md")

    def test_every_listed_value_is_still_in_the_code(self):
        literals = code_literals()
        stale = sorted(n for n in self.registry_names() if n not in literals)
        self.assertEqual(stale, [], "docs/configuration.md lists values no program reads or writes")

    def test_installer_properties_are_the_packages(self):
        wix = "".join(read(os.path.relpath(p, TOP)) for p in glob.glob(os.path.join(TOP, "installer", "*.wx[si]")))
        public = set(re.findall(r'<Property Id="([A-Z][A-Z0-9]*)"[^>]*Secure="yes"', wix))
        listed = self.by_section.get("Installer properties", set())
        self.assertTrue(public, "no public property found in the installer sources")
        self.assertEqual(sorted(public - listed), [], "installer properties missing from docs/configuration.md")
        self.assertEqual(sorted(listed - public), [], "docs/configuration.md lists properties the package lacks")

    def test_companion_options_are_its_command_line(self):
        rows = [r[0] for r in table_rows(sections(self.doc, 2).get("The companion's options", []))]
        listed = set(re.findall(r"`(--[a-z][a-z-]+)", "\n".join(rows)))
        source = "".join(text for rel, text in product_sources() if rel.startswith("companion/"))
        options = set(re.findall(r'"(--[a-z][a-z-]+)"', source))
        self.assertTrue(options, "no option found in the companion's sources")
        self.assertEqual(sorted(options - listed), [], "companion options missing from docs/configuration.md")
        self.assertEqual(sorted(o for o in listed if o.startswith("--") and o not in options), [],
                         "docs/configuration.md lists options the companion does not take")


class Links(unittest.TestCase):
    def test_every_relative_link_of_the_manual_exists(self):
        pages = ["README.md"] + sorted(os.path.relpath(p, TOP) for p in glob.glob(os.path.join(TOP, "docs", "*.md")))
        broken = []
        for page in pages:
            for target in re.findall(r"\]\(([^)#\s]+)(?:#[^)]*)?\)", read(page)):
                if "://" in target:
                    continue
                if not os.path.exists(os.path.join(TOP, os.path.dirname(page), target)):
                    broken.append("%s -> %s" % (page, target))
        self.assertEqual(broken, [], "links to files that do not exist")


if __name__ == "__main__":
    unittest.main()
