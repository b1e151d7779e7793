#!/usr/bin/env python3
"""Builds the Windows Installer package of one edition from product.wxs.

    build_msi.py --edition navlix --version 2.2.0 --bin DIR --messages FILE.mc
                 [--tray] --out FILE.msi

wixl (msitools) builds the package. The wixl of Debian 12 (0.101) does not
know a few WiX 3 constructs that the package relies on, so this script takes
them out of the source before wixl sees it and writes them into the built
tables with msibuild afterwards:

  * Component/@Permanent, @NeverOverwrite and @KeyPath="yes" (the
    component's folder as its key path), and Component/Condition;
  * Property/@Secure (the SecureCustomProperties list);
  * a ComponentGroup placed in the Product with a Directory: its components
    move into that folder and the group's references become component
    references;
  * RegistryValue/@Type="expandable": wixl writes such a value as REG_SZ;
  * ServiceInstall/@Vital: the install fails when the service cannot be
    created;
  * CustomAction/@Execute="rollback": wixl writes such an action as one
    that runs at once;
  * the File table's Version column, which wixl leaves empty: it is read
    from each program's version resource (data files have none), so that an upgrade replaces the
    programs by the Windows Installer's file version rules.

The product code is derived from the upgrade code and the version, so the
same release always builds the same product. The service's description is
message 100 of its message table, as "-i" writes it.
"""
import argparse
import os
import re
import struct
import subprocess
import sys
import tempfile
import uuid
import xml.etree.ElementTree as ET

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tools"))
import mcgen  # noqa: E402  (the message-table reader of the build)

WIX = "http://schemas.microsoft.com/wix/2006/wi"
NS = {"w": WIX}

# Component attribute bits (Component table).
PERMANENT = 0x10
NEVER_OVERWRITE = 0x80
# ServiceInstall ErrorControl bit: failing to create the service fails the install.
VITAL = 0x8000
# CustomAction type bits: deferred (in the script), and run only on rollback.
IN_SCRIPT = 0x400
ROLLBACK = 0x100


def run(args, **kw):
    r = subprocess.run(args, capture_output=True, text=True, **kw)
    # wixl reports its own asserts on stderr without failing; keep real errors.
    if r.returncode != 0:
        sys.exit("%s failed (%d):\n%s%s" % (args[0], r.returncode, r.stdout, r.stderr))
    return r.stdout


def message_text(mc, message_id):
    for mid, _sym, lang, text in mcgen.parse(mc):
        if mid == message_id and lang == 0x409:
            # FormatMessage ends the text at %0 and adds no line break.
            return text.split("%0")[0].rstrip("\r\n")
    sys.exit("%s has no English message %d" % (mc, message_id))


def file_version(path):
    """FILEVERSION of a program's version resource, as "a.b.c.d"."""
    with open(path, "rb") as f:
        data = f.read()
    key = "VS_VERSION_INFO".encode("utf-16-le")
    at = data.find(key)
    sig = data.find(struct.pack("<I", 0xFEEF04BD), at)
    if at < 0 or sig < 0 or sig - at > 64:
        sys.exit("%s has no version resource" % path)
    ms, ls = struct.unpack_from("<II", data, sig + 8)
    return "%d.%d.%d.%d" % (ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF)


def table(msi, name):
    """Rows of one table as lists of column texts (msiinfo export)."""
    lines = run(["msiinfo", "export", msi, name]).splitlines()
    return [line.split("\t") for line in lines[3:] if line]


def sql(msi, query):
    r = subprocess.run(["msibuild", msi, "-q", query], capture_output=True, text=True)
    if r.returncode != 0:
        sys.exit("msibuild failed on: %s\n%s" % (query, r.stderr))


def text(value):
    """A text as an SQL literal; the tables' texts never hold a quote."""
    if "'" in value:
        sys.exit("a quote in a table text: " + value)
    return "'%s'" % value


class Extras:
    """What the source says that wixl does not write, per table row."""

    def __init__(self):
        self.secure = []       # Property ids
        self.components = {}   # Component id -> {"bits", "condition", "folder_key"}
        self.expandable = []   # (key, name) of REG_EXPAND_SZ values
        self.vital = []        # ServiceInstall ids
        self.rollback = []     # CustomAction ids
        self.sources = {}      # File id -> the program's absolute path


def flatten_component_groups(root, product):
    """Moves each ComponentGroup's components into its folder and turns the
    group's references into component references."""
    for group in product.findall("w:ComponentGroup", NS):
        folder = next(d for d in root.iter("{%s}Directory" % WIX) if d.get("Id") == group.get("Directory"))
        members = group.findall("w:Component", NS)
        folder.extend(members)
        product.remove(group)
        for feature in root.iter("{%s}Feature" % WIX):
            for ref in feature.findall("w:ComponentGroupRef", NS):
                if ref.get("Id") == group.get("Id"):
                    index = list(feature).index(ref)
                    feature.remove(ref)
                    for i, c in enumerate(members):
                        feature.insert(index + i, ET.Element("{%s}ComponentRef" % WIX, Id=c.get("Id")))


def take_out_extras(root, product):
    """Removes from the source what wixl does not know and returns it."""
    x = Extras()
    for prop in product.findall("w:Property", NS):
        if prop.attrib.pop("Secure", "no") == "yes":
            x.secure.append(prop.get("Id"))
    flatten_component_groups(root, product)
    for comp in root.iter("{%s}Component" % WIX):
        extra = {"bits": 0, "condition": None, "folder_key": False}
        if comp.attrib.pop("Permanent", "no") == "yes":
            extra["bits"] |= PERMANENT
        if comp.attrib.pop("NeverOverwrite", "no") == "yes":
            extra["bits"] |= NEVER_OVERWRITE
        if comp.attrib.pop("KeyPath", "no") == "yes":
            extra["folder_key"] = True
        cond = comp.find("w:Condition", NS)
        if cond is not None:
            extra["condition"] = (cond.text or "").strip()
            comp.remove(cond)
        x.components[comp.get("Id")] = extra
    for reg in root.iter("{%s}RegistryValue" % WIX):
        if reg.get("Type") == "expandable":
            x.expandable.append((reg.get("Key"), reg.get("Name")))
    x.sources = {f.get("Id"): f.get("Source") for f in root.iter("{%s}File" % WIX)}
    x.vital = [s.get("Id") for s in root.iter("{%s}ServiceInstall" % WIX) if s.get("Vital") == "yes"]
    for ca in product.findall("w:CustomAction", NS):
        if ca.get("Execute") == "rollback":
            ca.set("Execute", "deferred")
            x.rollback.append(ca.get("Id"))
    return x


def write_extras(msi, x):
    """Writes into the built tables what take_out_extras took out."""
    for row in table(msi, "Component"):
        name, attributes = row[0], int(row[3])
        extra = x.components[name]
        if extra["bits"]:
            sql(msi, "UPDATE `Component` SET `Attributes` = %d WHERE `Component` = %s"
                % (attributes | extra["bits"], text(name)))
        if extra["condition"]:
            sql(msi, "UPDATE `Component` SET `Condition` = %s WHERE `Component` = %s"
                % (text(extra["condition"]), text(name)))
        if extra["folder_key"]:
            sql(msi, "UPDATE `Component` SET `KeyPath` = '' WHERE `Component` = %s" % text(name))
    for row in table(msi, "Registry"):
        if (row[2], row[3]) in x.expandable and not row[4].startswith("#%"):
            sql(msi, "UPDATE `Registry` SET `Value` = %s WHERE `Registry` = %s"
                % (text("#%" + row[4]), text(row[0])))
    for row in table(msi, "ServiceInstall"):
        if row[0] in x.vital and not int(row[5]) & VITAL:
            sql(msi, "UPDATE `ServiceInstall` SET `ErrorControl` = %d WHERE `ServiceInstall` = %s"
                % (int(row[5]) | VITAL, text(row[0])))
    for row in table(msi, "CustomAction"):
        if row[0] in x.rollback:
            sql(msi, "UPDATE `CustomAction` SET `Type` = %d WHERE `Action` = %s"
                % (int(row[1]) | ROLLBACK, text(row[0])))
    if x.secure:
        props = {row[0]: row[1] for row in table(msi, "Property")}
        listed = [p for p in props.get("SecureCustomProperties", "").split(";") if p]
        value = ";".join(listed + [p for p in x.secure if p not in listed])
        if "SecureCustomProperties" in props:
            sql(msi, "UPDATE `Property` SET `Value` = %s WHERE `Property` = 'SecureCustomProperties'" % text(value))
        else:
            sql(msi, "INSERT INTO `Property` (`Property`, `Value`) VALUES ('SecureCustomProperties', %s)"
                % text(value))
    for row in table(msi, "File"):
        if not x.sources[row[0]].lower().endswith(".exe"):
            continue  # data files have no version resource
        sql(msi, "UPDATE `File` SET `Version` = %s WHERE `File` = %s"
            % (text(file_version(x.sources[row[0]])), text(row[0])))
        sql(msi, "UPDATE `File` SET `Language` = '1033' WHERE `File` = %s" % text(row[0]))

    # The package must hold what the source says; a wixl that writes its
    # tables differently fails the build here rather than on a server.
    got = {row[0]: row for row in table(msi, "Component")}
    for row in table(msi, "CustomAction"):
        if row[0] in x.rollback and int(row[1]) & (IN_SCRIPT | ROLLBACK) != IN_SCRIPT | ROLLBACK:
            sys.exit("custom action %s was not written as a rollback action: %s" % (row[0], row))
    for name, extra in x.components.items():
        if int(got[name][3]) & extra["bits"] != extra["bits"] or \
                (extra["condition"] or "") != got[name][4] or \
                (extra["folder_key"] and got[name][5]):
            sys.exit("component %s was not written as authored: %s" % (name, got[name]))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--edition", required=True, choices=["navlix", "pelkar"])
    ap.add_argument("--version", required=True)
    ap.add_argument("--bin", required=True)
    ap.add_argument("--messages", required=True)
    ap.add_argument("--tray", action="store_true")
    ap.add_argument("--out", required=True)
    a = ap.parse_args()
    if not re.fullmatch(r"\d+\.\d+\.\d+", a.version):
        sys.exit("version must be major.minor.build: " + a.version)

    defines = {
        "Edition": a.edition,
        "Version": a.version,
        "ProductCode": "00000000-0000-0000-0000-000000000000",  # set below
        "BinDir": os.path.abspath(a.bin),
        "MonitoringDir": os.path.abspath(os.path.join(HERE, "..", "companion", "monitoring")),
        "HasTray": "1" if a.tray else "0",
        "ServiceDescription": message_text(a.messages, 100),
    }
    pre = ["wixl", "-E", "-I", HERE]
    for k, v in defines.items():
        pre += ["-D", "%s=%s" % (k, v)]
    source = run(pre + [os.path.join(HERE, "product.wxs")], cwd=HERE)

    ET.register_namespace("", WIX)
    root = ET.fromstring(source)
    product = root.find("w:Product", NS)
    product_code = str(uuid.uuid5(uuid.UUID(product.get("UpgradeCode")), a.version)).upper()
    product.set("Id", product_code)
    extras = take_out_extras(root, product)

    out_dir = os.path.dirname(os.path.abspath(a.out))
    os.makedirs(out_dir, exist_ok=True)
    with tempfile.TemporaryDirectory(dir=out_dir) as tmp:
        # wixl takes sources relative to the folder of the .wxs only.
        for f in root.iter("{%s}File" % WIX):
            f.set("Source", os.path.relpath(extras.sources[f.get("Id")], tmp))
        wxs = os.path.join(tmp, "product.wxs")
        ET.ElementTree(root).write(wxs, encoding="utf-8", xml_declaration=True)
        msi = os.path.join(tmp, "product.msi")
        run(["wixl", "-a", "x64", "-o", msi, wxs], cwd=tmp)
        write_extras(msi, extras)
        os.replace(msi, a.out)
    print("%s %s (product code {%s})" % (a.out, a.version, product_code))


if __name__ == "__main__":
    main()
