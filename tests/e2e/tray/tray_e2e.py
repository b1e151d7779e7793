#!/usr/bin/env python3
"""End-to-end tests of navlix-u.exe under Wine and Xvfb.

    tray_e2e.py --bin DIR --prefix DIR --artifacts DIR SCENARIO [--lang en|ja]
                [--service fake|real --service-cmd ...]

The program runs in a Wine virtual desktop (1024x768, with a taskbar and its
notification area) on a private Xvfb. The service is the tests' stand-in
(tray_e2e_fake_service.exe, answering from a state file) unless --service
real names a command that starts and stops navlix-s. A probe program reads
the tray program's windows; the tray icon is judged from screenshots of the
notification area (normal picture: green lamps; error picture: red cross).
Every wait polls for its condition with a generous deadline.
"""
import argparse
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

GREEN = (0, 176, 64)
RED = (220, 0, 0)
DEADLINE = 120.0
REG_KEY = r"HKLM\SOFTWARE\TORVENIX DEVICE, INC.\NAVLIX\NAVLIX MON"

HDD1_LINE = "- HDD error occurred on PhysicalDrive1 RAID Hard disk HDD1."
HDD1_LINE_JA = "- PhysicalDrive1 の RAID ハードディスク HDD1 で HDD エラーが発生しました。"
CONNECT_TEXT = "Failed to connect service program."
CONNECT_TEXT_JA = "サービス プログラムに接続できませんでした。"



# Starts a private Xvfb on a display the server picks itself; prints "DISPLAY PID".
START_XVFB = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "tools", "start-xvfb")


def stop_xvfb(pid):
    """Ends an Xvfb of start-xvfb with SIGTERM, so that it removes its lock file."""
    try:
        os.kill(pid, signal.SIGTERM)
    except ProcessLookupError:
        return
    end = time.monotonic() + 10
    while time.monotonic() < end:
        try:
            os.kill(pid, 0)
        except ProcessLookupError:
            return
        time.sleep(0.05)

class Failure(Exception):
    pass


class Machine:
    """One Wine prefix with a virtual desktop on a private Xvfb."""

    def __init__(self, args):
        self.args = args
        self.bin = args.bin
        self.prefix = os.path.abspath(args.prefix)
        self.artifacts = os.path.abspath(args.artifacts)
        os.makedirs(self.artifacts, exist_ok=True)
        os.makedirs(self.prefix, exist_ok=True)
        self.env = dict(os.environ)
        self.env.update(WINEPREFIX=self.prefix, WINEDLLOVERRIDES="mscoree,mshtml=", WINEDEBUG="-all",
                        WINEARCH="win64")
        if args.lang == "ja":
            self.env["LC_ALL"] = "ja_JP.UTF-8"
        else:
            self.env["LC_ALL"] = "C.UTF-8"
        self.xvfb = None
        self.service = None
        self.procs = []
        self.tag = args.lang + ("-real" if args.service == "real" else "")
        self.log = open(os.path.join(self.artifacts, "wine-%s-%s.log" % (args.scenario, self.tag)), "w")

    # --- set-up and teardown
    def start(self):
        started = subprocess.run([START_XVFB], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=60)
        if started.returncode == 0 and started.stdout.split():
            display, pid = started.stdout.decode().split()
            self.env["DISPLAY"] = display
            self.xvfb = int(pid)
        if "DISPLAY" not in self.env or self.xvfb is None:
            raise Failure("no Xvfb display")
        self.wineserver("-k")
        if not os.path.exists(os.path.join(self.prefix, "system.reg")):
            self.run(["wineboot", "-i"], timeout=300)
        # Every program on the virtual desktop "Default", with a taskbar.
        self.reg_add(r"HKCU\Software\Wine\Explorer", "Desktop", "REG_SZ", "Default")
        self.reg_add(r"HKCU\Software\Wine\Explorer\Desktops", "Default", "REG_SZ", "1024x768")
        # A Japanese desktop draws its title bars with a Japanese character
        # set; a prefix made under another locale keeps the Western one.
        self.set_caption_charset(0x80 if self.args.lang == "ja" else 0x00)
        # The desktop settings take effect for the next session of the
        # prefix: a fresh prefix's first session (wineboot, reg) already runs
        # without the virtual desktop, and its tray would stay a bare window.
        self.wineserver("-k")
        self.wineserver("-w")

    def set_caption_charset(self, charset):
        key = r"HKCU\Control Panel\Desktop\WindowMetrics"
        out = self.run(["reg", "query", key, "/v", "CaptionFont"]).stdout.decode("latin-1")
        for line in out.splitlines():
            parts = line.split()
            if len(parts) == 3 and parts[0] == "CaptionFont" and parts[1] == "REG_BINARY":
                font = bytearray(bytes.fromhex(parts[2]))
                if len(font) > 23 and font[23] != charset:
                    font[23] = charset  # LOGFONT.lfCharSet
                    self.reg_add(key, "CaptionFont", "REG_BINARY", font.hex().upper())

    def stop(self):
        for p in self.procs:
            if p.poll() is None:
                p.kill()
        self.wineserver("-k")
        if self.xvfb is not None:
            stop_xvfb(self.xvfb)
        self.log.close()

    def wineserver(self, flag):
        subprocess.run(["wineserver", flag], env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       timeout=120)

    def run(self, cmd, timeout=120, check=False):
        r = subprocess.run(["wine"] + cmd if cmd[0] not in ("wineboot",) else cmd, env=self.env,
                           stdout=subprocess.PIPE, stderr=self.log, timeout=timeout)
        if check and r.returncode != 0:
            raise Failure("%s failed: %d" % (cmd, r.returncode))
        return r

    def spawn(self, cmd):
        p = subprocess.Popen(["wine"] + cmd, env=self.env, stdout=self.log, stderr=self.log,
                             stdin=subprocess.DEVNULL)
        self.procs.append(p)
        return p

    def reg_add(self, key, name, kind, data):
        self.run(["reg", "add", key, "/v", name, "/t", kind, "/d", str(data), "/f"], check=True)

    def exe(self, name):
        return os.path.join(self.bin, name)

    # --- observation
    def probe(self, *what):
        r = self.run([self.exe("test/tray_e2e_probe.exe")] + list(what), timeout=60)
        return r.returncode, r.stdout.decode("cp932" if self.args.lang == "ja" else "cp1252", "replace")

    def shot(self, name):
        path = os.path.join(self.artifacts, "%s.png" % name)
        subprocess.run(["import", "-display", self.env["DISPLAY"], "-window", "root", path], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)
        return path

    def tray_colours(self):
        """Which of the two pictures the notification area shows now."""
        png = subprocess.run(["import", "-display", self.env["DISPLAY"], "-window", "root", "png:-"],
                             stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=60).stdout
        raw = subprocess.run(["convert", "png:-", "-crop", "200x20+824+748", "+repage", "rgb:-"], input=png,
                             stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=60).stdout
        pixels = set(tuple(raw[i:i + 3]) for i in range(0, len(raw) - 2, 3))
        return GREEN in pixels, RED in pixels

    def wait_for(self, what, pred, deadline=DEADLINE):
        end = time.monotonic() + deadline
        while time.monotonic() < end:
            value = pred()
            if value:
                return value
            time.sleep(0.2)
        self.shot("failed-%s" % what.replace(" ", "-"))
        raise Failure("timed out waiting for: " + what)

    def error_text(self):
        rc, out = self.probe("error-text")
        return out if rc == 0 else None

    def icon_state(self, samples=12):
        """'normal', 'error' or 'blinking', from screenshots over a few seconds."""
        seen = set()
        for _ in range(samples):
            green, red = self.tray_colours()
            seen.add("error" if red else "normal" if green else "none")
            time.sleep(0.25)
        if seen == {"normal"}:
            return "normal"
        if seen == {"error"}:
            return "error"
        if {"normal", "error"} <= seen:
            return "blinking"
        return "none" if seen == {"none"} else "/".join(sorted(seen))


class FakeService:
    def __init__(self, machine):
        self.m = machine
        fd, self.path = tempfile.mkstemp(prefix="tray-e2e-", suffix=".txt")
        os.close(fd)
        self.id = 1
        self.error_id = 1
        self.entries = []
        self.down = False
        self.write()
        self.proc = None

    def start(self):
        self.proc = self.m.spawn([self.m.exe("test/tray_e2e_fake_service.exe"), "Z:" + self.path.replace("/", "\\")])

    def write(self):
        lines = ["id %d" % self.id, "errorid %d" % self.error_id, "next 1000", "interval 5000"]
        lines += ["entry %s" % e for e in self.entries]
        if self.down:
            lines.append("down")
        tmp = self.path + ".new"
        with open(tmp, "w") as f:
            f.write("\n".join(lines) + "\n")
        os.replace(tmp, self.path)

    def set_entries(self, entries, error_changed=True):
        self.entries = entries
        self.id += 1
        if error_changed:
            self.error_id += 1
        self.write()

    def set_down(self, down):
        self.down = down
        self.write()

    def set_normal(self):
        self.set_entries(["0x01 0 0 0"])

    def set_disk_failed(self):
        self.set_entries(["0x11 0x01 0 0"])

    def close(self):
        os.unlink(self.path)


def make_service(m, args):
    service = RealService(m) if args.service == "real" else FakeService(m)
    service.set_normal()
    m.service = service
    return service


SCENARIO_NORMAL = """# Tray end-to-end test: one enclosure on drive 1 beside an ordinary disk.
drive 0 disk
drive 1 enclosure
  status normal
  hdd 1 connected main
  hdd 2 connected mirror
"""

SCENARIO_DISK_FAILED = """# Tray end-to-end test: hard disk 1 of the enclosure has failed.
drive 0 disk
drive 1 enclosure
  status degrading
  hdd 1 connected main error
  hdd 2 connected mirror
"""

SERVICE_NAME = "NAVLIX MANAGER SERVICE"


class RealService:
    """navlix-s.exe installed in the prefix, on the enclosure simulator."""

    def __init__(self, machine):
        self.m = machine
        self.path = os.path.join(machine.artifacts, "tray-e2e-scenario.txt")
        self.write(SCENARIO_NORMAL)

    def winpath(self, path):
        return "Z:" + path.replace("/", "\\")

    def write(self, text):
        tmp = self.path + ".new"
        with open(tmp, "w") as f:
            f.write(text)
        os.replace(tmp, self.path)

    def start(self):
        m = self.m
        self.remove()
        m.reg_add(REG_KEY, "Simulator", "REG_SZ", self.winpath(self.path))
        m.reg_add(REG_KEY, "Interval", "REG_DWORD", 3000)
        m.reg_add(REG_KEY, "TempShtDwn", "REG_DWORD", 0)
        m.reg_add(REG_KEY, "MailEnable", "REG_DWORD", 0)
        r = m.run([m.exe("navlix-s.exe"), "-i"], timeout=300)
        check(r.returncode == 0, "navlix-s.exe -i exit code %d" % r.returncode)
        m.wait_for("service running", lambda: self.state() == "RUNNING")

    def state(self):
        r = self.m.run(["sc", "query", SERVICE_NAME], timeout=60)
        out = r.stdout.decode("latin-1")
        for word in ("RUNNING", "STOPPED", "START_PENDING", "STOP_PENDING"):
            if word in out:
                return word
        return None

    def set_normal(self):
        self.write(SCENARIO_NORMAL)

    def set_disk_failed(self):
        self.write(SCENARIO_DISK_FAILED)

    def set_down(self, down):
        self.m.run(["net", "stop" if down else "start", SERVICE_NAME], timeout=300)
        self.m.wait_for("service " + ("stopped" if down else "running"),
                        lambda: self.state() == ("STOPPED" if down else "RUNNING"))

    def remove(self):
        if self.state() is not None:
            self.m.run([self.m.exe("navlix-s.exe"), "-u"], timeout=300)
            self.m.wait_for("service removed", lambda: self.state() is None)

    def close(self):
        self.remove()


def check(cond, message):
    if not cond:
        raise Failure(message)


def start_tray(m, service):
    # Drive 1 carries the enclosure, as when the service last stopped: no
    # vanished-enclosure box.
    m.reg_add(REG_KEY, "Device", "REG_DWORD", 2)
    service.start()
    return m.spawn([m.exe("navlix-u.exe")])


def scenario_monitoring(m, args):
    ja = args.lang == "ja"
    service = make_service(m, args)
    tray = start_tray(m, service)
    # The icon appears with the first report, normal, and no dialog opens.
    m.wait_for("tray icon", lambda: m.tray_colours()[0])
    check(m.icon_state() == "normal", "normal icon expected")
    check(m.error_text() is None, "no error dialog expected")
    m.shot("monitoring-normal-" + m.tag)

    # A disk fails: the error dialog with line 114 and the blinking icon.
    service.set_disk_failed()
    line = HDD1_LINE_JA if ja else HDD1_LINE
    text = m.wait_for("error dialog", m.error_text)
    check(line in text, "line 114 expected, got %r" % text)
    # Polled: a few slow screenshots may all fall on one phase of the blink.
    m.wait_for("blinking icon", lambda: m.icon_state() == "blinking")
    m.shot("error-dialog-disk-" + m.tag)

    # Cleared: the dialog closes, the icon is normal again.
    service.set_normal()
    m.wait_for("error dialog closed", lambda: m.error_text() is None)
    m.wait_for("normal icon", lambda: m.icon_state() == "normal")

    # The service stops: one dialog with the connect text, steady error icon.
    service.set_down(True)
    connect = CONNECT_TEXT_JA if ja else CONNECT_TEXT

    def connect_error():
        t = m.error_text()
        return t if t is not None and connect in t else None

    # A service that ends while a poll is under way may first show the
    # receive error; the open dialog is then updated with the connect text.
    m.wait_for("connect error dialog", connect_error)
    m.wait_for("steady error icon", lambda: m.icon_state() == "error")
    m.shot("error-dialog-connect-" + m.tag)
    rc, windows = m.probe("windows")
    dialogs = [w for w in windows.splitlines() if "#32770" in w and "Ver1.02" not in w]
    check(len(dialogs) == 1, "one error dialog expected: %r" % windows)

    # Back again: the error clears and the dialog closes.
    service.set_down(False)
    m.wait_for("error dialog closed after return", lambda: m.error_text() is None)
    m.wait_for("normal icon after return", lambda: m.icon_state() == "normal")
    check(tray.poll() is None, "the tray program ended")


def scenario_instances(m, args):
    service = make_service(m, args)
    tray = start_tray(m, service)
    m.wait_for("tray icon", lambda: m.tray_colours()[0])
    check(m.probe("main")[0] != 0, "status window hidden at start")
    # A second start shows the running copy and ends with 0.
    second = m.run([m.exe("navlix-u.exe")], timeout=120)
    check(second.returncode == 0, "second copy exit code %d" % second.returncode)
    m.wait_for("status window shown", lambda: m.probe("main")[0] == 0)
    m.shot("status-window-" + m.tag)
    # "-c" in capitals closes the running copy and waits for it.
    closer = m.run([m.exe("navlix-u.exe"), "-C"], timeout=300)
    check(closer.returncode == 0, "close mode exit code %d" % closer.returncode)
    end = time.monotonic() + DEADLINE
    while tray.poll() is None and time.monotonic() < end:
        time.sleep(0.2)
    check(tray.poll() is not None, "running copy still there after -c")
    check(tray.returncode == 0, "running copy exit code %d" % tray.returncode)
    # Close mode with no copy running ends at once.
    alone = m.run([m.exe("navlix-u.exe"), "-c"], timeout=60)
    check(alone.returncode == 0, "close mode alone exit code %d" % alone.returncode)


def scenario_about(m, args):
    service = make_service(m, args)
    start_tray(m, service)
    m.wait_for("tray icon", lambda: m.tray_colours()[0])
    check(m.probe("command", "16")[0] == 0, "posting the About command")
    m.wait_for("About dialog", lambda: m.probe("about")[0] == 0)
    m.shot("about-dialog-" + m.tag)


SCENARIOS = {"monitoring": scenario_monitoring, "instances": scenario_instances, "about": scenario_about}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("scenario", choices=sorted(SCENARIOS))
    ap.add_argument("--bin", required=True)
    ap.add_argument("--prefix", required=True)
    ap.add_argument("--artifacts", required=True)
    ap.add_argument("--lang", choices=["en", "ja"], default="en")
    ap.add_argument("--service", choices=["fake", "real"], default="fake")
    args = ap.parse_args()
    for tool in ("wine", "wineserver", "Xvfb", "import"):
        if shutil.which(tool) is None:
            print("missing tool: " + tool, file=sys.stderr)
            return 1
    m = Machine(args)
    try:
        m.start()
        try:
            SCENARIOS[args.scenario](m, args)
        finally:
            if m.service is not None:
                m.service.close()
        print("PASS %s (%s)" % (args.scenario, args.lang))
        return 0
    except Failure as e:
        print("FAIL %s (%s): %s" % (args.scenario, args.lang, e), file=sys.stderr)
        return 1
    finally:
        m.stop()


if __name__ == "__main__":
    sys.exit(main())
