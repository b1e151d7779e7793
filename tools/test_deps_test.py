#!/usr/bin/env python3
"""What the build and the tests need is there on a fresh machine, from the
packages scripts/deps.sh installs:

  - the tests run under the system's interpreter whenever it exists, whatever
    other python3 comes first on the PATH;
  - every module that any Python file of the tree imports is found by that
    interpreter (a module of the tree itself, or one of the standard library,
    or one of a package that scripts/deps.sh lists);
  - every outside program the tests start is on the PATH, and its package is
    in scripts/deps.sh.

    test_deps_test.py TOP
"""
import ast
import importlib.util
import os
import re
import shutil
import subprocess
import sys

# The Debian packages of the modules and programs that are not Python's own.
MODULE_PACKAGES = {
    "aiosmtpd": "python3-aiosmtpd",
    "prometheus_client": "python3-prometheus-client",
    "yaml": "python3-yaml",
}
PROGRAM_PACKAGES = {
    "cmake": "cmake",
    "wine": "wine",
    "wineserver": "wine",
    "Xvfb": "xvfb",
    "xdotool": "xdotool",
    "xwininfo": "x11-utils",
    "convert": "imagemagick",
    "wixl": "wixl",
    "msiinfo": "msitools",
    "msibuild": "msitools",
    "dovecot": "dovecot-pop3d",
    "openssl": "openssl",
    "promtool": "prometheus",
    "prometheus": "prometheus",
    "prometheus-node-exporter": "prometheus-node-exporter",
    "x86_64-w64-mingw32-windmc": "binutils-mingw-w64-x86-64",
    "x86_64-w64-mingw32-g++-posix": "g++-mingw-w64-x86-64-posix",
}
SBIN = ["/usr/sbin", "/sbin", "/usr/bin", "/bin"]


def python_files(top):
    listed = subprocess.run(["git", "-C", top, "ls-files"], stdout=subprocess.PIPE, text=True)
    if listed.returncode == 0:
        names = listed.stdout.split()
    else:  # a copy without git: every file below top but the build trees
        names = [os.path.relpath(os.path.join(d, f), top) for d, subs, files in os.walk(top)
                 for f in files if not os.path.relpath(d, top).startswith("build")]
    for name in names:
        path = os.path.join(top, name)
        if name.endswith(".py"):
            yield path
        elif os.path.isfile(path) and not os.path.splitext(name)[1]:
            with open(path, "rb") as f:
                if re.match(rb"#!.*python", f.readline()):
                    yield path


def imported_modules(path):
    """The top-level names of every module imported anywhere in the file,
    functions and try blocks included."""
    with open(path, encoding="utf-8") as f:
        tree = ast.parse(f.read(), path)
    for node in ast.walk(tree):
        if isinstance(node, ast.Import):
            for alias in node.names:
                yield alias.name.split(".")[0]
        elif isinstance(node, ast.ImportFrom) and node.level == 0 and node.module:
            yield node.module.split(".")[0]


def deps_packages(top):
    with open(os.path.join(top, "scripts", "deps.sh")) as f:
        text = f.read()
    body = re.search(r"^packages=\((.*?)^\)", text, re.S | re.M)
    return set(re.sub(r"#.*", "", body.group(1)).split()) if body else set()


def main():
    top = os.path.abspath(sys.argv[1])
    failures = []
    system = "/usr/bin/python3"
    if os.path.exists(system) and os.path.realpath(sys.executable) != os.path.realpath(system):
        failures.append("the tests run under %s, not the system's %s" % (sys.executable, system))

    listed = deps_packages(top)
    if not listed:
        failures.append("no package list in scripts/deps.sh")
    files = list(python_files(top))
    local = {os.path.splitext(os.path.basename(p))[0] for p in files}
    modules = {}
    for path in files:
        for name in imported_modules(path):
            modules.setdefault(name, os.path.relpath(path, top))
    for name, where in sorted(modules.items()):
        if name in local or name in sys.stdlib_module_names:
            continue
        package = MODULE_PACKAGES.get(name)
        if package is None:
            failures.append("module %s (%s): no Debian package known for it here" % (name, where))
            continue
        if package not in listed:
            failures.append("module %s (%s): scripts/deps.sh does not install %s" % (name, where, package))
        if importlib.util.find_spec(name) is None:
            failures.append("module %s (%s): %s cannot import it" % (name, where, sys.executable))

    path = os.environ.get("PATH", "") + os.pathsep + os.pathsep.join(SBIN)
    for program, package in sorted(PROGRAM_PACKAGES.items()):
        if package not in listed:
            failures.append("program %s: scripts/deps.sh does not install %s" % (program, package))
        if shutil.which(program, path=path) is None:
            failures.append("program %s: not found (package %s)" % (program, package))

    for f in failures:
        print("FAIL: " + f)
    print("%d Python files, %d modules, %d programs checked" % (len(files), len(modules), len(PROGRAM_PACKAGES)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
