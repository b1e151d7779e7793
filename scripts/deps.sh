#!/usr/bin/env bash
# Installs what the build and the tests need on Debian 12, when missing.
# Quick when everything is present; as non-root it only prints the command.
set -eu
packages=(
  cmake make g++ python3 googletest
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 mingw-w64-tools
  wine wine64 xvfb imagemagick x11-utils xdotool
  msitools wixl
  python3-aiosmtpd python3-prometheus-client python3-yaml dovecot-pop3d openssl
  prometheus prometheus-node-exporter
  locales fonts-vlgothic
  clang-14 libclang-rt-14-dev
)
missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -gt 0 ]; then
  cmd="apt-get install -y ${missing[*]}"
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

# The Japanese locale, for the tests that run the programs in Japanese.
if ! locale -a 2>/dev/null | grep -qi '^ja_JP\.utf-\?8$'; then
  if [ "$(id -u)" = 0 ]; then
    sed -i 's/^# *\(ja_JP.UTF-8 UTF-8\)/\1/' /etc/locale.gen
    grep -q '^ja_JP.UTF-8 UTF-8' /etc/locale.gen || echo 'ja_JP.UTF-8 UTF-8' >> /etc/locale.gen
    locale-gen >/dev/null
  else
    echo "The Japanese locale is missing. Run as root: locale-gen ja_JP.UTF-8"
  fi
fi
