#!/usr/bin/env bash
# Installs what is missing (sudo when not root), builds, makes the data files
# and starts the editor with the repository root as its working directory.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh build
exec ./build/kelvane "$@"
