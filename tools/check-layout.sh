#!/usr/bin/env bash
# Rules of the tree's layout:
#   * windows.h (and the other Win32 headers) only inside win32/ folders;
#   * no message id written as a number in C++: the names of the headers
#     generated from the .mc tables only (tools/check_message_ids.py);
#   * the service's floors read top-down: host composes the settings store,
#     the engine and the pipe; the engine stands on mail and enclosure; a
#     file includes only its own folder and floors below it (tests and
#     benchmarks wire real pieces together as host does, and are exempt);
#     common/ includes nothing of service/ or tray/;
#   * the tray's floors read top-down the same way: the class layer (afx),
#     the base (texts, boxes, start-up names), the service link, then the
#     status window and the settings dialogs side by side, and the shell on
#     top; companion/ and tools/ include nothing of tray/;
#   * the record layout has one owner: no record or status area position
#     written as a number outside the record headers and the tests' expected
#     bytes, and no second definition of a position namespace, a case bay
#     bit or a summary alarm bit.
# Usage: check-layout.sh [TREE] (default: this source tree).
top=$(cd "${1:-$(dirname "$0")/..}" && pwd)
# The system's interpreter, the one the build pins (CMakeLists.txt).
python=/usr/bin/python3
[ -x "$python" ] || python=python3
status=0
bad=$(cd "$top" && grep -rlE '#\s*include\s*[<"](windows|winsock2|ws2tcpip|commctrl|shellapi)\.h' \
  --include='*.cc' --include='*.h' --include='*.cpp' . | grep -v '/win32/' | grep -v '^./build/')
if [ -n "$bad" ]; then
  echo "windows.h outside win32/ folders:"; echo "$bad"; status=1
fi
"$python" "$(dirname "$0")/check_message_ids.py" "$top" || status=1
floor() {
  case $1 in
    host) echo 4 ;; settings) echo 3 ;; engine | pipe) echo 2 ;; mail | enclosure) echo 1 ;; *) echo 0 ;;
  esac
}
upward=$(cd "$top" && grep -rnE '^#\s*include\s*"service/' --include='*.cc' --include='*.h' service |
  grep -vE '_(test|fake)\.(cc|h):|/bench/' |
  while IFS=: read -r file line text; do
    from=${file#service/}; from=${from%%/*}
    to=${text#*\"service/}; to=${to%%/*}
    [ "$from" = "$to" ] && continue
    [ "$(floor "$to")" -lt "$(floor "$from")" ] || echo "$file:$line: $from includes $to"
  done)
tray_floor() {
  case $1 in
    shell) echo 4 ;; status | settings) echo 3 ;; link) echo 2 ;; base) echo 1 ;; afx) echo 0 ;; *) echo 9 ;;
  esac
}
tray=$(cd "$top" && grep -rnE '^#\s*include\s*"tray/' --include='*.cc' --include='*.h' tray |
  grep -vE '_(test|fake)\.(cc|h):' |
  while IFS=: read -r file line text; do
    from=${file#tray/}; from=${from%%/*}
    to=${text#*\"tray/}; to=${to%%/*}
    [ "$from" = "$to" ] && continue
    [ "$(tray_floor "$to")" -lt "$(tray_floor "$from")" ] || echo "$file:$line: tray/$from includes tray/$to"
  done)
[ -n "$tray" ] && upward="${upward:+$upward
}$tray"
common=$(cd "$top" && grep -rnE '^#\s*include\s*"(service|tray)/' --include='*.cc' --include='*.h' common
  grep -rnE '^#\s*include\s*"tray/' --include='*.cc' --include='*.h' companion tools)
[ -n "$common" ] && upward="${upward:+$upward
}$common"
if [ -n "$upward" ]; then
  echo "includes against the floors:"; echo "$upward"; status=1
fi
records='^./common/(kovan_info|case_block|summary_entry|records)\.h:'
bad=$(cd "$top" && grep -rnE \
  -e '(RecordBytes\([^)]*\)|m_StatusArea)\s*(\[|\+)\s*[0-9]' \
  -e '^\s*namespace\s+(rec|area|area_byte|status_block|case_block|array_block|hdd_block|hdd_info|sensor)\s*\{' \
  -e 'constexpr\s+uint8_t\s+k(Bay|Alarm)[A-Za-z0-9]*\s*=\s*0x' \
  --include='*.cc' --include='*.h' . | grep -v '^./build/' | grep -v '_test\.cc:' | grep -vE "$records")
if [ -n "$bad" ]; then
  echo "record layout written outside its headers (common/kovan_info.h, case_block.h, summary_entry.h):"
  echo "$bad"; status=1
fi
[ $status = 0 ] && echo "layout ok"
exit $status
