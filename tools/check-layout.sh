#!/usr/bin/env bash
# Rules of the tree's layout:
#   * windows.h (and the other Win32 headers) only inside win32/ folders;
#   * no message id written as a number in C++: the names of the headers
#     generated from the .mc tables only (tools/check_message_ids.py).
top=$(cd "$(dirname "$0")/.." && pwd)
status=0
bad=$(cd "$top" && grep -rlE '#\s*include\s*[<"](windows|winsock2|ws2tcpip|commctrl|shellapi)\.h' \
  --include='*.cc' --include='*.h' --include='*.cpp' . | grep -v '/win32/' | grep -v '^./build/')
if [ -n "$bad" ]; then
  echo "windows.h outside win32/ folders:"; echo "$bad"; status=1
fi
python3 "$top/tools/check_message_ids.py" "$top" || status=1
[ $status = 0 ] && echo "layout ok"
exit $status
