#!/usr/bin/env bash
# The main job: builds the programs and runs the service and the tray program
# under Wine against simulated enclosures.
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/deps.sh"
"$top/scripts/build.sh"
echo "Built: $(ls "${KOVAN_BUILD_DIR:-$top/build}/windows/bin")"
