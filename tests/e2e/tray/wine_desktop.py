"""What the tray program's end-to-end drivers (tray_e2e.py, status_e2e.py)
share: a Wine prefix of their own whose programs all run on one virtual
desktop (1024x768, with a taskbar and its notification area) on a private
Xvfb, the wine commands run in it, screenshots of that desktop and polling
with a generous deadline.
"""
import os
import re
import signal
import subprocess
import time

DEADLINE = 120.0
REG_KEY = r"HKLM\SOFTWARE\TORVENIX DEVICE, INC.\NAVLIX\NAVLIX MON"

TOOLS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "tools")
# Starts a private Xvfb on a display the server picks itself; prints "DISPLAY PID".
START_XVFB = os.path.join(TOOLS, "start-xvfb")


class Failure(Exception):
    pass


def check(cond, message):
    if not cond:
        raise Failure(message)


def winpath(path):
    """The Wine path (drive Z:) of a path of this machine."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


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


def geometry(rect):
    """ImageMagick's geometry of the rectangle (x, y, w, h): WxH+X+Y."""
    x, y, w, h = rect
    return "%dx%d+%d+%d" % (w, h, x, y)


class WineDesktop:
    """One Wine prefix with a virtual desktop on a private Xvfb. The wine
    commands' error output goes to the log named log_name in the artifacts
    folder."""

    def __init__(self, prefix, artifacts, lang, log_name):
        self.lang = lang
        self.prefix = os.path.abspath(prefix)
        self.artifacts = os.path.abspath(artifacts)
        os.makedirs(self.artifacts, exist_ok=True)
        os.makedirs(self.prefix, exist_ok=True)
        self.env = dict(os.environ)
        self.env.update(WINEPREFIX=self.prefix, WINEDLLOVERRIDES="mscoree,mshtml=", WINEDEBUG="-all",
                        WINEARCH="win64", LC_ALL="ja_JP.UTF-8" if lang == "ja" else "C.UTF-8")
        # The code page of the programs' output (what a probe prints).
        self.encoding = "cp932" if lang == "ja" else "cp1252"
        self.xvfb = None
        # A wineserver the driver started itself, ended after the prefix's.
        self.server = None
        self.procs = []
        self.log = open(os.path.join(self.artifacts, log_name), "w")

    # --- set-up and teardown
    def start_desktop(self):
        """Starts the Xvfb, makes the prefix if there is none, completes its
        fonts and puts every program on the virtual desktop "Default"."""
        started = subprocess.run([START_XVFB], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=60)
        if started.returncode == 0 and started.stdout.split():
            display, pid = started.stdout.decode().split()
            self.env["DISPLAY"] = display
            self.xvfb = int(pid)
        if "DISPLAY" not in self.env or self.xvfb is None:
            raise Failure("no Xvfb display")
        self.wineserver("-k")
        if not os.path.exists(os.path.join(self.prefix, "system.reg")):
            subprocess.run(["wineboot", "-i"], env=self.env, stdout=self.log, stderr=self.log, timeout=300)
        subprocess.run([os.path.join(TOOLS, "wine-prefix-setup"), self.prefix], check=True, timeout=300)
        self.reg_add(r"HKCU\Software\Wine\Explorer", "Desktop", "REG_SZ", "Default")
        self.reg_add(r"HKCU\Software\Wine\Explorer\Desktops", "Default", "REG_SZ", "1024x768")

    def stop(self):
        for p in self.procs:
            if p.poll() is None:
                p.kill()
        self.wineserver("-k")
        if self.server is not None:
            self.server.kill()
            self.server.wait()
        if self.xvfb is not None:
            stop_xvfb(self.xvfb)
        self.log.close()

    # --- commands in the prefix
    def wineserver(self, flag):
        subprocess.run(["wineserver", flag], env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       timeout=120)

    def run(self, cmd, timeout=120, check=False):
        """Runs a Windows command to its end; its output is in stdout."""
        r = subprocess.run(["wine"] + cmd, env=self.env, stdout=subprocess.PIPE, stderr=self.log, timeout=timeout)
        if check and r.returncode != 0:
            raise Failure("%s failed: %d" % (cmd, r.returncode))
        return r

    def spawn(self, cmd):
        """Starts a Windows program; stop() ends it if it still runs."""
        p = subprocess.Popen(["wine"] + cmd, env=self.env, stdout=self.log, stderr=self.log,
                             stdin=subprocess.DEVNULL)
        self.procs.append(p)
        return p

    def reg_add(self, key, name, kind, data):
        self.run(["reg", "add", key, "/v", name, "/t", kind, "/d", str(data), "/f"], check=True)

    # --- the screen
    def screen(self, crop=None):
        """The desktop's pixels as RGB bytes, of the rectangle crop (x, y, w, h)
        or of the whole screen."""
        png = subprocess.run(["import", "-display", self.env["DISPLAY"], "-window", "root", "png:-"],
                             stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=60).stdout
        cmd = ["convert", "png:-"]
        if crop is not None:
            cmd += ["-crop", geometry(crop), "+repage"]
        return subprocess.run(cmd + ["rgb:-"], input=png, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                              timeout=60).stdout

    def picture(self, name, crop=None):
        """Saves a picture of the desktop (or of the rectangle crop) as name.png
        in the artifacts folder."""
        path = os.path.join(self.artifacts, "%s.png" % name)
        cmd = ["import", "-display", self.env["DISPLAY"], "-window", "root"]
        if crop is not None:
            cmd += ["-crop", geometry(crop)]
        subprocess.run(cmd + [path], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)
        return path

    def shot(self, name):
        return self.picture(name)

    def failed_shot(self, what):
        """The picture taken when a wait times out."""
        self.shot("failed-%s" % what.replace(" ", "-"))

    def wait_for(self, what, pred, deadline=DEADLINE):
        """Polls pred until it gives a true value, which it returns; on time-out
        takes a picture and fails."""
        end = time.monotonic() + deadline
        while time.monotonic() < end:
            value = pred()
            if value:
                return value
            time.sleep(0.2)
        self.failed_shot(what)
        raise Failure("timed out waiting for: " + what)


def safe_name(what):
    """A text as a file name's part: runs of other characters as one '-'."""
    return re.sub(r"\W+", "-", what)
