#!/usr/bin/env bash
# The layout check on a copy of the tree's sources: the copy as it stands
# passes, and each planted violation alone fails it with the file named.
set -u
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
fail() { echo "FAIL: $*"; status=1; }
(cd "$top" && git ls-files -co --exclude-standard -- '*.cc' '*.h' '*.cpp' | grep -v '^build/' |
  while read -r f; do [ -f "$f" ] && printf '%s\0' "$f"; done | xargs -0 cp --parents -t "$work")
out=$("$here/check-layout.sh" "$work" 2>&1) || fail "the unchanged copy fails: $out"
# file | text planted | what the report names
cases=(
  "tray/status/planted.cc|#include <windows.h>|windows.h outside win32/"
  "service/engine/planted.cc|#include \"service/host/command_line.h\"|engine includes host"
  "common/planted.cc|#include \"tray/afx/critical_section.h\"|common/planted.cc:1:"
  "tray/link/planted.cc|#include \"tray/shell/compose.h\"|tray/link includes tray/shell"
  "tray/afx/win32/planted.cc|#include \"tray/base/tray_messages.h\"|tray/afx includes tray/base"
  "tray/status/planted.cc|#include \"tray/settings/setting_pages.h\"|tray/status includes tray/settings"
  "tray/base/planted.h|#include \"tray/link/link.h\"|tray/base includes tray/link"
  "companion/planted.cc|#include \"tray/link/link.h\"|companion/planted.cc:1:"
  "tools/watch/planted.cc|#include \"tray/status/status_texts.h\"|tools/watch/planted.cc:1:"
  "service/planted.cc|int x = RecordBytes(r)[12];|record layout written outside"
)
for c in "${cases[@]}"; do
  IFS='|' read -r file text named <<<"$c"
  mkdir -p "$work/$(dirname "$file")"
  printf '%s\n' "$text" >"$work/$file"
  if out=$("$here/check-layout.sh" "$work" 2>&1); then
    fail "$file ($text) passed"
  else
    case "$out" in *"$named"*) ;; *) fail "$file: the report does not name \"$named\": $out" ;; esac
  fi
  rm -f "$work/$file"
done
[ $status = 0 ] && echo "every planted violation caught"
exit $status
