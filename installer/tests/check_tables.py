#!/usr/bin/env python3
"""Checks the tables of a built package against what the package must do.

    check_tables.py --msi FILE --edition navlix|pelkar --version X.Y.Z
                    --messages FILE.mc [--tray]

Reads the package with msiinfo (msitools) and fails, naming every row that
is missing or different, when the service, its start and stop, the event
source, the settings and their cleanup, the tray program's start at logon
and shortcut, or the upgrade rules are not authored as intended.
"""
import argparse
import os
import subprocess
import sys
import uuid

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tools"))
import mcgen  # noqa: E402

EDITIONS = {
    "navlix": {
        "product": "NAVLIX MANAGER",
        "upgrade": "{545AE1D7-CA23-4A80-9D59-D24A9A3A805C}",
        "folder": "NAVLIX",
        "service": "NAVLIX MANAGER SERVICE",
        "key": "SOFTWARE\\TORVENIX DEVICE, INC.\\NAVLIX\\NAVLIX MON",
        "product_key": "SOFTWARE\\TORVENIX DEVICE, INC.\\NAVLIX",
        "tray": "NAVLIX Manager",
    },
    "pelkar": {
        "product": "PELKAR MONITOR",
        "upgrade": "{D22E27C7-69D4-49DF-AD8E-033896EEDD5E}",
        "folder": "PELKAR",
        "service": "PELKAR MONITOR SERVICE",
        "key": "SOFTWARE\\TORVENIX DEVICE,INC.\\PELKAR\\PELKAR MON",
        "product_key": "SOFTWARE\\TORVENIX DEVICE,INC.\\PELKAR",
        "tray": "PELKAR MONITOR",
    },
}

# The initial settings, as the Registry table writes them ("#" a REG_DWORD,
# empty an empty REG_SZ): those of "<edition>-s -i".
MANAGER_SETTINGS = {
    "Interval": "#5000", "TempShtDwn": "#0", "ActRprSchedOnOff": "#0",
    "ActRprSun": "#0", "ActRprMon": "#0", "ActRprTue": "#0", "ActRprWed": "#0",
    "ActRprThu": "#0", "ActRprFri": "#0", "ActRprSat": "#0", "ActRprHh": "#0",
    "ActRprMm": "#0", "SmtpSrv": "", "Pop3Srv": "", "ToAddr": "", "FromAddr": "",
    "Port": "#110", "SmtpPort": "#25", "Timeout": "#300", "PopBeforeSmtp": "#0",
    "MailEnable": "#0", "ACCOUNT": "", "PASS": "",
}
MONITOR_SETTINGS = {"Interval": "#5000"}

HKLM = "2"
COMPONENT_64BIT = 0x100
REGISTRY_KEY_PATH = 0x4
PERMANENT = 0x10
NEVER_OVERWRITE = 0x80
# ServiceControl events: start and stop on install, stop and delete on uninstall.
SERVICE_EVENTS = 0x1 | 0x2 | 0x20 | 0x80
SERVICE_WIN32_OWN_PROCESS = 16
SERVICE_AUTO_START = 2
SERVICE_ERROR_NORMAL_VITAL = 0x8001


class Checker:
    def __init__(self, msi):
        self.msi = msi
        self.failures = []
        self.cache = {}

    def rows(self, table):
        if table not in self.cache:
            r = subprocess.run(["msiinfo", "export", self.msi, table], capture_output=True, text=True)
            lines = r.stdout.splitlines()[3:] if r.returncode == 0 else []
            self.cache[table] = [line.split("\t") for line in lines if line]
        return self.cache[table]

    def expect(self, ok, what):
        if not ok:
            self.failures.append(what)

    def one(self, table, **match):
        """The single row whose leading columns match (by position)."""
        found = [r for r in self.rows(table) if all(r[int(k[1:])] == v for k, v in match.items())]
        self.expect(len(found) == 1, "%s: one row with %s, found %d" % (table, match, len(found)))
        return found[0] if len(found) == 1 else None

    def equal(self, table, row, column, want, what):
        if row is not None:
            self.expect(row[column] == want, "%s %s: %r, want %r" % (table, what, row[column], want))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--msi", required=True)
    ap.add_argument("--edition", required=True, choices=EDITIONS)
    ap.add_argument("--version", required=True)
    ap.add_argument("--messages", required=True)
    ap.add_argument("--tray", action="store_true")
    a = ap.parse_args()
    e = EDITIONS[a.edition]
    c = Checker(a.msi)
    description = next(t for i, _s, lang, t in mcgen.parse(a.messages) if i == 100 and lang == 0x409)
    description = description.split("%0")[0]
    event_key = "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\" + e["service"]

    # Product identity: a major upgrade needs the fixed upgrade code, and
    # the product code follows from it and the version.
    props = {r[0]: r[1] for r in c.rows("Property")}
    product_code = "{%s}" % str(uuid.uuid5(uuid.UUID(e["upgrade"]), a.version)).upper()
    for name, want in [("ProductName", e["product"]), ("ProductVersion", a.version),
                       ("Manufacturer", "TORVENIX DEVICE, INC."), ("UpgradeCode", e["upgrade"]),
                       ("ProductCode", product_code), ("ALLUSERS", "1"),
                       ("SettingsPurgeKey", e["key"])]:
        c.expect(props.get(name) == want, "Property %s: %r, want %r" % (name, props.get(name), want))
    c.expect("KEEPSETTINGS" in props.get("SecureCustomProperties", "").split(";"),
             "KEEPSETTINGS is not a secure property")
    info = subprocess.run(["msiinfo", "suminfo", a.msi], capture_output=True, text=True).stdout
    c.expect("Template: x64;1033" in info, "summary: not an x64 package")

    # Every component in the 64-bit views of the file system and registry.
    components = {r[0]: r for r in c.rows("Component")}
    for name, r in components.items():
        c.expect(int(r[3]) & COMPONENT_64BIT, "Component %s is not 64-bit" % name)

    # Folders: Program Files\TORVENIX\<product>, both removed with the product.
    dirs = {r[0]: r for r in c.rows("Directory")}
    c.expect(dirs.get("INSTALLDIR", [None, None, None])[1:] == ["MakerFolder", e["folder"]],
             "Directory INSTALLDIR: %s" % dirs.get("INSTALLDIR"))
    c.expect(dirs.get("MakerFolder", [None, None, None])[1:] == ["ProgramFiles64Folder", "TORVENIX"],
             "Directory MakerFolder: %s" % dirs.get("MakerFolder"))
    removed = {(r[3], r[4]) for r in c.rows("RemoveFile") if r[2] == ""}
    c.expect({("INSTALLDIR", "2"), ("MakerFolder", "2")} <= removed, "RemoveFile: folders %s" % removed)

    # The service program and the service as "-i" installs it.
    exe = c.one("File", c0="ServiceExe")
    c.equal("File", exe, 2, "%s-s.exe" % a.edition, "ServiceExe name")
    c.equal("File", exe, 4, a.version + ".0", "ServiceExe version")
    c.equal("Component", components.get("Service"), 5, "ServiceExe", "Service key path")
    # The command-line companion beside it.
    ctl = c.one("File", c0="CompanionExe")
    c.equal("File", ctl, 2, "%sctl.exe" % a.edition, "CompanionExe name")
    c.equal("File", ctl, 4, a.version + ".0", "CompanionExe version")
    c.equal("Component", components.get("Companion"), 5, "CompanionExe", "Companion key path")
    si = c.one("ServiceInstall", c1=e["service"])
    for col, want, what in [(2, e["service"], "display name"), (3, str(SERVICE_WIN32_OWN_PROCESS), "type"),
                            (4, str(SERVICE_AUTO_START), "start"),
                            (5, str(SERVICE_ERROR_NORMAL_VITAL), "error control"),
                            (6, "", "load order group"), (7, "", "dependencies"), (8, "", "account"),
                            (10, "", "arguments"), (11, "Service", "component"), (12, description, "description")]:
        c.equal("ServiceInstall", si, col, want, what)
    sc = c.one("ServiceControl", c1=e["service"])
    c.equal("ServiceControl", sc, 2, str(SERVICE_EVENTS), "events")
    c.equal("ServiceControl", sc, 4, "1", "wait")
    c.equal("ServiceControl", sc, 5, "Service", "component")

    # The event source with its three values.
    for name, value in [("EventMessageFile", "#%[#ServiceExe]"),
                        ("ParameterMessageFile", "#%%SystemRoot%\\System32\\kernel32.dll"),
                        ("TypesSupported", "#7")]:
        r = c.one("Registry", c1=HKLM, c2=event_key, c3=name)
        c.equal("Registry", r, 4, value, name)
        c.equal("Registry", r, 5, "Service", name + " component")

    # The settings: each initial value in a component of its own, written
    # only when its search finds no value, kept when the package goes.
    settings = MANAGER_SETTINGS if a.edition == "navlix" else MONITOR_SETTINGS
    written = {r[3]: r for r in c.rows("Registry") if r[2] == e["key"]}
    c.expect(set(written) == set(settings), "settings values: %s" % sorted(written))
    locators = {r[0]: r for r in c.rows("RegLocator")}
    searches = {r[0]: r[1] for r in c.rows("AppSearch")}
    for name, value in settings.items():
        r = written.get(name)
        if r is None:
            continue
        c.equal("Registry", r, 4, value, name)
        comp = components.get(r[5])
        want_bits = COMPONENT_64BIT | REGISTRY_KEY_PATH | PERMANENT | NEVER_OVERWRITE
        c.expect(comp is not None and int(comp[3]) == want_bits and comp[5] == r[0],
                 "Component of %s: %s" % (name, comp))
        found = "Setting%sFound" % name
        c.expect(comp is not None and comp[4] == "NOT " + found, "Component of %s: condition %s" % (name, comp))
        loc = locators.get(searches.get(found))
        c.expect(loc is not None and loc[1:] == [HKLM, e["key"], name, "18"],
                 "search for %s: %s" % (name, loc))

    # The whole settings key goes with the product; KEEPSETTINGS turns the
    # deletion to the event source key, which goes in any case.
    purge = c.one("Registry", c2="[SettingsPurgeKey]", c3="-")
    c.equal("Registry", purge, 4, "", "settings key deletion value")
    c.equal("Registry", purge, 5, "Cleanup", "settings key deletion component")
    ca = c.one("CustomAction", c0="KeepSettingsKey")
    c.equal("CustomAction", ca, 1, "51", "KeepSettingsKey type")
    c.equal("CustomAction", ca, 2, "SettingsPurgeKey", "KeepSettingsKey property")
    c.equal("CustomAction", ca, 3, event_key, "KeepSettingsKey value")

    # The tray program: its file, started at logon for every user, a shortcut.
    if a.tray:
        tray = c.one("File", c0="TrayExe")
        c.equal("File", tray, 2, "%s-u.exe" % a.edition, "TrayExe name")
        c.equal("File", tray, 4, a.version + ".0", "TrayExe version")
        run = c.one("Registry", c1=HKLM, c2="SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run", c3=e["tray"])
        c.equal("Registry", run, 4, '"[#TrayExe]"', "Run entry")
        c.equal("Registry", run, 5, "Tray", "Run entry component")
        lnk = c.one("Shortcut", c0="TrayShortcut")
        c.equal("Shortcut", lnk, 1, "ProgramMenuFolder", "shortcut folder")
        c.equal("Shortcut", lnk, 2, e["tray"], "shortcut name")
        c.equal("Shortcut", lnk, 3, "Tray", "shortcut component")
        c.equal("Shortcut", lnk, 4, "[#TrayExe]", "shortcut target (not advertised)")
        # Upgrade and removal end the running copy with its close mode first.
        c.equal("CustomAction", c.one("CustomAction", c0="SetTrayProgram"), 3, "[#TrayExe]", "SetTrayProgram")
        close = c.one("CustomAction", c0="CloseTray")
        c.equal("CustomAction", close, 1, str(50 + 64), "CloseTray type (program named by a property, exit code ignored)")
        c.equal("CustomAction", close, 2, "TrayProgram", "CloseTray program")
        c.equal("CustomAction", close, 3, "-c", "CloseTray command line")
        seq = {r[0]: r for r in c.rows("InstallExecuteSequence")}
        steps = [seq.get(a) for a in ("CostFinalize", "SetTrayProgram", "CloseTray", "InstallValidate")]
        c.expect(None not in steps and [int(r[2]) for r in steps] == sorted(int(r[2]) for r in steps) and
                 all(r[1] == 'REMOVE="ALL" OR OLDERVERSIONFOUND' for r in steps[1:3]),
                 "tray close steps: %s" % steps)
    else:
        c.expect(not c.rows("Shortcut"), "a shortcut without a tray program")

    # Upgrades: older versions are removed after the new one is in place,
    # and the new one registers itself after that removal (which may take
    # the upgrade code's registration with it), so that a newer one
    # installed, also by an upgrade, stops the install.
    ups = {(r[1], r[2], r[4], r[6]) for r in c.rows("Upgrade") if r[0] == e["upgrade"]}
    c.expect(ups == {("0.0.0", a.version, "256", "OLDERVERSIONFOUND"), (a.version, "", "2", "NEWERVERSIONFOUND")},
             "Upgrade rows: %s" % ups)
    c.expect(["NOT NEWERVERSIONFOUND"] == [r[0] for r in c.rows("LaunchCondition")], "LaunchCondition")
    seq = {r[0]: (r[1], int(r[2])) for r in c.rows("InstallExecuteSequence")}
    order = ["FindRelatedProducts", "AppSearch", "LaunchConditions", "KeepSettingsKey", "CostInitialize",
             "CostFinalize", "InstallValidate", "InstallInitialize", "StopServices", "DeleteServices",
             "RemoveRegistryValues", "RemoveFiles", "InstallFiles", "WriteRegistryValues", "InstallServices",
             "StartServices", "InstallExecute", "RemoveExistingProducts", "RegisterProduct", "PublishProduct",
             "InstallFinalize"]
    missing = [s for s in order if s not in seq]
    c.expect(not missing, "InstallExecuteSequence lacks %s" % missing)
    if not missing:
        numbers = [seq[s][1] for s in order]
        c.expect(numbers == sorted(numbers), "InstallExecuteSequence order: %s" % list(zip(order, numbers)))
        c.expect(seq["KeepSettingsKey"][0] == 'KEEPSETTINGS AND KEEPSETTINGS <> "0"', "KeepSettingsKey condition")

    # The rules and the dashboard beside the companion; METRICSDIR registers
    # the metrics writer's task through the installed companion, as the local
    # system account after the services started, and the removal (not that
    # of an upgrade) deletes it before the companion's file goes.
    for fid, name in [("AlertRules", "%s-alerts.yml" % a.edition), ("Dashboard", "grafana-dashboard.json")]:
        c.equal("File", c.one("File", c0=fid), 2, name, fid + " name")
        c.equal("File", c.one("File", c0=fid), 1, "Monitoring", fid + " component")
    c.equal("Component", c.one("Component", c0="Monitoring"), 2, "INSTALLDIR", "Monitoring folder")
    props = {r[0]: r[1] for r in c.rows("Property")}
    c.expect("METRICSDIR" in props.get("SecureCustomProperties", "").split(";"), "METRICSDIR is not secure")
    c.expect("METRICSDIR" not in props, "METRICSDIR has a default")
    # Type 18 (the installed file), deferred 0x400, without impersonation
    # 0x800; rollback 0x100; the exit code ignored 0x40.
    for action, bits, command, condition in [
            ("RegisterMetricsTask", 0xC00, 'task --textfile "[METRICSDIR]" --every 60', 'METRICSDIR AND NOT REMOVE="ALL"'),
            ("RegisterMetricsTaskRollback", 0xD40, "task --remove", 'METRICSDIR AND NOT REMOVE="ALL"'),
            ("RemoveMetricsTask", 0xC40, "task --remove", 'REMOVE="ALL" AND NOT UPGRADINGPRODUCTCODE'),
            ("StopMetricsTask", 0xC40, "task --stop", 'OLDERVERSIONFOUND AND NOT REMOVE="ALL"')]:
        ca = c.one("CustomAction", c0=action)
        c.equal("CustomAction", ca, 1, str(18 | bits), action + " type")
        c.equal("CustomAction", ca, 2, "CompanionExe", action + " program")
        c.equal("CustomAction", ca, 3, command, action + " command line")
        c.expect(seq.get(action, ("",))[0] == condition, "%s condition: %s" % (action, seq.get(action)))
    if all(s in seq for s in ("StopMetricsTask", "InstallFiles")):
        c.expect(seq["StopMetricsTask"][1] < seq["InstallFiles"][1], "StopMetricsTask is not before InstallFiles")
    if all(s in seq for s in ("StopServices", "RemoveMetricsTask", "RemoveFiles", "RemoveExistingProducts",
                              "RegisterMetricsTaskRollback", "RegisterMetricsTask", "InstallFinalize")):
        c.expect(seq["StopServices"][1] < seq["RemoveMetricsTask"][1] < seq["RemoveFiles"][1],
                 "RemoveMetricsTask is not between StopServices and RemoveFiles")
        c.expect(seq["RemoveExistingProducts"][1] < seq["RegisterMetricsTaskRollback"][1]
                 < seq["RegisterMetricsTask"][1] < seq["InstallFinalize"][1],
                 "RegisterMetricsTask is not after RemoveExistingProducts, after its rollback")
    # The folder is remembered for upgrades, and a folder given on the
    # command line wins over the remembered one.
    remember = c.one("Registry", c2=e["product_key"], c3="MetricsDir")
    c.equal("Registry", remember, 4, "[METRICSDIR]", "MetricsDir value")
    c.equal("Registry", remember, 5, "Monitoring", "MetricsDir component")
    restore = c.one("CustomAction", c0="RestoreMetricsDir")
    c.equal("CustomAction", restore, 1, "51", "RestoreMetricsDir type")
    c.equal("CustomAction", restore, 2, "METRICSDIR", "RestoreMetricsDir property")
    c.equal("CustomAction", restore, 3, "[REMEMBEREDMETRICSDIR]", "RestoreMetricsDir value")
    c.expect(seq.get("RestoreMetricsDir", ("",))[0] == "NOT METRICSDIR AND REMEMBEREDMETRICSDIR",
             "RestoreMetricsDir condition: %s" % (seq.get("RestoreMetricsDir"),))
    if "RestoreMetricsDir" in seq and "AppSearch" in seq and "CostInitialize" in seq:
        c.expect(seq["AppSearch"][1] < seq["RestoreMetricsDir"][1] < seq["CostInitialize"][1],
                 "RestoreMetricsDir is not between AppSearch and CostInitialize")
    locator = {r[0]: r for r in c.rows("RegLocator")}.get({r[0]: r[1] for r in c.rows("AppSearch")}.get(
        "REMEMBEREDMETRICSDIR"))
    c.expect(locator is not None and locator[1:] == [HKLM, e["product_key"], "MetricsDir", "18"],
             "search for the remembered folder: %s" % (locator,))

    for f in c.failures:
        print("FAIL: " + f)
    print("%s: %d failures" % (os.path.basename(a.msi), len(c.failures)))
    sys.exit(1 if c.failures else 0)


if __name__ == "__main__":
    main()
