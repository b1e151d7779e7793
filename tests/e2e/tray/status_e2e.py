#!/usr/bin/env python3
"""End-to-end test of the status window: the real navlix-u.exe against the
real navlix-s.exe on a simulated machine with two enclosures, under Wine on a
private Xvfb.

    status_e2e.py --bin DIR --prefix DIR --source DIR --artifacts DIR [--lang en|ja]

Drive 1 rebuilds its second disk; drive 3 is degrading with a failed second
disk and a temperature fault in that disk's case bay. The test takes a
picture of the status window with each kind of item selected, checks the
pane's texts against the program's message table, that the selection
survives a refresh, that the first enclosure is selected when the selected
item goes, that nothing collapses, and that Refresh pressed twice within the
lock-out reaches the service once. Requests are counted in the trace of the
prefix's wineserver (the bytes the service read from the pipe). Every wait
polls for its condition with a generous deadline.
"""
import argparse
import os
import re
import subprocess
import sys
import threading
import time

from wine_desktop import REG_KEY, Failure, WineDesktop, check, safe_name, winpath

SCENARIO = """drive 0 disk
drive 1 enclosure
  status rebuilding
  progress 50%
  hdd 1 connected main
  hdd 2 connected mirror rebuilding
  bay 1 status 80
  bay 2 status 20
  bay 3 status 40
  bay 4 status 60
drive 3 enclosure
  status degrading
  hdd 1 connected main
  hdd 2 connected mirror error {hdd2}
  {hdd3}
  bay 1 status 80
  bay 2 temp-error temp 71
  bay 3 status 40
  bay 4 status 60
"""

# Items by their path in the tree, with the heading their pane shows.
SHOTS = [
    ("drive-rebuilding", "0", 116),
    ("hdd-main", "0.0", 138),
    ("case", "0.0.0", 143),
    ("hdd-rebuilding", "0.1", 138),
    ("drive-degrading", "1", 116),
    ("hdd-failed", "1.1", 138),
    ("case-fault", "1.1.0", 143),
    ("hdd-mirror", "1.2", 138),
]


def message_table(source, lang):
    """id -> text of the tray program's message table (without %0)."""
    texts = {}
    current = None
    language = None
    with open(os.path.join(source, "resources/navlix-u/messages.mc"), encoding="utf-8") as f:
        lines = f.read().splitlines()
    i = 0
    while i < len(lines):
        line = lines[i]
        m = re.match(r"MessageId=(\d+)", line)
        if m:
            current = int(m.group(1))
        m = re.match(r"Language=(\w+)", line)
        if m:
            language = m.group(1)
            body = []
            i += 1
            while i < len(lines) and lines[i] != ".":
                body.append(lines[i])
                i += 1
            if language == ("Japanese" if lang == "ja" else "English"):
                texts[current] = "\n".join(body).replace("%0", "")
        i += 1
    return texts


class RequestCounter:
    """Follows the wineserver trace: the pipe requests the service read, by
    command, each counted once the same thread has written its answer. The
    service's thread is the one that created the pipe; the trace shows the
    first bytes of every read and write."""

    def __init__(self, stream):
        self.lock = threading.Lock()
        self.answered = {}
        self.pending = None
        self.service = None
        self.thread = threading.Thread(target=self.follow, args=(stream,), daemon=True)
        self.thread.start()

    def follow(self, stream):
        for raw in stream:
            line = raw.decode("latin-1")
            tid = line[:4]
            if "create_named_pipe(" in line and "KovanMon" in line:
                self.service = tid
            if tid != self.service or "data={" not in line:
                continue
            data = line[line.find("data={") + 6:]
            if ": read() = 0 {" in line or ": get_async_result() = 0 {" in line:
                if len(data) >= 2 and data[0] != "}":
                    self.pending = int(data[:2], 16)
            elif ": write( async=" in line and self.pending is not None:
                with self.lock:
                    self.answered[self.pending] = self.answered.get(self.pending, 0) + 1
                self.pending = None

    def count(self, command):
        with self.lock:
            return self.answered.get(command, 0)


class Machine(WineDesktop):
    def __init__(self, args):
        super().__init__(args.prefix, args.artifacts, args.lang, "status-e2e-wine-%s.log" % args.lang)
        self.args = args
        self.scenario = os.path.join(self.prefix, "status-scenario.txt")

    def start(self):
        self.start_desktop()
        replacements = r"HKCU\Software\Wine\Fonts\Replacements"
        if self.args.lang == "ja":
            self.reg_add(replacements, "Tahoma", "REG_SZ", "VL PGothic")
        else:
            self.run(["reg", "delete", replacements, "/v", "Tahoma", "/f"])
        self.wineserver("-w")
        # A wineserver of our own whose trace shows the pipe traffic.
        self.server = subprocess.Popen(["wineserver", "-f", "-d1", "-p"], env=self.env, stdout=subprocess.DEVNULL,
                                       stderr=subprocess.PIPE)
        self.counter = RequestCounter(self.server.stderr)
        end = time.monotonic() + 30
        while time.monotonic() < end and self.run(["reg", "query", REG_KEY.split("\\")[0] + "\\SOFTWARE"]).returncode != 0:
            time.sleep(0.2)

    def stop(self):
        try:
            self.run([os.path.join(self.args.bin, "navlix-s.exe"), "-u"], timeout=120)
        except Exception:
            pass
        super().stop()

    def probe(self, *what):
        r = self.run([os.path.join(self.args.bin, "test", "status_e2e_probe.exe")] + list(what), timeout=60)
        return r.returncode, r.stdout.decode(self.encoding, "replace")

    def pane(self):
        rc, out = self.probe("pane")
        if rc != 0:
            return {}
        result = {}
        for line in out.splitlines():
            parts = line.split(" ", 2)
            if len(parts) >= 2:
                result[int(parts[0])] = (parts[1] == "1", parts[2] if len(parts) > 2 else "")
        return result

    def shown(self, control):
        visible, text = self.pane().get(control, (False, ""))
        return text if visible else None

    def selected(self):
        return self.probe("selected")[1].strip()

    def shot(self, name):
        """A picture of the status window (of the whole desktop while it has none)."""
        rc, out = self.probe("rect")
        crop = None
        if rc == 0:
            x, y, w, h = (int(v) for v in out.split())
            crop = (max(x, 0), max(y, 0), w, h)
        return self.picture(name, crop)

    def failed_shot(self, what):
        self.shot("status-e2e-failed-%s-%s" % (self.args.lang, safe_name(what)))

    def write_scenario(self, hdd2="", hdd3='hdd 3 connected mirror model "SIM HDD 500GB" revision "1.00" '
                                          'sectors 976773168'):
        tmp = self.scenario + ".new"
        with open(tmp, "w") as f:
            f.write(SCENARIO.format(hdd2=hdd2, hdd3=hdd3))
        os.replace(tmp, self.scenario)


def scenario(m, args):
    texts = message_table(args.source, args.lang)
    m.write_scenario()
    m.reg_add(REG_KEY, "Simulator", "REG_SZ", winpath(m.scenario))
    m.reg_add(REG_KEY, "MailEnable", "REG_DWORD", 0)
    m.reg_add(REG_KEY, "TempShtDwn", "REG_DWORD", 0)
    m.reg_add(REG_KEY, "Interval", "REG_DWORD", 5000)
    m.reg_add(REG_KEY, "Device", "REG_DWORD", 0x0A)  # drives 1 and 3: no vanished-enclosure box
    r = m.run([os.path.join(args.bin, "navlix-s.exe"), "-i"], timeout=180)
    check(r.returncode == 0, "navlix-s -i failed: %d" % r.returncode)
    m.spawn([os.path.join(args.bin, "navlix-u.exe")])

    # The faults open the error dialog, which shows the status window; close it.
    m.wait_for("error dialog", lambda: m.probe("close-error")[0] == 0)
    m.wait_for("ten tree items", lambda: m.probe("count")[1].strip() == "10")
    m.wait_for("status window shown", lambda: m.shown(1011) is not None)

    # Each kind of item, with a picture.
    for name, path, title in SHOTS:
        check(m.probe("select", path)[0] == 0, "cannot select " + path)
        m.wait_for("heading of " + name, lambda: m.shown(1011) == texts[title])
        m.shot("status-e2e-%s-%s" % (args.lang, name))
    pane = m.pane()

    # Texts of the last pictures' items against the message table.
    m.probe("select", "1")
    m.wait_for("enclosure 2 pane", lambda: m.shown(1025) == "PhysicalDrive3")
    check(m.shown(1023) == texts[134], "temperature error on the Status row: %r" % m.shown(1023))
    check(m.shown(1017) == "465 GBytes", "array capacity: %r" % m.shown(1017))
    m.probe("select", "0")
    m.wait_for("enclosure 1 pane", lambda: m.shown(1025) == "PhysicalDrive1")
    check(m.shown(1023) == texts[129] + "(50.00 %)", "rebuild progress: %r" % m.shown(1023))
    check(m.pane()[1007][0], "the progress bar shows")
    m.probe("select", "1.1.0")
    m.wait_for("case pane", lambda: m.shown(1011) == texts[143])
    check(m.shown(1015) == texts[147].replace("%1!d!", "71").replace("%2", "159.80") + " (" + texts[136] + ")",
          "temperature with error mark: %r" % m.shown(1015))
    check(m.shown(1027) == texts[151].replace("%1!d!", "5"), "interval line: %r" % m.shown(1027))

    # Nothing collapses.
    m.probe("collapse", "0")
    check(m.probe("expanded", "0")[0] == 0, "the enclosure stays expanded")

    # The selection survives a refresh with new data.
    check(m.probe("select", "1.1")[0] == 0, "select HDD2 of the second enclosure")
    m.wait_for("disk pane", lambda: m.shown(1011) == texts[138] and m.shown(1017) == "465 GBytes")
    m.write_scenario(hdd2="sectors 1953525168")
    m.wait_for("new capacity in the pane", lambda: m.shown(1017) == "931 GBytes")
    check(m.selected() == "1.1", "the selection stays on HDD2: %s" % m.selected())

    # The selected item goes: the first enclosure is selected.
    check(m.probe("select", "1.2")[0] == 0, "select HDD3")
    m.wait_for("HDD3 pane", lambda: m.shown(1025) == "HDD3")
    m.write_scenario(hdd2="sectors 1953525168", hdd3="hdd 3 none")
    m.wait_for("first enclosure selected", lambda: m.selected() == "0")
    m.wait_for("its pane", lambda: m.shown(1025) == "PhysicalDrive1")
    check(m.probe("count")[1].strip() == "9", "HDD3 is gone")

    # Refresh twice within the lock-out: the service answers one refresh.
    m.wait_for("buttons enabled", lambda: m.probe("enabled", "1")[0] == 0)
    before = m.counter.count(2)
    rc, out = m.probe("click-twice", "1", "1", "1009")
    enabled = dict(line.split() for line in out.splitlines() if len(line.split()) == 2)
    check(rc == 0, "clicking Refresh twice: probe exit code %d" % rc)
    check(enabled.get("1") == "0", "Refresh is locked after the click: %r" % out)
    check(enabled.get("1009") == "1", "Setting... stays enabled: %r" % out)
    m.wait_for("the refresh answered", lambda: m.counter.count(2) >= before + 1)
    m.wait_for("the lock-out ends", lambda: m.probe("enabled", "1")[0] == 0 and m.probe("enabled", "1020")[0] == 0)
    check(m.counter.count(2) == before + 1, "one refresh request expected, the service answered %d"
          % (m.counter.count(2) - before))
    m.probe("click", "1")
    m.wait_for("a later click is answered", lambda: m.counter.count(2) == before + 2)
    print("status polls answered: %d, refreshes: %d" % (m.counter.count(0), m.counter.count(2)))
    print("pane of the faulty case: %r" % pane)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin", required=True)
    ap.add_argument("--prefix", required=True)
    ap.add_argument("--source", required=True)
    ap.add_argument("--artifacts", required=True)
    ap.add_argument("--lang", default="en", choices=["en", "ja"])
    args = ap.parse_args()
    m = Machine(args)
    try:
        m.start()
        scenario(m, args)
        print("status e2e (%s): passed" % args.lang)
        return 0
    except Failure as e:
        print("status e2e (%s): FAILED: %s" % (args.lang, e))
        print("requests answered by command: %r" % m.counter.answered)
        return 1
    finally:
        m.stop()


if __name__ == "__main__":
    sys.exit(main())
