#!/usr/bin/env bash
# Installs the peer subdivision libraries the subdivision benchmark compares
# against (OpenSubdiv, CGAL, OpenMesh), only those missing. They are needed by
# the benchmark alone: the editor, its tools and its tests build without them.
# Uses sudo when not run as root.
set -euo pipefail

PACKAGES=(libosd-dev libcgal-dev libopenmesh-dev)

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
