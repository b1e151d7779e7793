#!/usr/bin/env bash
# Fails when windows.h is included outside a win32/ folder.
top=$(cd "$(dirname "$0")/.." && pwd)
bad=$(cd "$top" && grep -rlE '#\s*include\s*[<"](windows|winsock2|ws2tcpip|commctrl|shellapi)\.h' \
  --include='*.cc' --include='*.h' --include='*.cpp' . | grep -v '/win32/' | grep -v '^./build/')
if [ -n "$bad" ]; then
  echo "windows.h outside win32/ folders:"; echo "$bad"; exit 1
fi
echo "layout ok"
