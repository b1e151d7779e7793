#!/usr/bin/env python3
"""End-to-end tests of navlix-u.exe under Wine and Xvfb.

    tray_e2e.py --bin DIR --prefix DIR --artifacts DIR SCENARIO [--lang en|ja]
                [--service fake|real --service-cmd ...]

The program runs in a Wine virtual desktop (1024x768, with a taskbar and its
notification area) on a private Xvfb. The service is the tests' stand-in
(tray_e2e_service_fake.exe, answering from a state file) unless --service
real names a command that starts and stops navlix-s. A probe program reads
the tray program's windows; the tray icon is judged from screenshots of the
notification area (normal picture: green lamps; error picture: red cross).
Mouse clicks on the icon and keys in its menu are real X input (xdotool).
What the operator hears (MessageBeep, the alarm's Beep tones) and the calls
that pull a window forward are counted in Wine's relay trace of the tray
program, limited to those few functions. Every wait polls for its condition
with a generous deadline.
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

from wine_desktop import DEADLINE, REG_KEY, Failure, WineDesktop, check, winpath

GREEN = (0, 176, 64)
RED = (220, 0, 0)

HDD1_LINE = "- HDD error occurred on PhysicalDrive1 RAID Hard disk HDD1."
HDD1_LINE_JA = "- PhysicalDrive1 の RAID ハードディスク HDD1 で HDD エラーが発生しました。"
CASE2_LINE = "- CASE error occurred on PhysicalDrive1 RAID Hard disk HDD2."
CASE2_LINE_JA = "- PhysicalDrive1 の RAID ハードディスク HDD2 で筐体エラーが発生しました。"
CONNECT_TEXT = "Failed to connect service program."
CONNECT_TEXT_JA = "サービス プログラムに接続できませんでした。"
RECEIVE_TEXT = "Failed to receive data from service program."
NOT_RUNNING_TEXT = "The service program is not running."
PIPE_HELD_TEXT = "holds the pipe of the service program."


def refusal(text):
    """The tray's refusal of a pipe the stopped service does not serve: the
    other program's process id where the platform names the pipe's server,
    else the service's state."""
    if text and PIPE_HELD_TEXT in text and "Error(5)" in text:
        return text
    if text and NOT_RUNNING_TEXT in text and "Error(1062)" in text:
        return text
    return None
ACTRPR_ERROR_LINE = "Error occured with Active Repair."
DISPLAY_NAME = "NAVLIX Manager"

# The tray program's calls that the operator hears or sees as a window
# coming forward.
RELAY_CALLS = ["user32.MessageBeep", "kernel32.Beep", "kernelbase.Beep", "user32.SetForegroundWindow"]
ALARM_TONES = [1500, 2000, 2500, 2000]


class Machine(WineDesktop):
    """The tray program's prefix: its desktop, the relay trace of the few calls
    the operator hears or sees, X input and the probe."""

    def __init__(self, args):
        self.tag = args.lang + ("-real" if args.service == "real" else "")
        super().__init__(args.prefix, args.artifacts, args.lang, "wine-%s-%s.log" % (args.scenario, self.tag))
        self.args = args
        self.bin = args.bin
        self.service = None

    # --- set-up and teardown
    def start(self):
        self.start_desktop()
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

    def reg_value(self, key, name):
        """The value as reg query prints it (numbers as ints), or None."""
        out = self.run(["reg", "query", key, "/v", name]).stdout.decode("latin-1")
        for line in out.splitlines():
            parts = line.split(None, 2)
            if len(parts) >= 2 and parts[0] == name and parts[1].startswith("REG_"):
                data = parts[2].strip() if len(parts) == 3 else ""
                return int(data, 16) if parts[1] == "REG_DWORD" else data
        return None

    def exe(self, name):
        return os.path.join(self.bin, name)

    def spawn_traced(self, cmd):
        """Starts a program with the relay trace of RELAY_CALLS on its own log."""
        self.reg_add(r"HKCU\Software\Wine\Debug", "RelayInclude", "REG_SZ", ";".join(RELAY_CALLS))
        self.relay_path = os.path.join(self.artifacts, "relay-%s-%s.log" % (self.args.scenario, self.tag))
        env = dict(self.env, WINEDEBUG="+relay")
        log = open(self.relay_path, "w")
        p = subprocess.Popen(["wine"] + cmd, env=env, stdout=log, stderr=log, stdin=subprocess.DEVNULL)
        self.procs.append(p)
        return p

    def calls(self, name):
        """The argument lists of every traced call of the function so far."""
        pattern = re.compile(r":Call %s\(([^)]*)\)" % re.escape(name), re.IGNORECASE)
        with open(self.relay_path, errors="replace") as f:
            return [m.group(1) for m in pattern.finditer(f.read())]

    def tones(self):
        """Frequencies of the Beep calls so far (kernel32 forwards to kernelbase)."""
        found = self.calls("kernelbase.Beep") or self.calls("kernel32.Beep")
        return [int(a.split(",")[0], 16) for a in found]

    def xdo(self, *args):
        subprocess.run(["xdotool"] + [str(a) for a in args], env=self.env, check=True, timeout=60,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    # --- observation
    def probe(self, *what):
        r = self.run([self.exe("test/tray_e2e_probe.exe")] + list(what), timeout=60)
        return r.returncode, r.stdout.decode(self.encoding, "replace")

    def notify_area(self):
        """Screen rectangle (x, y, w, h) of the taskbar's notification area, or
        None while there is no taskbar."""
        rc, out = self.probe("notify-area")
        if rc != 0:
            return None
        return tuple(int(v) for v in out.split())

    def tray_pixels(self):
        """The notification area now: its rectangle and its RGB bytes, or None."""
        area = self.notify_area()
        if area is None:
            return None
        return area, self.screen(area)

    def tray_colours(self):
        """Which of the two pictures the notification area shows now."""
        found = self.tray_pixels()
        if found is None:
            return False, False
        raw = found[1]
        pixels = set(tuple(raw[i:i + 3]) for i in range(0, len(raw) - 2, 3))
        return GREEN in pixels, RED in pixels

    def icon_centre(self):
        """Screen position of the tray icon: the middle of its dark frame."""
        found = self.tray_pixels()
        if found is None:
            return None
        (x, y, w, _), raw = found
        dark = [i // 3 for i in range(0, len(raw) - 2, 3) if sum(raw[i:i + 3]) < 150]
        if not dark:
            return None
        xs = [p % w for p in dark]
        ys = [p // w for p in dark]
        return x + (min(xs) + max(xs)) // 2, y + (min(ys) + max(ys)) // 2

    def click_icon(self, button):
        x, y = self.wait_for("tray icon position", self.icon_centre)
        self.xdo("mousemove", x, y, "click", button)

    def box(self):
        """(caption, text) of the open message box, or None."""
        rc, out = self.probe("box")
        if rc != 0:
            return None
        caption, _, text = out.partition("\n--\n")
        return caption, text

    def foreground(self):
        return self.probe("foreground")[1].strip()

    def click_close_box(self):
        """The status window's title bar close button, as the operator clicks it."""
        x, y, w, h = (int(v) for v in self.probe("rect")[1].split())
        self.xdo("mousemove", x + w - 13, y + 11, "click", 1)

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
        self.proc = self.m.spawn([self.m.exe("test/tray_e2e_service_fake.exe"), "Z:" + self.path.replace("/", "\\")])

    def write(self):
        lines = ["id %d" % self.id, "errorid %d" % self.error_id, "next 1000", "interval 5000"]
        lines += ["entry %s" % e for e in self.entries]
        lines += getattr(self, "extra", [])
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

    def set_extra(self, lines):
        """Lines of the state file besides the response (short N, hang)."""
        self.extra = lines
        self.write()

    def requests(self):
        """The requests served so far: "command argument", or "hang"."""
        try:
            with open(self.path + ".log") as f:
                return f.read().split("\n")[:-1]
        except FileNotFoundError:
            return []

    def close(self):
        for path in (self.path, self.path + ".log"):
            if os.path.exists(path):
                os.unlink(path)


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

SCENARIO_FAN_FAILED = """# Tray end-to-end test: a fan of case bay 2 has stopped.
drive 0 disk
drive 1 enclosure
  status normal
  hdd 1 connected main
  hdd 2 connected mirror
  bay 2 fan1-error fan 0
"""

SERVICE_NAME = "NAVLIX MANAGER SERVICE"


class RealService:
    """The edition's service installed in the prefix, on the enclosure
    simulator (navlix-s.exe unless a subclass names another)."""

    EXE = "navlix-s.exe"
    KEY = REG_KEY
    NAME = SERVICE_NAME
    # Settings besides "Simulator" and "Interval" (3000 ms) set before install.
    SETTINGS = (("TempShtDwn", 0), ("MailEnable", 0))
    NORMAL = SCENARIO_NORMAL
    FILE = "tray-e2e-scenario.txt"

    def __init__(self, machine):
        self.m = machine
        self.path = os.path.join(machine.artifacts, self.FILE)
        self.write(self.NORMAL)

    def write(self, text):
        tmp = self.path + ".new"
        with open(tmp, "w") as f:
            f.write(text)
        os.replace(tmp, self.path)

    def start(self, values=()):
        m = self.m
        self.remove()
        m.reg_add(self.KEY, "Simulator", "REG_SZ", winpath(self.path))
        m.reg_add(self.KEY, "Interval", "REG_DWORD", 3000)
        for name, value in self.SETTINGS:
            m.reg_add(self.KEY, name, "REG_DWORD", value)
        for name, kind, data in values:
            m.reg_add(self.KEY, name, kind, data)
        r = m.run([m.exe(self.EXE), "-i"], timeout=300)
        check(r.returncode == 0, "%s -i exit code %d" % (self.EXE, r.returncode))
        m.wait_for("service running", lambda: self.state() == "RUNNING")

    def state(self):
        r = self.m.run(["sc", "query", self.NAME], timeout=60)
        out = r.stdout.decode("latin-1")
        for word in ("RUNNING", "STOPPED", "START_PENDING", "STOP_PENDING"):
            if word in out:
                return word
        return None

    def set_normal(self):
        self.write(self.NORMAL)

    def set_disk_failed(self):
        self.write(SCENARIO_DISK_FAILED)

    def set_down(self, down):
        self.m.run(["net", "stop" if down else "start", self.NAME], timeout=300)
        self.m.wait_for("service " + ("stopped" if down else "running"),
                        lambda: self.state() == ("STOPPED" if down else "RUNNING"))

    def remove(self):
        if self.state() is not None:
            self.m.run([self.m.exe(self.EXE), "-u"], timeout=300)
            self.m.wait_for("service removed", lambda: self.state() is None)

    def close(self):
        self.remove()


def start_tray(m, service, device=2, traced=False, values=()):
    # By default drive 1 carries the enclosure, as when the service last
    # stopped: no vanished-enclosure box.
    m.reg_add(REG_KEY, "Device", "REG_DWORD", device)
    service.start(values) if values else service.start()
    cmd = [m.exe("navlix-u.exe")]
    return m.spawn_traced(cmd) if traced else m.spawn(cmd)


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

    if args.service == "real":
        # A fan stops instead: the dialog tells the case error of its bay.
        service.write(SCENARIO_FAN_FAILED)
        case = CASE2_LINE_JA if ja else CASE2_LINE

        def fan_text():
            t = m.error_text()
            return t if t is not None and case in t else None

        text = m.wait_for("case error in the dialog", fan_text)
        check(line not in text, "the disk line should be gone: %r" % text)
        m.wait_for("blinking icon for the fan", lambda: m.icon_state() == "blinking")
        m.shot("error-dialog-fan-" + m.tag)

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


def scenario_tray(m, args):
    """The tray icon and its menu as the operator uses them, the one-time
    vanished-enclosure box, the icon after a shell restart, and a second
    start while the error dialog is open."""
    service = make_service(m, args)
    # Nine enclosures, none on drive 3: a tooltip longer than 127 bytes. The
    # service last stopped with enclosures on drives 1 and 3.
    service.set_entries(["0x0%d 0 0 0" % d for d in (0, 1, 2, 4, 5, 6, 7, 8, 9)])
    tray = start_tray(m, service, device=0x0A, traced=True)
    box = m.wait_for("vanished-enclosure box", m.box)
    m.shot("vanished-enclosure-" + m.tag)
    check(box == (DISPLAY_NAME, "RAID hard disk uninstalled on PhysicalDrive3.\r\n"),
          "one line of message 104 for drive 3 expected: %r" % (box,))
    m.probe("answer", "1")
    m.wait_for("vanished-enclosure box closed", lambda: m.box() is None)
    m.wait_for("tray icon", lambda: m.tray_colours()[0])
    check(m.probe("main")[0] != 0, "status window hidden at start")

    # The tooltip: the display name and one line per enclosure, cut at 127.
    x, y = m.icon_centre()
    m.xdo("mousemove", x, y)
    time.sleep(2)
    m.shot("tray-tooltip-" + m.tag)

    beeps = lambda: len(m.calls("user32.MessageBeep"))
    # Left click on the hidden window: shown and brought forward, no beep.
    before = beeps()
    m.click_icon(1)
    m.wait_for("status window shown by a left click", lambda: m.probe("main")[0] == 0)
    m.wait_for("status window in front", lambda: m.foreground() == "main")
    m.shot("tray-left-click-" + m.tag)
    check(beeps() == before, "no beep when the window is shown")
    # Either click on the visible window: a beep, no menu, the window in front.
    for button in (1, 3):
        before = beeps()
        m.click_icon(button)
        m.wait_for("beep on click %d" % button, lambda: beeps() == before + 1)
        check(m.probe("menu")[0] != 0, "no menu while the status window is visible")
        check(m.foreground() == "main", "the status window stays in front")

    # The title bar's close box hides the window; the program goes on.
    m.click_close_box()
    m.wait_for("status window hidden by the close box", lambda: m.probe("main")[0] != 0)
    check(tray.poll() is None, "the program ended on the close box")

    def menu_choice(key):
        m.click_icon(3)
        m.wait_for("tray menu", lambda: m.probe("menu")[0] == 0)
        check(m.probe("menu-key", key)[0] == 0, "key %s in the menu" % key)
        m.wait_for("tray menu closed", lambda: m.probe("menu")[0] != 0)

    # The menu's Buzzer Off reaches the service (command 3).
    m.click_icon(3)
    m.wait_for("tray menu", lambda: m.probe("menu")[0] == 0)
    m.shot("tray-menu-" + m.tag)
    check(m.probe("menu-key", "b")[0] == 0, "key b in the menu")
    m.wait_for("buzzer off request", lambda: any(r.startswith("3 ") for r in service.requests()))
    # Status... shows the window.
    menu_choice("s")
    m.wait_for("status window shown by the menu", lambda: m.probe("main")[0] == 0)
    m.click_close_box()
    m.wait_for("status window hidden again", lambda: m.probe("main")[0] != 0)
    # About...: the dialog; a click on the icon then brings it forward with a beep.
    menu_choice("a")
    m.wait_for("About dialog", lambda: m.probe("about")[0] == 0)
    before = beeps()
    m.click_icon(1)
    m.wait_for("beep with the About dialog open", lambda: beeps() == before + 1)
    check(m.foreground() == "about", "the About dialog in front: %s" % m.foreground())
    check(m.probe("about-ok")[0] == 0, "OK in the About dialog")
    m.wait_for("About dialog closed", lambda: m.probe("about")[0] != 0)

    # The shell restarts and has lost the icon: "TaskbarCreated" brings it
    # back with the current picture.
    check(m.probe("delete-icon")[0] == 0, "removing the icon as the shell")
    m.wait_for("icon gone", lambda: m.tray_colours() == (False, False))
    check(m.probe("taskbar-created")[0] == 0, "posting TaskbarCreated")
    m.wait_for("icon back", lambda: m.tray_colours()[0])
    check(m.icon_state() == "normal", "the normal picture after TaskbarCreated")
    m.shot("tray-icon-readded-" + m.tag)

    # A disk fails: the error dialog, and no second vanished-enclosure box.
    service.set_entries(["0x%d%d %s 0 0" % (1 if d == 1 else 0, d, "0x01" if d == 1 else "0")
                         for d in (0, 1, 2, 4, 5, 6, 7, 8, 9)])
    m.wait_for("error dialog", m.error_text)
    check(m.box() is None, "the vanished-enclosure box comes once per run")
    # Another program in front; a second start brings the error dialog, the
    # last active pop-up, forward.
    notepad = m.spawn(["notepad"])
    m.wait_for("another program in front", lambda: m.foreground() == "other")
    second = m.run([m.exe("navlix-u.exe")], timeout=120)
    check(second.returncode == 0, "second copy exit code %d" % second.returncode)
    m.wait_for("error dialog in front after a second start", lambda: m.foreground() == "error")
    m.shot("second-start-error-dialog-" + m.tag)
    notepad.kill()

    # Exit from the menu ends the program.
    service.set_entries(["0x0%d 0 0 0" % d for d in (0, 1, 2, 4, 5, 6, 7, 8, 9)])
    m.wait_for("error dialog closed", lambda: m.error_text() is None)
    m.click_close_box()
    m.wait_for("status window hidden before exit", lambda: m.probe("main")[0] != 0)
    menu_choice("x")
    end = time.time() + DEADLINE
    while tray.poll() is None and time.time() < end:
        time.sleep(0.2)
    check(tray.poll() == 0, "Exit ends the program with 0: %r" % tray.poll())


def scenario_alarm(m, args):
    """What the operator hears: the alarm and its end, one beep per change of
    a lasting link failure, and a window that stays alive while the service
    takes a request and never answers."""
    service = make_service(m, args)
    tray = start_tray(m, service, traced=True)
    m.wait_for("tray icon", lambda: m.tray_colours()[0])
    beeps = lambda: len(m.calls("user32.MessageBeep"))
    forward = lambda: len(m.calls("user32.SetForegroundWindow"))

    # A disk fails: the error dialog with its alarm, four tones a second.
    service.set_disk_failed()
    m.wait_for("error dialog", m.error_text)
    m.wait_for("two groups of alarm tones", lambda: len(m.tones()) >= 8)
    check(m.tones()[:8] == ALARM_TONES * 2, "alarm tones: %r" % m.tones()[:8])

    # The disk is replaced but Active Repair ended with an error, which does
    # not sound the alarm: the open dialog is updated with one beep, and the
    # tones stop.
    before = beeps()
    service.set_entries(["0x01 0 0x01 0"])
    m.wait_for("dialog updated", lambda: ACTRPR_ERROR_LINE in (m.error_text() or ""))
    tones = len(m.tones())
    time.sleep(4)
    check(len(m.tones()) == tones, "alarm tones after the update: %d more" % (len(m.tones()) - tones))
    check(beeps() == before + 1, "one beep for the update, got %d" % (beeps() - before))

    # Every answer comes a byte short: one error, one beep, the dialog comes
    # forward once; the polls that follow change nothing.
    before, front = beeps(), forward()
    service.set_extra(["short 1"])
    m.wait_for("receive error in the dialog", lambda: RECEIVE_TEXT in (m.error_text() or ""))
    check("Error(13)" in m.error_text(), "error 13 for a short answer: %r" % m.error_text())
    m.shot("error-dialog-short-answer-" + m.tag)
    served = len(service.requests())
    m.wait_for("three more polls", lambda: len(service.requests()) >= served + 3)
    time.sleep(1)
    check(beeps() == before + 1, "one beep for a lasting failure, got %d" % (beeps() - before))
    check(forward() == front + 1, "the dialog came forward %d times" % (forward() - front))
    service.set_extra([])
    m.wait_for("the dialog back at the Active Repair error",
               lambda: RECEIVE_TEXT not in (m.error_text() or RECEIVE_TEXT))
    service.set_normal()
    m.wait_for("dialog closed", lambda: m.error_text() is None)

    # The service takes the request and never answers. Meanwhile the status
    # window can be hidden and shown again, and it draws.
    service.set_extra(["hang"])
    m.wait_for("a request left hanging", lambda: "hang" in service.requests())
    check(m.probe("syscommand", "0xF060")[0] == 0, "close box")  # SC_CLOSE
    m.wait_for("status window hidden", lambda: m.probe("main")[0] != 0)
    check(m.probe("command", "134")[0] == 0, "Status... command")
    m.wait_for("status window shown while the service hangs", lambda: m.probe("main")[0] == 0)
    check(m.probe("responsive")[0] == 0, "the window answers while the service hangs")
    m.shot("status-window-service-hangs-" + m.tag)
    # The link gives up on the answer: the receive error with ERROR_TIMEOUT.
    text = m.wait_for("time-out in the error dialog",
                      lambda: (lambda t: t if t and "Error(1460)" in t else None)(m.error_text()))
    check(RECEIVE_TEXT in text, "the receive error reports the time-out: %r" % text)
    m.shot("error-dialog-time-out-" + m.tag)
    check(m.probe("responsive")[0] == 0, "the window answers after the time-out")
    service.set_extra([])
    m.wait_for("dialog closed when the service answers again", lambda: m.error_text() is None)
    check(tray.poll() is None, "the tray program ended")


def scenario_startfail(m, args):
    """A main window that cannot be created (its tray menu is missing): the
    failure boxes stay until answered and name the error of the failed step."""
    folder = tempfile.mkdtemp(prefix="tray-e2e-")
    try:
        broken = os.path.join(folder, "navlix-u.exe")
        rc, _ = m.probe("strip", winpath(m.exe("navlix-u.exe")), winpath(broken))
        check(rc == 0, "copy without the tray menu")
        tray = m.spawn([broken])
        first = m.wait_for("LoadMenu() box", m.box)
        check("LoadMenu()" in first[1], "the LoadMenu() box first: %r" % (first,))
        error = re.search(r"Error\((\d+)\)", first[1])
        check(error is not None and error.group(1) != "0", "LoadMenu() names its error: %r" % (first,))
        m.probe("answer", "1")
        second = m.wait_for("theWnd.Create() box", lambda: (lambda b: b if b and "theWnd.Create()" in b[1] else None)(
            m.box()))
        m.shot("start-failure-box-" + m.tag)
        check("Error(%s)" % error.group(1) in second[1], "the creation box names error %s: %r"
              % (error.group(1), second))
        # It waits for the operator.
        time.sleep(5)
        check(m.box() == second, "the box closed by itself")
        check(tray.poll() is None, "the program ended with its box open")
        m.probe("answer", "1")
        end = time.time() + DEADLINE
        while tray.poll() is None and time.time() < end:
            time.sleep(0.2)
        check(tray.poll() is not None, "the program ends once the box is answered")
    finally:
        shutil.rmtree(folder, ignore_errors=True)


ASK_START = "Do you execute Active Repair?"
ASK_STOP = "Do you stop Active Repair?"
RUNNING = "Active Repair is running now."
STOPPED = "Active Repair was stoped already."


def scenario_repair(m, args):
    """The Active Repair buttons against the real service: the simulated
    enclosure's Active Repair runs, then is idle again."""
    service = make_service(m, args)
    start_tray(m, service)
    m.wait_for("tray icon", lambda: m.tray_colours()[0])
    check(m.probe("command", "134")[0] == 0, "Status... command")
    m.wait_for("status window shown", lambda: m.probe("main")[0] == 0)

    def press(button):
        m.wait_for("buttons enabled", lambda: m.probe("enabled", str(button))[0] == 0)
        check(m.probe("click", str(button))[0] == 0, "pressing %d" % button)
        return m.wait_for("box of button %d" % button, m.box)

    def until(button, wanted, asked, shot):
        """Presses the button until its box says wanted; declines the question
        meanwhile, while the service has not yet reported the change."""
        end = time.time() + DEADLINE
        while time.time() < end:
            caption, text = press(button)
            if text == wanted:
                check(caption == "Information", "caption of %r: %r" % (text, caption))
                m.shot(shot + "-" + m.tag)
                m.probe("answer", "1")
                m.wait_for("box closed", lambda: m.box() is None)
                return
            check(text == asked, "unexpected box %r" % text)
            m.probe("answer", "7")  # No
            m.wait_for("box closed", lambda: m.box() is None)
            time.sleep(1)
        raise Failure("the box never said %r" % wanted)

    # Idle: Stop is refused; Start asks, and Yes locks the buttons.
    until(1020, STOPPED, ASK_STOP, "repair-stopped")
    caption, text = press(1010)
    check((caption, text) == ("Confirmation", ASK_START), "start question: %r" % ((caption, text),))
    m.shot("repair-ask-start-" + m.tag)
    # Yes, and the buttons looked at by the same probe, inside their lock-out.
    rc, out = m.probe("answer-enabled", "6", "-1", "-1003", "-1010", "-1020", "1009")  # Yes
    enabled = dict(line.split() for line in out.splitlines() if len(line.split()) == 2)
    check(rc == 0, "answering Yes: probe exit code %d" % rc)
    check(all(enabled.get(b) == "0" for b in ("1", "1003", "1010", "1020")),
          "the four request buttons are locked after Yes: %r" % out)
    check(enabled.get("1009") == "1", "Setting... stays enabled: %r" % out)
    m.wait_for("box closed", lambda: m.box() is None)
    # Running: Start is refused now. Stop asks; after Yes it is idle again.
    until(1010, RUNNING, ASK_START, "repair-running")
    caption, text = press(1020)
    check((caption, text) == ("Confirmation", ASK_STOP), "stop question: %r" % ((caption, text),))
    m.probe("answer", "6")
    m.wait_for("box closed", lambda: m.box() is None)
    until(1020, STOPPED, ASK_STOP, "repair-idle-again")


def encoded(text):
    """"ACCOUNT" and "PASS" as they are stored: each byte b as (157 b + 60) mod 256 in hex."""
    return "".join("%02x" % ((157 * b + 60) & 0xFF) for b in text.encode("latin-1"))


SETTINGS_TEXTS = {
    "en": {"range": "The range of monitor interval is from 3 to 1000 second.", "caption": "Input Error",
           "on": "Enable Mail Notification", "off": "Disable Mail Notification", "none": "NON",
           "interval": "Interval: %d sec."},
    "ja": {"range": "監視間隔は 3 秒から 1000 秒の範囲で設定してください。", "caption": "入力エラー",
           "on": "メール通知する", "off": "メール通知しない", "none": "なし", "interval": "監視間隔: %d 秒"},
}


def scenario_settings(m, args):
    """The settings dialog against the real service: the pages and the mail
    settings dialog filled through their controls, one settings request on
    OK, its values in the registry (the stored POP3 password kept), none on
    Cancel."""
    t = SETTINGS_TEXTS[args.lang]
    password = "Pop-Secret9"
    values = [("SmtpSrv", "REG_SZ", "smtp.kovan.test"), ("Pop3Srv", "REG_SZ", "pop.kovan.test"),
              ("ToAddr", "REG_SZ", ""), ("FromAddr", "REG_SZ", "raid@kovan.test"),
              ("Port", "REG_DWORD", 110), ("SmtpPort", "REG_DWORD", 25), ("Timeout", "REG_DWORD", 300),
              ("PopBeforeSmtp", "REG_DWORD", 1), ("MailEnable", "REG_DWORD", 0),
              ("ACCOUNT", "REG_SZ", encoded("operator")), ("PASS", "REG_SZ", encoded(password)),
              ("ActRprSchedOnOff", "REG_DWORD", 0), ("ActRprHh", "REG_DWORD", 24), ("ActRprMm", "REG_DWORD", 15)]
    values += [(d, "REG_DWORD", 1 if d == "ActRprMon" else 0)
               for d in ("ActRprSun", "ActRprMon", "ActRprTue", "ActRprWed", "ActRprThu", "ActRprFri", "ActRprSat")]
    service = make_service(m, args)
    start_tray(m, service, values=values)
    m.wait_for("tray icon", lambda: m.tray_colours()[0])
    check(m.probe("command", "134")[0] == 0, "Status... command")
    m.wait_for("status window shown", lambda: m.probe("main")[0] == 0)

    def text(dialog, control):
        rc, out = m.probe("get", dialog, str(control))
        check(rc == 0, "no control %d in %s" % (control, dialog))
        return out

    def state(dialog, control):
        rc, out = m.probe("state", dialog, str(control))
        check(rc == 0, "no control %d in %s" % (control, dialog))
        return [int(v) for v in out.split()]  # check, enabled, visible

    def act(*what):
        check(m.probe(*what)[0] == 0, "probe %s" % " ".join(what))

    def open_settings():
        m.wait_for("Setting... enabled", lambda: m.probe("enabled", "1009")[0] == 0)
        act("click", "1009")
        m.wait_for("settings dialog", lambda: m.probe("dialog", "settings")[0] == 0)

    open_settings()
    # The interval page: the link's 3000 ms as 3 s.
    check(text("settings", 1010) == "3", "interval field %r" % text("settings", 1010))
    check(state("settings", 1010)[2] == 1 and state("settings", 1051)[2] == 0, "only the interval page shows")
    m.shot("settings-interval-" + m.tag)
    # Out of range: the box, and the dialog stays.
    act("set", "settings", "1010", "2")
    act("press", "settings", "1")
    caption, box = m.wait_for("interval box", m.box)
    check((caption, box) == (t["caption"], t["range"]), "interval box %r" % ((caption, box),))
    m.shot("settings-interval-box-" + m.tag)
    m.probe("answer", "1")
    m.wait_for("box closed", lambda: m.box() is None)
    # Not digits only: no box, the dialog stays.
    act("set", "settings", "1010", "12a")
    act("press", "settings", "1")
    time.sleep(2)
    check(m.box() is None and m.probe("dialog", "settings")[0] == 0, "12a keeps the dialog open without a box")
    act("set", "settings", "1010", "7")
    # Enter in the interval field (real keys) belongs to the page: the dialog
    # stays open with its page shown, and nothing is sent.
    before = m.reg_value(REG_KEY, "Interval")
    rc, out = m.probe("centre", "settings", "1010")
    check(rc == 0, "interval field position")
    x, y = out.split()
    m.xdo("mousemove", x, y, "click", 1)
    m.wait_for("interval field focused", lambda: m.probe("focused", "settings", "1010")[0] == 0)
    m.xdo("key", "Return")
    time.sleep(10)
    check(m.probe("dialog", "settings")[0] == 0, "Enter in the interval field closed the settings dialog")
    check(state("settings", 1010)[2] == 1, "the interval page hid itself on Enter")
    check(m.reg_value(REG_KEY, "Interval") == before, "Enter in the interval field sent the settings: Interval %r, was %r" %
          (m.reg_value(REG_KEY, "Interval"), before))
    check(text("settings", 1010) == "7", "interval field after Enter %r" % text("settings", 1010))
    # OK or Cancel reaching a page itself leaves the page shown and the dialog open.
    for command in ("1", "2"):
        act("parent-command", "settings", "1010", command)
        check(m.probe("responsive")[0] == 0, "tray program responsive")
        check(m.probe("dialog", "settings")[0] == 0 and state("settings", 1010)[2] == 1,
              "command %s to the interval page: dialog open %r, page shown %r" %
              (command, m.probe("dialog", "settings")[0] == 0, state("settings", 1010)))
    m.shot("settings-interval-after-enter-" + m.tag)

    # The mail page and the mail settings dialog.
    act("tab", "1")
    m.wait_for("mail page", lambda: state("settings", 1033)[2] == 1)
    check(text("settings", 1042) == t["off"] and text("settings", 1043) == t["none"],
          "mail page %r %r" % (text("settings", 1042), text("settings", 1043)))
    m.shot("settings-mail-" + m.tag)
    act("press", "settings", "1033")
    m.wait_for("mail settings dialog", lambda: m.probe("dialog", "mail")[0] == 0)
    check(state("mail", 1001)[1] == 0, "mail off: the SMTP server field is disabled")
    act("press", "mail", "1041")
    m.wait_for("mail fields enabled", lambda: state("mail", 1001)[1] == 1 and state("mail", 1036)[1] == 1)
    act("set", "mail", "1001", "smtp2.kovan.test")
    act("set", "mail", "1042", "025")
    act("set", "mail", "1039", "ops@kovan.test")
    m.shot("mail-dialog-" + m.tag)
    act("press", "mail", "1")
    m.wait_for("mail settings dialog closed", lambda: m.probe("dialog", "mail")[0] != 0)
    check(text("settings", 1042) == t["on"] and text("settings", 1043) == "ops@kovan.test",
          "mail page after OK %r %r" % (text("settings", 1042), text("settings", 1043)))
    m.shot("settings-mail-on-" + m.tag)
    # Mail turned off, then Cancel: the copy is as before (OK below sends mail on).
    act("press", "settings", "1033")
    m.wait_for("mail settings dialog", lambda: m.probe("dialog", "mail")[0] == 0)
    act("press", "mail", "1041")
    m.wait_for("mail fields disabled", lambda: state("mail", 1001)[1] == 0)
    act("press", "mail", "2")
    m.wait_for("mail settings dialog closed", lambda: m.probe("dialog", "mail")[0] != 0)

    # The Active Repair page: a stored hour of 24 is out of range, and the
    # service reads it as the last hour, 23 (with a warning event); minute 15
    # selects "10". (The page's own rule for an hour it cannot show is a
    # unit test of the settings pages.)
    act("tab", "2")
    m.wait_for("schedule page", lambda: state("settings", 1051)[2] == 1)
    check(text("settings", 1060) == "23" and text("settings", 1061) == "10",
          "hour %r minute %r" % (text("settings", 1060), text("settings", 1061)))
    check(state("settings", 1018)[:2] == [1, 0], "Monday ticked, disabled while Active Repair is off")
    act("press", "settings", "1051")
    m.wait_for("weekdays enabled", lambda: state("settings", 1018)[1] == 1)
    act("press", "settings", "1019")  # Tuesday
    act("pick", "settings", "1060", "5")
    act("pick", "settings", "1061", "3")
    m.shot("settings-schedule-" + m.tag)

    # The temperature page.
    act("tab", "3")
    m.wait_for("temperature page", lambda: state("settings", 1068)[2] == 1)
    act("press", "settings", "1068")
    m.wait_for("box ticked", lambda: state("settings", 1068)[0] == 1)
    m.shot("settings-shutdown-" + m.tag)

    act("press", "settings", "1")
    m.wait_for("settings dialog closed", lambda: m.probe("dialog", "settings")[0] != 0)
    wanted = {"Interval": 7000, "MailEnable": 1, "SmtpSrv": "smtp2.kovan.test", "SmtpPort": 25,
              "ToAddr": "ops@kovan.test", "FromAddr": "raid@kovan.test", "PopBeforeSmtp": 1,
              "ACCOUNT": encoded("operator"), "PASS": encoded(password), "ActRprSchedOnOff": 1, "ActRprMon": 1,
              "ActRprTue": 1, "ActRprWed": 0, "ActRprHh": 5, "ActRprMm": 30, "TempShtDwn": 1}

    def stored():
        return {name: m.reg_value(REG_KEY, name) for name in wanted}
    try:
        m.wait_for("settings stored", lambda: stored() == wanted, deadline=60)
    except Failure:
        raise Failure("settings stored: %r, interval line %r" % (
            {k: v for k, v in stored().items() if v != wanted[k]}, text("main", 1027)))
    m.wait_for("interval line", lambda: text("main", 1027) == t["interval"] % 7)
    # Exactly one request: a value changed behind the service's back stays.
    m.reg_add(REG_KEY, "ActRprHh", "REG_DWORD", 9)
    time.sleep(12)
    check(m.reg_value(REG_KEY, "ActRprHh") == 9, "a second settings request rewrote the schedule")

    # Cancel after changes sends nothing; the next opening shows the link's values.
    open_settings()
    check(text("settings", 1010) == "7", "interval reloaded %r" % text("settings", 1010))
    act("set", "settings", "1010", "9")
    act("tab", "3")
    m.wait_for("temperature page", lambda: state("settings", 1068)[2] == 1)
    act("press", "settings", "1068")
    act("press", "settings", "2")
    m.wait_for("settings dialog closed", lambda: m.probe("dialog", "settings")[0] != 0)
    time.sleep(12)
    check(m.reg_value(REG_KEY, "Interval") == 7000 and m.reg_value(REG_KEY, "TempShtDwn") == 1 and
          m.reg_value(REG_KEY, "ActRprHh") == 9, "Cancel sent a settings request")
    open_settings()
    check(text("settings", 1010) == "7", "interval after Cancel %r" % text("settings", 1010))
    act("press", "settings", "2")
    m.wait_for("settings dialog closed", lambda: m.probe("dialog", "settings")[0] != 0)
    for name in [v[0] for v in values] + ["TempShtDwn"]:
        m.run(["reg", "delete", REG_KEY, "/v", name, "/f"])


def scenario_squat(m, args):
    """Another program takes the pipe's name while the service is stopped:
    the tray and the companion's check say the service is not running and
    send that program nothing; its "all normal" is never shown."""
    service = make_service(m, args)
    start_tray(m, service)
    m.wait_for("tray icon", lambda: m.tray_colours()[0])
    check(m.icon_state() == "normal", "normal icon expected")
    service.set_down(True)
    squatter = FakeService(m)
    squatter.set_normal()
    squatter.start()
    try:
        text = m.wait_for("the refusal in the dialog", lambda: refusal(m.error_text()))
        print("the tray says: %r" % text)
        m.shot("error-dialog-pipe-squatted-" + m.tag)
        r = m.run([m.exe("navlixctl.exe"), "check"], timeout=120)
        out = r.stdout.decode("latin-1")
        print("navlixctl check: %d %s" % (r.returncode, out.strip()))
        check(r.returncode == 3, "check UNKNOWN expected, got %d: %r" % (r.returncode, out))
        check("not running" in out or "holds the service's pipe" in out, "check names the refusal: %r" % out)
        # The tray polls on; whatever the other program answers is never taken.
        for _ in range(3):
            m.wait_for("another poll", lambda: m.error_text() is not None)
            check(refusal(m.error_text()) is not None, "the dialog stays: %r" % m.error_text())
            check(m.icon_state() == "error", "no normal icon while the pipe is squatted")
            time.sleep(2)
        check(squatter.requests() == [], "nothing written to the other program: %r" % squatter.requests())
    finally:
        # The other program lets the name go; the service comes back.
        squatter.set_down(True)
    time.sleep(2)
    service.set_down(False)
    m.wait_for("error dialog closed once the service runs", lambda: m.error_text() is None)
    m.wait_for("normal icon after the service's return", lambda: m.icon_state() == "normal")
    squatter.close()


def scenario_pace(m, args):
    """A local client sets the interval to 1000000 ms for a few seconds and
    back: the tray still shows a disk failure within its longest wait."""
    service = make_service(m, args)
    start_tray(m, service)
    m.wait_for("tray icon", lambda: m.tray_colours()[0])
    setter = m.exe("test/tray_e2e_setting_client.exe")
    r = m.run([setter, "1000000"], timeout=120)
    check(r.returncode == 0 and r.stdout.decode().strip() == "1000000", "interval set: %r" % r.stdout)
    # Long enough for the tray's next polls to take the huge Next.
    time.sleep(8)
    r = m.run([setter, "3000"], timeout=120)
    check(r.returncode == 0 and r.stdout.decode().strip() == "3000", "interval back: %r" % r.stdout)
    start = time.monotonic()
    service.set_disk_failed()
    text = m.wait_for("error dialog", m.error_text, deadline=300)
    took = time.monotonic() - start
    print("disk failure shown after %.1f s (longest wait 60 s, interval 3 s)" % took)
    check(HDD1_LINE in text, "the disk's line expected, got %r" % text)
    # Within the longest wait and one interval, with room for Wine's pace.
    check(took < 60 + 3 + 20, "the tray slept past its longest wait: %.1f s" % took)
    m.shot("error-dialog-after-huge-interval-" + m.tag)


def scenario_clients(m, args):
    """The tray, the companion and the watcher against a service that sends a
    short answer and one that hangs: each gives up with the same error."""
    service = make_service(m, args)
    start_tray(m, service)
    m.wait_for("tray icon", lambda: m.tray_colours()[0])
    for extra, error, step in ((["short 1"], 13, "short exchange"), (["hang"], 1460, "timed out")):
        service.set_extra(extra)
        m.wait_for("tray's receive error %d" % error,
                   lambda: (lambda t: t if t and "Error(%d)" % error in t else None)(m.error_text()))
        check(RECEIVE_TEXT in m.error_text(), "the receive error: %r" % m.error_text())
        start = time.monotonic()
        r = m.run([m.exe("navlixctl.exe"), "check"], timeout=120)
        took = time.monotonic() - start
        out = r.stdout.decode("latin-1").strip()
        print("navlixctl check against %s: exit %d after %.1f s: %s" % (extra[0], r.returncode, took, out))
        check(r.returncode == 3, "UNKNOWN expected, got %d" % r.returncode)
        check(step in out and "(error %d)" % error in out, "the companion's error: %r" % out)
        start = time.monotonic()
        w = m.run([m.exe("kovan-watch.exe"), "--seconds", "12"], timeout=120)
        watch = w.stdout.decode("latin-1")
        print("kovan-watch against %s after %.1f s: %s" % (extra[0], time.monotonic() - start, watch.strip()))
        check("failed with error %d" % error in watch, "the watcher's error: %r" % watch)
    service.set_extra([])
    m.wait_for("error dialog closed", lambda: m.error_text() is None)


SCENARIOS = {"settings": scenario_settings, "monitoring": scenario_monitoring, "instances": scenario_instances, "about": scenario_about,
             "tray": scenario_tray, "alarm": scenario_alarm, "startfail": scenario_startfail,
             "repair": scenario_repair, "squat": scenario_squat, "pace": scenario_pace,
             "clients": scenario_clients}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("scenario", choices=sorted(SCENARIOS))
    ap.add_argument("--bin", required=True)
    ap.add_argument("--prefix", required=True)
    ap.add_argument("--artifacts", required=True)
    ap.add_argument("--lang", choices=["en", "ja"], default="en")
    ap.add_argument("--service", choices=["fake", "real"], default="fake")
    args = ap.parse_args()
    for tool in ("wine", "wineserver", "Xvfb", "import", "xdotool"):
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
