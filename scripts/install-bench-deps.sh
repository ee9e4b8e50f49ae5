#!/usr/bin/env bash
# Installs the peer subdivision libraries the subdivision benchmark compares
# against (OpenSubdiv, CGAL, OpenMesh), only those missing. They are needed by
# the benchmark alone: the editor, its tools and its tests build without them.
# Uses sudo when not run as root.
set -euo pipefail
exec "$(dirname "$0")/install-deps.sh" --only libosd-dev libcgal-dev libopenmesh-dev
