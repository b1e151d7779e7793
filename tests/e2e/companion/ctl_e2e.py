#!/usr/bin/env python3
"""End-to-end tests of navlixctl.exe / pelkarctl.exe under Wine, against the
real service of the edition on the enclosure simulator, in a Wine prefix of
their own.

    ctl_e2e.py CASE --edition navlix|pelkar --bin DIR --prefix DIR --work DIR

Cases:
    check     the plugin's exit codes and status lines on a normal
              enclosure, a rebuild, a failed disk, a case temperature fault
              and a stopped service; its performance data by the plugin
              guidelines' grammar; status --json through a JSON parser
    metrics   the textfile through prometheus_client's parser and through
              promtool's linter, its bytes, and a reader polling while
              --every rewrites it
    testmail  (manager edition) the test mail through the real SMTP server,
              POP before SMTP through the real POP3 server, and a refused
              recipient, with the mail peers started for this case
    testmail-tls  (manager edition) the test mail through real submission
              servers that require STARTTLS or TLS from connect and AUTH,
              through Windows' Schannel: the TLS version and the mechanism
              reported, the password never shown, a wrong one named
    prometheus  the shipped alerting rules in a real Prometheus scraping a
              real node exporter's textfile collector on the file that
              metrics --every rewrites: a failed disk fires the failed-disk
              alert, the healed enclosure resolves it (the times printed);
              every query of the dashboard accepted by that Prometheus
    manual-587  (manager edition) the README's port-587 example followed
              literally on a fresh install, against the STARTTLS
              submission server: the test mail reaches every recipient

Every wait polls for its condition with a generous deadline.
"""
import argparse
import json
import os
import re
import shutil
import socket
import subprocess
import sys
import time
import urllib.parse
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.normpath(os.path.join(HERE, "..", "..", ".."))
WINE_RUN = os.path.join(TOP, "tools", "wine-run")
PEERS = os.path.join(TOP, "tests", "mail_peers", "peers.py")
TLS_PEERS = os.path.join(TOP, "tests", "mail_peers", "tls_peers.py")
DEADLINE = 120.0

EDITIONS = {
    "navlix": {"service": "NAVLIX MANAGER SERVICE", "exe": "navlix-s.exe", "ctl": "navlixctl.exe",
               "key": r"HKLM\SOFTWARE\TORVENIX DEVICE, INC.\NAVLIX\NAVLIX MON"},
    "pelkar": {"service": "PELKAR MONITOR SERVICE", "exe": "pelkar-s.exe", "ctl": "pelkarctl.exe",
               "key": r"HKLM\SOFTWARE\TORVENIX DEVICE,INC.\PELKAR\PELKAR MON"},
}

NORMAL = "drive 0 disk\ndrive 1 enclosure\ndrive 3 enclosure\n"
REBUILD = ("drive 0 disk\ndrive 1 enclosure\n  status rebuilding\n  progress 50%\n"
           "  hdd 2 connected mirror rebuilding\ndrive 3 enclosure\n")
FAILED = ("drive 0 disk\ndrive 1 enclosure\n  status degrading\n  hdd 2 connected mirror error\n"
          "drive 3 enclosure\n")
CASE_TEMP = "drive 0 disk\ndrive 1 enclosure\n  bay 1 temp-error temp 68\ndrive 3 enclosure\n"
# Two enclosures with different figures for the metrics.
METRICS = ("drive 0 disk\ndrive 1 enclosure\n  status rebuilding\n  progress 64\n"
           "  hdd 2 connected mirror rebuilding\n  bay 2 temp 45 fan 150\n"
           "drive 3 enclosure\n  raid RAID0+1\n  hdd 3 connected main\n  hdd 4 connected mirror\n")

# The values of mail through a modern server.
SECURITY_VALUES = ["SmtpSecurity", "SmtpAuth", "SmtpUser", "SmtpPassword", "SmtpCertSha256"]

# label=value[UOM];[warn];[crit];[min];[max] (Monitoring Plugins guidelines).
PERF_ITEM = re.compile(r"^('[^'=]+'|[^ '=]+)=(-?[0-9]+(\.[0-9]+)?)(us|ms|s|%|B|KB|MB|TB|c)?"
                       r"(;(-?[0-9.]*)){0,4}$")


class Failure(Exception):
    pass


def check(cond, message):
    if not cond:
        raise Failure(message)


class Machine:
    def __init__(self, args):
        self.ed = EDITIONS[args.edition]
        self.edition = args.edition
        self.bin = os.path.abspath(args.bin)
        self.prefix = os.path.abspath(args.prefix)
        self.work = os.path.abspath(args.work)
        os.makedirs(self.work, exist_ok=True)
        self.env = dict(os.environ, WINEPREFIX=self.prefix, WINEDLLOVERRIDES="mscoree,mshtml=",
                        WINEDEBUG="-all", WINEARCH="win64")
        self.log = open(os.path.join(self.work, "wine.log"), "a")
        self.scenario = os.path.join(self.work, "scenario-%s.txt" % args.edition)

    def winpath(self, path):
        return "Z:" + path.replace("/", "\\")

    def run(self, argv, timeout=300):
        return subprocess.run([WINE_RUN, "--prefix", self.prefix] + argv, env=self.env, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, stdin=subprocess.DEVNULL, timeout=timeout)

    def run_quiet(self, argv, timeout=300):
        # A command that may start the prefix's Wine server, whose processes
        # would keep a captured output open: its output goes to the log.
        return subprocess.run([WINE_RUN, "--prefix", self.prefix] + argv, env=self.env, stdout=self.log,
                              stderr=self.log, stdin=subprocess.DEVNULL, timeout=timeout)

    def start(self):
        self.run_quiet(["cmd", "/c", "exit"])  # makes the prefix once
        # One Wine server for the whole case: the services live as long.
        self.wineserver("-k")
        self.wineserver("-p")
        self.run_quiet(["cmd", "/c", "exit"])

    def wineserver(self, flag):
        # Not on our output: a persistent server would hold it open.
        subprocess.run(["wineserver", flag], env=self.env, stdin=subprocess.DEVNULL, stdout=self.log,
                       stderr=self.log, timeout=120)

    def stop(self):
        self.wineserver("-k")
        self.log.close()

    def reg(self, name, kind, data):
        r = self.run(["reg", "add", self.ed["key"], "/v", name, "/t", kind, "/d", str(data), "/f"])
        check(r.returncode == 0, "reg add %s: %d" % (name, r.returncode))

    def reg_delete(self, name):
        self.run(["reg", "delete", self.ed["key"], "/v", name, "/f"])

    def ctl(self, *args, timeout=120):
        r = self.run([os.path.join(self.bin, self.ed["ctl"])] + list(args), timeout=timeout)
        self.log.write("$ %s %s -> %d\n%s%s\n" % (self.ed["ctl"], " ".join(args), r.returncode,
                                                   r.stdout.decode("latin-1"), r.stderr.decode("latin-1")))
        self.log.flush()
        return r

    def state(self):
        out = self.run(["sc", "query", self.ed["service"]], timeout=60).stdout.decode("latin-1")
        for word in ("RUNNING", "STOPPED", "START_PENDING", "STOP_PENDING"):
            if word in out:
                return word
        return None

    def wait_for(self, what, pred, deadline=DEADLINE):
        end = time.monotonic() + deadline
        while time.monotonic() < end:
            v = pred()
            if v:
                return v
            time.sleep(0.5)
        raise Failure("timed out waiting for " + what)

    def write_scenario(self, text):
        with open(self.scenario + ".new", "w") as f:
            f.write(text)
        os.replace(self.scenario + ".new", self.scenario)

    def install(self, scenario, mail=None):
        self.remove()
        self.write_scenario(scenario)
        self.reg("Simulator", "REG_SZ", self.winpath(self.scenario))
        self.reg("Interval", "REG_DWORD", 3000)
        if self.edition == "navlix":
            self.reg("TempShtDwn", "REG_DWORD", 0)
            self.reg("MailEnable", "REG_DWORD", 0)
        r = self.run_quiet([os.path.join(self.bin, self.ed["exe"]), "-i"])
        check(r.returncode == 0, "%s -i: exit code %d" % (self.ed["exe"], r.returncode))
        self.wait_for("service running", lambda: self.state() == "RUNNING")

    def remove(self):
        if self.state() is not None:
            self.run_quiet([os.path.join(self.bin, self.ed["exe"]), "-u"])
            self.wait_for("service removed", lambda: self.state() is None)

    def net(self, verb):
        self.run_quiet(["net", verb, self.ed["service"]])
        want = "STOPPED" if verb == "stop" else "RUNNING"
        self.wait_for("service " + want, lambda: self.state() == want)


def perfdata_ok(line):
    if " | " not in line:
        return False
    for item in line.split(" | ", 1)[1].split(" "):
        if not PERF_ITEM.match(item):
            raise Failure("perfdata item breaks the grammar: %r" % item)
    return True


def case_check(m):
    m.install(NORMAL)
    cases = [
        (NORMAL, 0, "ENCLOSURES OK - 2 enclosures normal | "),
        (REBUILD, 1, "ENCLOSURES WARNING - PhysicalDrive1 rebuilding (50.00 %) | "),
        (FAILED, 2, "ENCLOSURES CRITICAL - PhysicalDrive1 HDD2 failed, degraded | "),
        (CASE_TEMP, 2, "ENCLOSURES CRITICAL - PhysicalDrive1 case fault in bay 1: temperature"),
    ]
    for scenario, code, start in cases:
        m.write_scenario(scenario)

        def seen():
            r = m.ctl("check")
            out = r.stdout.decode("ascii")
            return (r.returncode, out) if r.returncode == code and out.startswith(start) else None

        rc, out = m.wait_for("check %d %r" % (code, start), seen)
        lines = out.split("\n")
        check(len(lines) == 2 and lines[1] == "", "one status line and LF: %r" % out)
        check(perfdata_ok(lines[0]), "perfdata: %r" % out)
        check("drive1_bay1_temperature=" in lines[0] and "drive3_bay4_12v=" in lines[0], "bays: %r" % out)
        print("check exit %d: %s" % (rc, lines[0][:120]))
    # Thresholds over the bays' temperatures.
    m.write_scenario(NORMAL)
    m.wait_for("normal again", lambda: m.ctl("check").returncode == 0)
    r = m.ctl("check", "--warn-temp", "30", "--crit-temp", "60")
    out = r.stdout.decode("ascii")
    check(r.returncode == 1 and "bay 1 at 38 C" in out and "drive1_bay1_temperature=38;30;60;;" in out,
          "warn-temp: %d %r" % (r.returncode, out))

    # status --json and the table, with the records the service holds.
    m.write_scenario(REBUILD)
    m.wait_for("rebuild", lambda: m.ctl("check").returncode == 1)
    r = m.ctl("status", "--json")
    check(r.returncode == 0, "status --json exit %d" % r.returncode)
    doc = json.loads(r.stdout.decode("ascii"))
    check(doc["product"] == m.edition and doc["up"] is True and doc["service"] == m.ed["service"], str(doc)[:200])
    check(doc["interval_ms"] == 3000 and doc["record_change_id"] >= 1, "counters %r" % doc)
    encl = doc["enclosures"]
    check([e["drive"] for e in encl] == [1, 3], "drives %r" % [e["drive"] for e in encl])
    e1 = encl[0]
    check(e1["device"] == "PhysicalDrive1" and e1["model"] == "TORVNX  VORTEQ RAID HDD" and e1["firmware"] == "1.20",
          "identity %r" % e1)
    check(e1["array_status"] == "rebuilding" and e1["array_status_code"] == 2 and e1["raid_level"] == "RAID1",
          "array %r" % e1)
    check(e1["rebuild_progress_percent"] == 50.0 and e1["state"] == "WARNING", "rebuild %r" % e1)
    check([d["connected"] for d in e1["disks"]] == [True, True, False, False], "disks %r" % e1["disks"])
    check(e1["disks"][1]["rebuilding"] is True and e1["disks"][0]["main"] is True, "disk flags %r" % e1["disks"])
    bay = e1["bays"][0]
    check(bay["fan1_rpm"] == 3000 and bay["temperature_c"] == 38 and abs(bay["volts_12"] - 12.0) < 0.1
          and abs(bay["volts_5"] - 5.0) < 0.05, "bay %r" % bay)
    if m.edition == "navlix":
        check(e1["active_repair"] == "idle" and "fan2_rpm" not in bay, "manager fields %r" % e1)
    else:
        check("active_repair" not in e1 and bay["fan2_rpm"] == 3000, "monitor fields %r" % e1)
    table = m.ctl("status").stdout.decode("ascii")
    check("PhysicalDrive1  TORVNX  VORTEQ RAID HDD  firmware 1.20" in table and "rebuild 50.00 %" in table,
          "table: %s" % table)
    print(table)

    # The service stopped: UNKNOWN, and the JSON says so.
    m.net("stop")
    r = m.ctl("check")
    out = r.stdout.decode("ascii")
    check(r.returncode == 3 and out.startswith("ENCLOSURES UNKNOWN - no service: "), "stopped: %d %r" % (r.returncode, out))
    print("check exit 3: " + out.strip())
    doc = json.loads(m.ctl("status", "--json").stdout.decode("ascii"))
    check(doc["up"] is False and doc["error"]["code"] == 2, "stopped json %r" % doc)
    r = m.ctl("check", "--timeout", "2")
    check(r.returncode == 3, "timeout option")
    m.remove()


def parse_metrics(text):
    from prometheus_client.parser import text_string_to_metric_families
    samples = {}
    for family in text_string_to_metric_families(text):
        for s in family.samples:
            key = (s.name, tuple(sorted(s.labels.items())))
            if key in samples:
                raise Failure("duplicate series %r" % (key,))
            samples[key] = s.value
    return samples


def check_bytes(data):
    check(not data.startswith(b"\xef\xbb\xbf"), "BOM")
    check(b"\r" not in data, "CR in the file")
    check(data.endswith(b"\n"), "no final newline")
    data.decode("ascii")


def promtool_check(data, what):
    """Prometheus' own linter on the text: it must accept every name and
    line without a word (exit 0, nothing printed)."""
    promtool = shutil.which("promtool")
    check(promtool is not None, "promtool is missing (scripts/deps.sh installs the package prometheus)")
    r = subprocess.run([promtool, "check", "metrics"], input=data, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                       timeout=60)
    said = (r.stdout + r.stderr).decode("utf-8", "replace").strip()
    check(r.returncode == 0 and not said, "promtool check metrics on %s: exit %d: %s" % (what, r.returncode, said))


def case_metrics(m):
    p = m.edition
    folder = os.path.join(m.work, "textfile-" + p)
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    prom = os.path.join(folder, p + ".prom")
    m.install(METRICS)
    m.wait_for("rebuild seen", lambda: m.ctl("check").returncode == 1)
    r = m.ctl("metrics", "--textfile", m.winpath(folder))
    check(r.returncode == 0, "metrics exit %d %r" % (r.returncode, r.stderr))
    data = open(prom, "rb").read()
    check_bytes(data)
    promtool_check(data, "the textfile")
    s = parse_metrics(data.decode("ascii"))
    d1 = ("drive", "PhysicalDrive1")
    d3 = ("drive", "PhysicalDrive3")

    def v(name, *labels):
        key = (p + "_" + name, tuple(sorted(labels)))
        check(key in s, "missing %r" % (key,))
        return s[key]

    check(v("up") == 1 and v("enclosures") == 2 and v("monitor_interval_seconds") == 3, "service gauges")
    check(v("record_change_id") >= 1 and v("error_change_id") >= 0, "change counters")
    check(v("array_status_code", d1) == 2 and v("array_status_code", d3) == 0, "status codes")
    check(v("rebuild_progress_ratio", d1) == 0.25, "progress")
    check((p + "_rebuild_progress_ratio", (d3,)) not in s, "no progress for a normal array")
    check(v("enclosure_severity", d1) == 1 and v("enclosure_severity", d3) == 0, "severity")
    check(v("enclosure_info", d1, ("model", "TORVNX  VORTEQ RAID HDD"), ("firmware", "1.20"), ("raid", "RAID1")) == 1
          and v("enclosure_info", d3, ("model", "TORVNX  VORTEQ RAID HDD"), ("firmware", "1.20"),
                ("raid", "RAID0+1")) == 1, "info")
    check(v("disk_rebuilding", d1, ("disk", "HDD2")) == 1 and v("disk_connected", d3, ("disk", "HDD4")) == 1
          and v("disk_connected", d1, ("disk", "HDD3")) == 0 and v("disk_failed", d1, ("disk", "HDD1")) == 0, "disks")
    check(v("bay_temperature_celsius", d1, ("bay", "2")) == 45 and v("bay_temperature_celsius", d3, ("bay", "2")) == 38,
          "temperatures")
    check(v("bay_fan_rpm", d1, ("bay", "2"), ("fan", "1")) == 4500 and v("bay_fan_rpm", d3, ("bay", "1"), ("fan", "1")) == 3000,
          "fans")
    check(abs(v("bay_volts", d1, ("bay", "1"), ("line", "12V")) - 11.9776) < 1e-3, "12 V")
    check(v("bay_fault", d3, ("bay", "4")) == 0, "faults")
    if p == "navlix":
        check(v("active_repair_state", d1) == 0, "active repair")
    else:
        check(v("bay_fan_rpm", d1, ("bay", "1"), ("fan", "2")) == 3000, "second fan")
    # Every series: 5 service gauges, and per enclosure 5 (+1 rebuild, +1
    # Active Repair), 4 x 3 disks, 4 x (fault, temperature, fans, 2 lines).
    per_bay = 4 + (2 if p == "pelkar" else 1)
    expected = 5 + 2 * (5 + (1 if p == "navlix" else 0) + 12 + 4 * per_bay) + 1
    # The manager edition's mail health: failures and waiting mail always,
    # the time stamps once there was an attempt.
    mail = [k for k in s if k[0].startswith(p + "_mail_")]
    if p == "navlix":
        check(v("mail_consecutive_failures") == 0 and v("mail_waiting_notifications") == 0, "mail health")
        check(2 <= len(mail) <= 4, "mail series %r" % mail)
    else:
        check(mail == [], "mail series in the monitor edition %r" % mail)
    expected += len(mail)
    check(len(s) == expected, "%d series, expected %d" % (len(s), expected))
    print("metrics: %d series parsed" % len(s))

    # A reader polling while the file is rewritten every second never sees
    # a part of it.
    writer = subprocess.Popen([WINE_RUN, "--prefix", m.prefix, os.path.join(m.bin, m.ed["ctl"]), "metrics",
                               "--textfile", m.winpath(folder), "--every", "1"], env=m.env,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
    reads, versions = 0, set()
    try:
        end = time.monotonic() + 60
        while time.monotonic() < end and (len(versions) < 6 or reads < 2000):
            try:
                with open(prom, "rb") as f:
                    st = os.fstat(f.fileno())
                    data = f.read()
            except FileNotFoundError:
                raise Failure("the file was missing during a rewrite")
            check_bytes(data)
            check(data.rstrip(b"\n").endswith(b"_bay_volts{drive=\"PhysicalDrive3\",bay=\"4\",line=\"5V\"} 4.99968"),
                  "truncated: %r" % data[-80:])
            parse_metrics(data.decode("ascii"))
            versions.add(st.st_ino)
            reads += 1
    finally:
        writer.kill()
        writer.wait()
    check(len(versions) >= 3, "the file was not rewritten (%d versions)" % len(versions))
    print("metrics --every: %d reads over %d versions, all whole" % (reads, len(versions)))

    # The service stopped: the file still comes, with up 0.
    m.net("stop")
    r = m.ctl("metrics", "--textfile", m.winpath(folder))
    data = open(prom, "rb").read()
    check(r.returncode == 0 and parse_metrics(data.decode("ascii")) == {(p + "_up", ()): 0.0}, "stopped: %r" % data)
    promtool_check(data, "the textfile of a stopped service")
    leftovers = [n for n in os.listdir(folder) if n != p + ".prom" and not n.endswith(".tmp")]
    check(not leftovers, "other files: %r" % leftovers)
    m.remove()


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as sock:
        sock.bind(("127.0.0.1", 0))
        return sock.getsockname()[1]


def api(port, path):
    try:
        with urllib.request.urlopen("http://127.0.0.1:%d%s" % (port, path), timeout=10) as r:
            reply = json.load(r)
    except (OSError, ValueError):
        return None
    return reply["data"] if reply.get("status") == "success" else None


def check_dashboard(p, port):
    """Every query of the dashboard's panels, with its variables set to this
    edition and every host and enclosure, is one Prometheus accepts; every
    metric of the edition that they name is in what Prometheus scraped (but
    for the rebuild's, written only while one runs, and the mail time
    stamps, written once the service has tried to send mail)."""
    with open(os.path.join(TOP, "companion", "monitoring", "grafana-dashboard.json")) as f:
        dashboard = json.load(f)
    queries = [t["expr"] for panel in dashboard["panels"] for t in panel.get("targets", [])]
    check(queries, "no query in the dashboard")
    names = set(api(port, "/api/v1/label/__name__/values") or [])
    checked = 0
    for query in queries:
        q = query.replace("${product}", p).replace("$instance", ".*").replace("$drive", ".*")
        if re.search(r"\b(navlix|pelkar)_", q) and p + "_" not in q:
            continue  # the other edition's own panel
        data = api(port, "/api/v1/query?" + urllib.parse.urlencode({"query": q}))
        check(data is not None, "Prometheus refused the dashboard's query %r" % q)
        checked += 1
        for name in re.findall(r"\b%s_[a-z0-9_]+" % p, q):
            # Written only while a rebuild runs, and once mail was tried.
            if name in (p + "_rebuild_progress_ratio", p + "_mail_last_attempt_timestamp_seconds",
                        p + "_mail_last_success_timestamp_seconds"):
                continue
            check(name in names, "the dashboard names %s, which Prometheus did not scrape" % name)
    print("prometheus: %d dashboard queries of this edition accepted" % checked)


def case_prometheus(m):
    """The shipped alerting rules in a real Prometheus, which scrapes a real
    node exporter whose textfile collector reads the file that the companion
    rewrites every second: a failed disk makes the failed-disk alert fire,
    the healed enclosure resolves it."""
    p = m.edition
    rules = os.path.join(TOP, "companion", "monitoring", p + "-alerts.yml")
    alert = p.capitalize() + "DiskFailed"
    folder = os.path.join(m.work, "prometheus-" + p)
    shutil.rmtree(folder, ignore_errors=True)
    textfiles = os.path.join(folder, "textfile")
    os.makedirs(textfiles)
    exporter_port, prometheus_port = free_port(), free_port()
    with open(os.path.join(folder, "prometheus.yml"), "w") as f:
        f.write("global:\n  scrape_interval: 1s\n  evaluation_interval: 1s\n"
                "rule_files:\n  - %s\n"
                "scrape_configs:\n  - job_name: enclosures\n    static_configs:\n"
                "      - targets: ['127.0.0.1:%d']\n" % (json.dumps(rules), exporter_port))
    log = open(os.path.join(folder, "peers.log"), "w")
    peers = []
    try:
        m.install(NORMAL)
        peers.append(subprocess.Popen(
            ["prometheus-node-exporter", "--web.listen-address=127.0.0.1:%d" % exporter_port,
             "--collector.disable-defaults", "--collector.textfile",
             "--collector.textfile.directory=" + textfiles], stdout=log, stderr=log, stdin=subprocess.DEVNULL))
        peers.append(subprocess.Popen(
            ["prometheus", "--config.file=" + os.path.join(folder, "prometheus.yml"),
             "--storage.tsdb.path=" + os.path.join(folder, "data"),
             "--web.listen-address=127.0.0.1:%d" % prometheus_port], stdout=log, stderr=log,
            stdin=subprocess.DEVNULL))
        peers.append(subprocess.Popen(
            [WINE_RUN, "--prefix", m.prefix, os.path.join(m.bin, m.ed["ctl"]), "metrics", "--textfile",
             m.winpath(textfiles), "--every", "1"], env=m.env, stdout=log, stderr=log, stdin=subprocess.DEVNULL))

        def sample(query):
            data = api(prometheus_port, "/api/v1/query?" + urllib.parse.urlencode({"query": query}))
            return data["result"] if data else []

        def firing():
            data = api(prometheus_port, "/api/v1/alerts")
            return [a for a in (data or {}).get("alerts", []) if a["state"] == "firing"]

        def evaluated_after(when):
            data = api(prometheus_port, "/api/v1/rules")
            stamps = [g["lastEvaluation"] for g in (data or {}).get("groups", [])]
            return stamps and min(stamps) > when

        m.wait_for("the service's metrics in Prometheus",
                   lambda: [r for r in sample(p + "_up == 1 and on(instance) %s_enclosures == 2" % p)])
        # Rules evaluated once more, on what Prometheus holds now: nothing fires.
        seen = time.strftime("%Y-%m-%dT%H:%M:%S", time.gmtime(time.time() + 1))
        m.wait_for("an evaluation of the rules", lambda: evaluated_after(seen))
        check(firing() == [], "alerts on a healthy enclosure: %r" % firing())
        check_dashboard(p, prometheus_port)

        failed_at = time.monotonic()
        m.write_scenario(FAILED)

        def disk_alert():
            return [a for a in firing() if a["labels"]["alertname"] == alert]
        alerts = m.wait_for(alert + " firing", disk_alert)
        fired_in = time.monotonic() - failed_at
        labels = alerts[0]["labels"]
        check(len(alerts) == 1 and labels.get("drive") == "PhysicalDrive1" and labels.get("disk") == "HDD2"
              and labels.get("severity") == "critical", "alert: %r" % alerts)
        check(alerts[0]["annotations"]["summary"].startswith("Failed hard disk HDD2 in PhysicalDrive1 on 127.0.0.1:"),
              "annotation: %r" % alerts[0]["annotations"])
        degraded = p.capitalize() + "ArrayDegraded"
        m.wait_for(degraded + " firing", lambda: [a for a in firing() if a["labels"]["alertname"] == degraded])

        healed_at = time.monotonic()
        m.write_scenario(NORMAL)
        m.wait_for(alert + " resolved", lambda: api(prometheus_port, "/api/v1/alerts") is not None
                   and not [a for a in api(prometheus_port, "/api/v1/alerts")["alerts"]
                            if a["labels"]["alertname"] == alert])
        resolved_in = time.monotonic() - healed_at
        print("prometheus: %s fired %.1f s after the disk failed, resolved %.1f s after it was healed "
              "(service interval 3 s, writer every 1 s, scrape and evaluation every 1 s)"
              % (alert, fired_in, resolved_in))
        m.remove()
    finally:
        for peer in reversed(peers):
            peer.terminate()
        for peer in reversed(peers):
            try:
                peer.wait(timeout=60)
            except subprocess.TimeoutExpired:
                peer.kill()
                peer.wait()
        log.close()


def read_env(path):
    values = {}
    for line in open(path):
        if "=" in line:
            k, _, v = line.strip().partition("=")
            values[k] = v
    return values


def case_testmail(m):
    peers_dir = os.path.join(m.work, "peers")
    r = subprocess.run([sys.executable, PEERS, "start", peers_dir], timeout=180)
    check(r.returncode == 0, "peers did not start")
    try:
        peers = read_env(os.path.join(peers_dir, "peers.env"))
        smtp_dir = os.path.join(peers_dir, "smtp")
        m.install(NORMAL)
        for name in SECURITY_VALUES:
            m.reg_delete(name)  # the plain dialogue
        m.reg("SmtpSrv", "REG_SZ", "127.0.0.1")
        m.reg("SmtpPort", "REG_DWORD", peers["smtp"])
        m.reg("FromAddr", "REG_SZ", "monitor@kovan.test")
        m.reg("ToAddr", "REG_SZ", "operator@kovan.test, second@kovan.test")
        m.reg("Pop3Srv", "REG_SZ", "127.0.0.1")
        m.reg("Port", "REG_DWORD", peers["pop3"])
        m.reg("ACCOUNT", "REG_SZ", encoded(peers["account"]))
        m.reg("PASS", "REG_SZ", encoded(peers["password"]))
        m.reg("Timeout", "REG_DWORD", 300)
        m.reg("PopBeforeSmtp", "REG_DWORD", 0)
        m.reg("MailEnable", "REG_DWORD", 1)
        before = sorted(n for n in os.listdir(smtp_dir) if n.endswith(".msg"))

        r = m.ctl("testmail")
        out = r.stdout.decode("latin-1")
        print(out)
        check(r.returncode == 0, "testmail exit %d: %s %s" % (r.returncode, out, r.stderr.decode("latin-1")))
        for step in ("S: 220", "C: HELO", "C: MAIL FROM: <monitor@kovan.test>", "C: RCPT TO: <second@kovan.test>",
                     "C: DATA", "S: 354", "C: Subject: [TORVENIX NAVLIX Notification]", "C: QUIT", "S: 221",
                     "2 of 2 recipients accepted"):
            check(step in out, "step %r missing" % step)
        new = m.wait_for("two messages", lambda: (lambda n: n if len(n) >= len(before) + 2 else None)(
            sorted(x for x in os.listdir(smtp_dir) if x.endswith(".msg"))))
        rcpts = []
        for name in new[len(before):]:
            content = open(os.path.join(smtp_dir, name), "rb").read().decode("latin-1")
            envelope = open(os.path.join(smtp_dir, name[:-4] + ".env")).read()
            rcpts += [l[5:] for l in envelope.splitlines() if l.startswith("rcpt=")]
            check("From: NAVLIX <monitor@kovan.test>\r\n" in content and
                  "To: operator@kovan.test, second@kovan.test\r\n" in content and
                  re.search(r"\r\nSubject: \[TORVENIX NAVLIX Notification\] \S+\r\n", content) is not None and
                  "Content-Type: text/plain; charset=Shift-JIS\r\n" in content and
                  "MIME-Version: 1.0\r\n" in content and re.search(r"\r\nMessage-ID: <[^@>]+@[^>]+>\r\n", content)
                  is not None, "headers: %r" % content)
            check("\r\n\r\nThis is a test mail: alert mails reach this address.\r\n" in content, "body %r" % content)
        check(sorted(rcpts) == ["operator@kovan.test", "second@kovan.test"], "recipients %r" % rcpts)

        # POP before SMTP through the real POP3 server; the password never shows.
        m.reg("PopBeforeSmtp", "REG_DWORD", 1)
        m.reg("ToAddr", "REG_SZ", "operator@kovan.test")
        r = m.ctl("testmail")
        out = r.stdout.decode("latin-1")
        print(out)
        check(r.returncode == 0, "POP before SMTP exit %d: %s" % (r.returncode, out))
        check("C: USER " + peers["account"] in out and "C: PASS ********" in out and "S: +OK" in out, "POP3 steps")
        check(peers["password"] not in out, "the password was shown")

        # A refused recipient: non-zero exit, the step named; the others still go.
        m.reg("PopBeforeSmtp", "REG_DWORD", 0)
        m.reg("ToAddr", "REG_SZ", "refused@kovan.test,operator@kovan.test")
        r = m.ctl("testmail")
        out = r.stdout.decode("latin-1")
        print(out)
        check(r.returncode == 1, "refused exit %d" % r.returncode)
        check("Result: refused@kovan.test FAILED at RCPT TO (550 5.1.1 Mailbox unavailable)" in out, "step named")
        check("Result: operator@kovan.test accepted" in out and "1 of 2 recipients accepted" in out, "others go")
        m.reg("MailEnable", "REG_DWORD", 0)
        m.remove()
    finally:
        subprocess.run([sys.executable, PEERS, "stop", peers_dir], timeout=180)


def encoded(text):
    """The encoded form of "PASS" and "SmtpPassword"."""
    return "".join("%02x" % ((157 * b + 60) % 256) for b in text.encode())


def case_testmail_tls(m):
    peers_dir = os.path.join(m.work, "tls-peers")
    r = subprocess.run([sys.executable, TLS_PEERS, "start", peers_dir], timeout=180)
    check(r.returncode == 0, "TLS peers did not start")
    try:
        peers = read_env(os.path.join(peers_dir, "tls.env"))
        m.install(NORMAL)
        for name, kind, value in [("SmtpSrv", "REG_SZ", "localhost"), ("FromAddr", "REG_SZ", "monitor@kovan.test"),
                                  ("ToAddr", "REG_SZ", "ops@kovan.test"), ("Pop3Srv", "REG_SZ", ""),
                                  ("PopBeforeSmtp", "REG_DWORD", 0), ("MailEnable", "REG_DWORD", 1),
                                  ("SmtpAuth", "REG_DWORD", 1), ("SmtpUser", "REG_SZ", peers["user"]),
                                  ("SmtpPassword", "REG_SZ", encoded(peers["password"])),
                                  ("SmtpCertSha256", "REG_SZ", peers["server_sha256"])]:
            m.reg(name, kind, value)
        for server, security, mechanism in [("starttls", 1, "PLAIN"), ("starttls_login", 1, "LOGIN"),
                                            ("smtps", 2, "PLAIN")]:
            m.reg("SmtpPort", "REG_DWORD", peers[server])
            m.reg("SmtpSecurity", "REG_DWORD", security)
            messages = os.path.join(peers_dir, "servers", server)
            before = len(os.listdir(messages)) if os.path.isdir(messages) else 0
            r = m.ctl("testmail")
            out = r.stdout.decode("latin-1")
            print(out)
            check(r.returncode == 0, "%s: exit %d" % (server, r.returncode))
            version = re.search(r"TLS established: (TLS 1\.[23])", out)
            check(version is not None, "%s: no TLS version" % server)
            check("Result: ops@kovan.test accepted, %s, AUTH %s" % (version.group(1), mechanism) in out,
                  "%s: result line" % server)
            check(("C: STARTTLS" in out) == (security == 1), "%s: STARTTLS step" % server)
            check("C: AUTH %s ********" % mechanism in out or
                  (mechanism == "LOGIN" and "C: AUTH LOGIN" in out and "C: ********" in out), "%s: AUTH" % server)
            check(peers["password"] not in out, "%s: the password was shown" % server)
            m.wait_for("%s: the message" % server, lambda: len(os.listdir(messages)) > before
                       if os.path.isdir(messages) else False)
        # A wrong password: refused, and the step named.
        m.reg("SmtpPassword", "REG_SZ", encoded("not-the-password"))
        r = m.ctl("testmail")
        out = r.stdout.decode("latin-1")
        print(out)
        check(r.returncode == 1 and "Result: ops@kovan.test FAILED at AUTH" in out, "wrong password: %d" % r.returncode)
        check("not-the-password" not in out, "the wrong password was shown")
        m.reg("MailEnable", "REG_DWORD", 0)
        for name in SECURITY_VALUES:
            m.reg_delete(name)
        m.remove()
    finally:
        subprocess.run([sys.executable, TLS_PEERS, "stop", peers_dir], timeout=180)


def readme_example(name):
    """The `reg add` lines of the README's example that sets `name` to the
    value in the example: [(value, type, data)], in their order."""
    with open(os.path.join(TOP, name), encoding="utf-8") as f:
        text = f.read()
    blocks = re.findall(r"(?m)^    set KEY=.*\n(?:    .*\n)+", text)
    example = [b for b in blocks if "/v SmtpPort /t REG_DWORD /d 587 " in b]
    check(len(example) == 1, "%s: one port-587 example, found %d" % (name, len(example)))
    lines = []
    for m in re.finditer(r'reg add %KEY% /v (\w+) /t (REG_\w+) /d ("[^"]*"|\S+) /f', example[0]):
        lines.append((m.group(1), m.group(2), m.group(3).strip('"')))
    return example[0], lines


def case_manual_587(m):
    # The README's submission example, followed as an operator would on a
    # fresh install: only the server's address, port and account are the
    # test server's, and the certificate is pinned (the run's own authority
    # is not one Windows trusts).
    block, lines = readme_example("README.md")
    other, _ = readme_example(os.path.join("docs", "configuration.md"))
    check(block == other, "the README's and the configuration reference's examples differ")
    names = [n for n, _t, _d in lines]
    for needed in ("SmtpSrv", "SmtpPort", "ToAddr", "FromAddr", "MailEnable"):
        check(needed in names, "the example does not set %s" % needed)
    check("testmail" in block, "the example does not end with testmail")
    peers_dir = os.path.join(m.work, "tls-peers")
    r = subprocess.run([sys.executable, TLS_PEERS, "start", peers_dir], timeout=180)
    check(r.returncode == 0, "TLS peers did not start")
    try:
        peers = read_env(os.path.join(peers_dir, "tls.env"))
        m.install(NORMAL)
        ours = {"SmtpSrv": "localhost", "SmtpPort": peers["starttls"], "SmtpUser": peers["user"],
                "SmtpPassword": encoded(peers["password"])}
        for name, kind, data in lines:
            value = ours.get(name, data)
            m.reg(name, kind, int(value) if kind == "REG_DWORD" else value)
        m.reg("SmtpCertSha256", "REG_SZ", peers["server_sha256"])
        recipients = [a.strip() for a in dict((n, d) for n, _t, d in lines)["ToAddr"].split(",")]
        messages = os.path.join(peers_dir, "servers", "starttls")
        before = len(os.listdir(messages)) if os.path.isdir(messages) else 0
        r = m.ctl("testmail")
        out = r.stdout.decode("latin-1")
        print(out)
        check(r.returncode == 0, "testmail exit %d" % r.returncode)
        for address in recipients:
            check(re.search(r"Result: %s accepted" % re.escape(address), out) is not None, "%s not accepted" % address)
        m.wait_for("the example's mails", lambda: os.path.isdir(messages) and
                   len(os.listdir(messages)) >= before + len(recipients))
        m.reg("MailEnable", "REG_DWORD", 0)
        for name in SECURITY_VALUES:
            m.reg_delete(name)
        m.remove()
    finally:
        subprocess.run([sys.executable, TLS_PEERS, "stop", peers_dir], timeout=180)


def main():
    # The metrics are read by the Debian package's parser, which the
    # system's Python has.
    try:
        import prometheus_client  # noqa: F401
    except ImportError:
        system = "/usr/bin/python3"
        if os.path.exists(system) and os.path.realpath(sys.executable) != os.path.realpath(system):
            os.execv(system, [system] + sys.argv)
        raise
    ap = argparse.ArgumentParser()
    ap.add_argument("case", choices=["check", "metrics", "prometheus", "testmail", "testmail-tls", "manual-587"])
    ap.add_argument("--edition", required=True, choices=sorted(EDITIONS))
    ap.add_argument("--bin", required=True)
    ap.add_argument("--prefix", required=True)
    ap.add_argument("--work", required=True)
    args = ap.parse_args()
    m = Machine(args)
    m.start()
    try:
        {"check": case_check, "metrics": case_metrics, "prometheus": case_prometheus, "testmail": case_testmail,
         "testmail-tls": case_testmail_tls, "manual-587": case_manual_587}[args.case](m)
    except Exception as e:  # noqa: BLE001 - every failure is reported, and the service removed
        print("FAILED: %s: %s (log: %s)" % (type(e).__name__, e, os.path.join(m.work, "wine.log")))
        try:
            m.remove()
        except Exception:  # noqa: BLE001 - the failure above is the one to report
            pass
        return 1
    finally:
        m.stop()
    print("PASSED: %s %s" % (args.edition, args.case))
    return 0


if __name__ == "__main__":
    sys.exit(main())
