#!/usr/bin/env python3
"""End-to-end test of the monitor edition's tray program under Wine and Xvfb:
the real pelkar-u.exe against the real pelkar-s.exe on the enclosure
simulator, in a Wine virtual desktop of its own.

    pelkar_e2e.py --bin DIR --prefix DIR --artifacts DIR [--lang en|ja]

The icon appears with the first report; a failed disk opens the error
dialog with line 114 and a blinking icon, a rebuild pause with line 110; a
second start leaves the hidden window hidden and ends with 0; the interval
dialog accepts 3 and 1000, refuses 2 with message 103, and an accepted value
reaches the service's "Interval"; "-c" closes the program without showing
its window. Pictures of the status window with each kind of item selected,
of the interval dialog and of the error dialogs go to the artifacts folder
(pelkar-u-*.png). Every wait polls for its condition with a generous
deadline.
"""
import argparse
import os
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tray_e2e  # noqa: E402
from tray_e2e import Failure, Machine, check  # noqa: E402

REG_KEY = r"HKLM\SOFTWARE\TORVENIX DEVICE,INC.\PELKAR\PELKAR MON"
SERVICE_NAME = "PELKAR MONITOR SERVICE"
ID_TRAY_STATUS = 134
IDC_SETTING = 1009
IDOK = 1

TEXTS = {
    "en": {
        "hdd1": "- HDD error occurred on PhysicalDrive1 PELKAR series HDD1.",
        "pause": "- Rebuild Pause detected on PhysicalDrive1 PELKAR series.",
        "range": "Monitoring interval has to be 3 sec to 1000 sec.",
        "caption": "PELKAR MONITOR",
        "not running": "The service program is not running.",
        "held": "holds the pipe of the service program.",
        "error": "Error",
    },
    "ja": {
        "hdd1": "- PhysicalDrive1 の PELKAR シリーズ HDD1 で HDD エラーが発生しました。",
        "pause": "- PhysicalDrive1 の PELKAR シリーズでリビルドの一時停止を検出しました。",
        "range": "監視間隔は 3 秒から 1000 秒の間で指定してください。",
        "caption": "PELKAR MONITOR",
        "not running": "サービス プログラムが動作していません。",
        "held": "がサービス プログラムのパイプを使用しています。",
        "error": "エラー",
    },
}

ENCLOSURE3 = """drive 3 enclosure
  raid RAID0+1
  hdd 3 connected mirror
  hdd 4 connected mirror
"""


def scenario_text(drive1):
    return "drive 0 disk\n  model \"SYSTEM DISK 250GB\"\ndrive 1 enclosure\n" + drive1 + ENCLOSURE3


NORMAL = scenario_text("  bay 1 ok\n  bay 2 ok\n")
DISK_FAILED = scenario_text("  status degrading\n  hdd 1 connected main error\n  hdd 2 connected mirror\n"
                            "  bay 1 ok\n  bay 2 ok\n")
REBUILD_PAUSE = scenario_text("  status rebuild-pause\n  progress 64\n  hdd 1 connected main\n"
                              "  hdd 2 connected mirror rebuilding\n  bay 1 ok\n  bay 2 fan1-error\n")


class PelkarService(tray_e2e.RealService):
    """pelkar-s.exe installed in the prefix, on the enclosure simulator."""

    EXE = "pelkar-s.exe"
    KEY = REG_KEY
    NAME = SERVICE_NAME
    SETTINGS = ()
    NORMAL = NORMAL
    FILE = "pelkar-u-e2e-scenario.txt"

    def interval(self):
        """The stored "Interval" as reg query prints it, or None."""
        r = self.m.run(["reg", "query", REG_KEY, "/v", "Interval"], timeout=60)
        for line in r.stdout.decode("latin-1").splitlines():
            parts = line.split()
            if len(parts) >= 3 and parts[0] == "Interval":
                return int(parts[-1], 0)
        return None


def status_probe(m, *what):
    r = m.run([m.exe("test/status_e2e_probe.exe")] + list(what), timeout=60)
    return r.returncode, r.stdout.decode("cp932" if m.args.lang == "ja" else "cp1252", "replace")


def window_shot(m, name):
    """A picture of the desktop cut to the status window."""
    path = m.shot("pelkar-u-%s-%s" % (name, m.args.lang))
    rc, out = m.probe("rect")
    if rc == 0:
        x, y, w, h = (int(v) for v in out.split())
        subprocess.run(["convert", path, "-crop", "%dx%d+%d+%d" % (w + 40, h + 40, max(x - 20, 0), max(y - 20, 0)),
                        "+repage", path], check=False, timeout=60)
    return path


def stays(m, pred, seconds):
    """pred holds at every look for that long."""
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if not pred():
            return False
        time.sleep(0.5)
    return True


def run(m, args):
    t = TEXTS[args.lang]
    service = PelkarService(m)
    m.service = service
    m.reg_add(REG_KEY, "Device", "REG_DWORD", 0x0A)  # drives 1 and 3, as when the service last stopped
    service.start()
    tray = m.spawn([m.exe("pelkar-u.exe")])

    # The icon appears with the first report, normal; the window stays hidden.
    m.wait_for("tray icon", lambda: m.tray_colours()[0])
    check(m.icon_state() == "normal", "normal icon expected")
    check(m.error_text() is None, "no error dialog expected")
    check(m.probe("main")[0] != 0, "status window hidden at start")

    # A second start ends at once with 0 and leaves the running copy alone.
    second = m.run([m.exe("pelkar-u.exe")], timeout=120)
    check(second.returncode == 0, "second copy exit code %d" % second.returncode)
    check(stays(m, lambda: m.probe("main")[0] != 0, 5), "the second start showed the status window")

    # A failed disk: line 114 and the blinking icon.
    service.write(DISK_FAILED)
    text = m.wait_for("error dialog (disk)", m.error_text)
    check(t["hdd1"] in text, "line 114 expected, got %r" % text)
    check(not text.endswith("\n"), "the error text ends with a line break: %r" % text)
    m.wait_for("blinking icon (disk)", lambda: m.icon_state() == "blinking")
    m.shot("pelkar-u-error-disk-" + args.lang)
    service.write(NORMAL)
    m.wait_for("error dialog closed", lambda: m.error_text() is None)

    # A rebuild pause: line 110 and the blinking icon.
    service.write(REBUILD_PAUSE)
    text = m.wait_for("error dialog (rebuild pause)", lambda: (lambda s: s if s and t["pause"] in s else None)(
        m.error_text()))
    m.wait_for("blinking icon (rebuild pause)", lambda: m.icon_state() == "blinking")
    m.shot("pelkar-u-error-rebuild-pause-" + args.lang)
    status_probe(m, "close-error")
    m.wait_for("error dialog closed (rebuild pause)", lambda: m.error_text() is None)

    # The status window with each kind of item selected, in the paused state.
    m.probe("command", str(ID_TRAY_STATUS))
    m.wait_for("status window shown", lambda: m.probe("main")[0] == 0)
    m.wait_for("tree filled", lambda: status_probe(m, "count")[1].strip() not in ("", "0"))
    for path, name in [("0", "enclosure"), ("0.0", "hdd"), ("0.1.0", "case"), ("1", "enclosure-normal")]:
        check(status_probe(m, "select", path)[0] == 0, "cannot select " + path)
        m.wait_for("selection " + path, lambda: status_probe(m, "selected")[1].strip() == path)
        time.sleep(0.5)
        window_shot(m, "status-" + name)
        if name == "case":
            pane = status_probe(m, "pane")[1]
            check("RPM (" in pane, "the fan error of the case pane: %r" % pane)

    # The interval dialog: 3 at first, 2 refused with message 103, then 1000
    # and 3 accepted and stored by the service.
    m.probe("click", str(IDC_SETTING))
    m.wait_for("interval dialog", lambda: m.probe("setting")[0] == 0)
    check(m.probe("setting")[1].strip() == "3", "interval dialog shows %r" % m.probe("setting")[1])
    m.shot("pelkar-u-interval-dialog-" + args.lang)
    m.probe("setting-set", "2")
    m.probe("setting-ok")
    box = m.wait_for("message 103", m.box)
    check(t["range"] in box[1], "message 103 expected, got %r" % (box,))
    m.shot("pelkar-u-interval-refused-" + args.lang)
    m.probe("answer", str(IDOK))
    m.wait_for("box closed", lambda: m.box() is None)
    check(m.probe("setting")[0] == 0, "the interval dialog closed after a refused value")
    # A second Setting... click while it is open brings nothing new up.
    m.probe("click", str(IDC_SETTING))
    time.sleep(1)
    windows = m.probe("windows")[1]
    check(sum(1 for w in windows.splitlines() if "#32770" in w) == 2, "one interval dialog expected: %r" % windows)
    for seconds in (1000, 3):
        if m.probe("setting")[0] != 0:
            m.probe("click", str(IDC_SETTING))
            m.wait_for("interval dialog again", lambda: m.probe("setting")[0] == 0)
        m.probe("setting-set", str(seconds))
        m.probe("setting-ok")
        m.wait_for("interval dialog closed", lambda: m.probe("setting")[0] != 0)
        m.wait_for("Interval %d stored" % (seconds * 1000), lambda: service.interval() == seconds * 1000)
    check(m.box() is None, "no box after accepted values")

    # The service stops and another program takes its pipe's name: the tray
    # says the service is not running and sends that program nothing.
    service.set_down(True)
    squatter = tray_e2e.FakeService(m)
    squatter.set_normal()
    squatter.start()
    try:
        def refusal():
            s = m.error_text() or ""
            if (t["not running"] in s and t["error"] + "(1062)" in s or
                    t["held"] in s and t["error"] + "(5)" in s):
                return s
            return None

        text = m.wait_for("the refusal in the dialog", refusal)
        print("the tray says: %r" % text)
        m.shot("pelkar-u-error-pipe-squatted-" + args.lang)
        check(squatter.requests() == [], "nothing written to the other program: %r" % squatter.requests())
    finally:
        squatter.set_down(True)
    time.sleep(2)
    service.set_down(False)
    # The real state again: the rebuild pause the enclosure is still in.
    m.wait_for("the real state once the service runs",
               lambda: refusal() is None and t["pause"] in (m.error_text() or ""))
    squatter.close()

    # Hidden again, "-c" closes the program without showing anything.
    m.probe("syscommand", "0xF060")
    m.wait_for("status window hidden", lambda: m.probe("main")[0] != 0)
    closer = m.run([m.exe("pelkar-u.exe"), "-c"], timeout=300)
    check(closer.returncode == 0, "close mode exit code %d" % closer.returncode)
    end = time.monotonic() + tray_e2e.DEADLINE
    while tray.poll() is None and time.monotonic() < end:
        time.sleep(0.2)
    check(tray.poll() is not None, "running copy still there after -c")
    check(tray.returncode == 0, "running copy exit code %d" % tray.returncode)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin", required=True)
    ap.add_argument("--prefix", required=True)
    ap.add_argument("--artifacts", required=True)
    ap.add_argument("--lang", choices=["en", "ja"], default="en")
    args = ap.parse_args()
    args.scenario = "pelkar-u"
    args.service = "real"
    for tool in ("wine", "wineserver", "Xvfb", "import", "convert", "xdotool"):
        if shutil.which(tool) is None:
            print("missing tool: " + tool, file=sys.stderr)
            return 1
    m = Machine(args)
    m.service = None
    try:
        m.start()
        try:
            run(m, args)
        finally:
            if m.service is not None:
                m.service.close()
        print("PASS pelkar-u (%s)" % args.lang)
        return 0
    except Failure as e:
        print("FAIL pelkar-u (%s): %s" % (args.lang, e), file=sys.stderr)
        return 1
    finally:
        m.stop()


if __name__ == "__main__":
    sys.exit(main())
