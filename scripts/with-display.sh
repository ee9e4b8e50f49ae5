#!/usr/bin/env bash
# Runs a command with an X display: the current one, or a private Xvfb started
# for it when DISPLAY is unset (stopped when the command ends).
#   scripts/with-display.sh COMMAND [ARGS...]
set -euo pipefail
if [[ -n "${DISPLAY:-}" ]]; then
  exec "$@"
fi
DISPLAY_FILE="$(mktemp)"
Xvfb -displayfd 4 -screen 0 1600x1200x24 -nolisten tcp -noreset 4>"$DISPLAY_FILE" >/dev/null 2>&1 &
XVFB_PID=$!
trap 'kill "$XVFB_PID" 2>/dev/null || true; rm -f "$DISPLAY_FILE"' EXIT
for _ in $(seq 100); do [[ -s "$DISPLAY_FILE" ]] && break; sleep 0.1; done
export DISPLAY=":$(cat "$DISPLAY_FILE")"
status=0
"$@" || status=$?
exit $status
