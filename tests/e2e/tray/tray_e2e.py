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
import subprocess
import sys
import tempfile
import time

GREEN = (0, 176, 64)
RED = (220, 0, 0)
DEADLINE = 60.0
REG_KEY = r"HKLM\SOFTWARE\TORVENIX DEVICE, INC.\NAVLIX\NAVLIX MON"

HDD1_LINE = "- HDD error occurred on PhysicalDrive1 RAID Hard disk HDD1."
HDD1_LINE_JA = "- PhysicalDrive1 の RAID ハードディスク HDD1 で HDD エラーが発生しました。"
CONNECT_TEXT = "Failed to connect service program."
CONNECT_TEXT_JA = "サービス プログラムに接続できませんでした。"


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
        self.procs = []
        self.log = open(os.path.join(self.artifacts, "wine-%s-%s.log" % (args.scenario, args.lang)), "w")

    # --- set-up and teardown
    def start(self):
        for n in range(120, 220):
            if not os.path.exists("/tmp/.X%d-lock" % n):
                self.xvfb = subprocess.Popen(["Xvfb", ":%d" % n, "-screen", "0", "1024x768x24", "-nolisten", "tcp"],
                                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                             start_new_session=True)
                end = time.time() + 10
                while time.time() < end and not os.path.exists("/tmp/.X11-unix/X%d" % n):
                    time.sleep(0.05)
                if os.path.exists("/tmp/.X11-unix/X%d" % n):
                    self.env["DISPLAY"] = ":%d" % n
                    break
                self.xvfb.kill()
        if "DISPLAY" not in self.env or self.xvfb is None:
            raise Failure("no Xvfb display")
        self.wineserver("-k")
        if not os.path.exists(os.path.join(self.prefix, "system.reg")):
            self.run(["wineboot", "-i"], timeout=300)
        # Every program on the virtual desktop "Default", with a taskbar.
        self.reg_add(r"HKCU\Software\Wine\Explorer", "Desktop", "REG_SZ", "Default")
        self.reg_add(r"HKCU\Software\Wine\Explorer\Desktops", "Default", "REG_SZ", "1024x768")
        # A Japanese desktop has Japanese glyphs in its title bars too: let the
        # system font fall back to the installed Japanese font.
        replacements = r"HKCU\Software\Wine\Fonts\Replacements"
        if self.args.lang == "ja":
            self.reg_add(replacements, "Tahoma", "REG_SZ", "VL PGothic")
        else:
            self.run(["reg", "delete", replacements, "/v", "Tahoma", "/f"])

    def stop(self):
        for p in self.procs:
            if p.poll() is None:
                p.kill()
        self.wineserver("-k")
        if self.xvfb is not None:
            self.xvfb.kill()
            self.xvfb.wait()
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
        end = time.time() + deadline
        while time.time() < end:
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

    def close(self):
        os.unlink(self.path)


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
    service = FakeService(m)
    service.set_entries(["0x01 0 0 0"])
    tray = start_tray(m, service)
    # The icon appears with the first report, normal, and no dialog opens.
    m.wait_for("tray icon", lambda: m.tray_colours()[0])
    check(m.icon_state() == "normal", "normal icon expected")
    check(m.error_text() is None, "no error dialog expected")
    m.shot("monitoring-normal-" + args.lang)

    # A disk fails: the error dialog with line 114 and the blinking icon.
    service.set_entries(["0x01 0x01 0 0"])
    text = m.wait_for("error dialog", m.error_text)
    check((HDD1_LINE_JA if ja else HDD1_LINE) in text, "line 114 expected, got %r" % text)
    check(m.icon_state() == "blinking", "blinking icon expected")
    m.shot("error-dialog-disk-" + args.lang)

    # Cleared: the dialog closes, the icon is normal again.
    service.set_entries(["0x01 0 0 0"])
    m.wait_for("error dialog closed", lambda: m.error_text() is None)
    m.wait_for("normal icon", lambda: m.icon_state() == "normal")

    # The service stops: one dialog with the connect text, steady error icon.
    service.set_down(True)
    text = m.wait_for("connect error dialog", m.error_text)
    check((CONNECT_TEXT_JA if ja else CONNECT_TEXT) in text, "connect text expected, got %r" % text)
    m.wait_for("steady error icon", lambda: m.icon_state() == "error")
    m.shot("error-dialog-connect-" + args.lang)
    rc, windows = m.probe("windows")
    dialogs = [w for w in windows.splitlines() if "#32770" in w and "Ver1.02" not in w]
    check(len(dialogs) == 1, "one error dialog expected: %r" % windows)

    # Back again: the error clears and the dialog closes.
    service.set_down(False)
    m.wait_for("error dialog closed after return", lambda: m.error_text() is None)
    m.wait_for("normal icon after return", lambda: m.icon_state() == "normal")
    check(tray.poll() is None, "the tray program ended")
    service.close()


def scenario_instances(m, args):
    service = FakeService(m)
    service.set_entries(["0x01 0 0 0"])
    tray = start_tray(m, service)
    m.wait_for("tray icon", lambda: m.tray_colours()[0])
    check(m.probe("main")[0] != 0, "status window hidden at start")
    # A second start shows the running copy and ends with 0.
    second = m.run([m.exe("navlix-u.exe")], timeout=120)
    check(second.returncode == 0, "second copy exit code %d" % second.returncode)
    m.wait_for("status window shown", lambda: m.probe("main")[0] == 0)
    m.shot("status-window-" + args.lang)
    # "-c" in capitals closes the running copy and waits for it.
    closer = m.run([m.exe("navlix-u.exe"), "-C"], timeout=300)
    check(closer.returncode == 0, "close mode exit code %d" % closer.returncode)
    end = time.time() + DEADLINE
    while tray.poll() is None and time.time() < end:
        time.sleep(0.2)
    check(tray.poll() is not None, "running copy still there after -c")
    check(tray.returncode == 0, "running copy exit code %d" % tray.returncode)
    # Close mode with no copy running ends at once.
    alone = m.run([m.exe("navlix-u.exe"), "-c"], timeout=60)
    check(alone.returncode == 0, "close mode alone exit code %d" % alone.returncode)
    service.close()


def scenario_about(m, args):
    service = FakeService(m)
    service.set_entries(["0x01 0 0 0"])
    start_tray(m, service)
    m.wait_for("tray icon", lambda: m.tray_colours()[0])
    check(m.probe("command", "16")[0] == 0, "posting the About command")
    m.wait_for("About dialog", lambda: m.probe("about")[0] == 0)
    m.shot("about-dialog-" + args.lang)
    service.close()


SCENARIOS = {"monitoring": scenario_monitoring, "instances": scenario_instances, "about": scenario_about}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("scenario", choices=sorted(SCENARIOS))
    ap.add_argument("--bin", required=True)
    ap.add_argument("--prefix", required=True)
    ap.add_argument("--artifacts", required=True)
    ap.add_argument("--lang", choices=["en", "ja"], default="en")
    args = ap.parse_args()
    for tool in ("wine", "wineserver", "Xvfb", "import"):
        if shutil.which(tool) is None:
            print("missing tool: " + tool, file=sys.stderr)
            return 1
    m = Machine(args)
    try:
        m.start()
        SCENARIOS[args.scenario](m, args)
        print("PASS %s (%s)" % (args.scenario, args.lang))
        return 0
    except Failure as e:
        print("FAIL %s (%s): %s" % (args.scenario, args.lang, e), file=sys.stderr)
        return 1
    finally:
        m.stop()


if __name__ == "__main__":
    sys.exit(main())
