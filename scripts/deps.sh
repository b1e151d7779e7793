#!/usr/bin/env bash
# Installs what the build and the tests need on Debian 12, when missing.
# Quick when everything is present; as non-root it only prints the command.
set -eu
packages=(
  cmake make g++ python3 googletest
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 mingw-w64-tools
  wine64 xvfb imagemagick x11-utils
  python3-aiosmtpd dovecot-pop3d
  locales fonts-vlgothic
)
missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -gt 0 ]; then
  cmd="apt-get install -y --no-install-recommends ${missing[*]}"
  if [ "$(id -u)" != 0 ]; then
    echo "Missing packages. Run as root:"
    echo "  apt-get update && $cmd"
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  # shellcheck disable=SC2086
  $cmd -qq >/dev/null
fi
