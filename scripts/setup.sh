#!/usr/bin/env bash
# Installs what the build and the tests need on Debian, when something is missing.
set -euo pipefail

# clang, libclang-rt-dev (the sanitizer and libFuzzer runtimes) and llvm (the
# symbolizer that names file and line in a report) are for the clang stage of scripts/ci.sh;
# clang-format for its format stage.
packages=(g++ cmake ninja-build pkg-config libncurses-dev libgtest-dev libgmock-dev tmux socat
          tshark lintian python3 clang libclang-rt-dev llvm clang-format)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  if command -v sudo >/dev/null && sudo -n true 2>/dev/null; then
    SUDO=sudo
  else
    echo "These Debian packages are needed: ${missing[*]}" >&2
    echo "Install them as root: apt-get install -y ${missing[*]}" >&2
    exit 1
  fi
else
  SUDO=
fi
echo "Installing: ${missing[*]}"
# noninteractive: the wireshark-common question (capture rights) takes its default.
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq "${missing[@]}" </dev/null
