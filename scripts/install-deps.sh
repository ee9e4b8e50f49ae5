#!/usr/bin/env bash
# Installs the Debian packages the editor and its tests need, only those missing.
# Uses sudo when not run as root.
set -euo pipefail

PACKAGES=(
  build-essential cmake pkg-config git
  freeglut3-dev libgl1-mesa-dev libglu1-mesa-dev libimgui-dev libstb-dev
  libmpg123-dev libsdl2-dev libkissfft-dev lame libmp3lame-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xdotool x11-utils imagemagick libosmesa6-dev
  python3 fonts-dejavu-core
)
# --with-dev-tools adds the fuzzing and formatting tools; --only PKG... installs
# just the packages named (used by scripts/install-bench-deps.sh).
case "${1:-}" in
  --with-dev-tools) PACKAGES+=(clang-14 libclang-rt-14-dev clang-format) ;;
  --only)
    shift
    PACKAGES=("$@")
    ;;
esac

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if ((${#missing[@]} == 0)); then
  exit 0
fi

SUDO=""
if [[ "$(id -u)" != "0" ]]; then
  SUDO="sudo"
  echo "Installing with sudo: ${missing[*]}"
else
  echo "Installing: ${missing[*]}"
fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
