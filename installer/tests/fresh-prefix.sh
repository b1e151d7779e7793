#!/usr/bin/env bash
# Starts the packages' Wine prefix afresh: ends its Wine server, removes it
# and boots a new one, so every run installs on a machine that has never
# seen the product.
set -eu
prefix=$1
top=$(cd "$(dirname "$0")/../.." && pwd)
"$top/installer/tests/end-prefix.sh" "$prefix"
rm -rf "$prefix"
# The runner creates and boots the prefix, and waits until its first
# session has ended, before it runs anything there; the session that the
# tests start has a display (the tray program's desktop).
"$top/tools/wine-run" --prefix "$prefix" --display cmd /c exit 0
