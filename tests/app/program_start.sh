#!/usr/bin/env bash
# Starts the real program twice on the X server that xvfb-run gave us: the
# first start stores the desktop folder as the output folder, the second
# start keeps what the first stored. Optionally saves a screenshot.
set -euo pipefail
program="$1"
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/fresh_home.sh"
ini="$XDG_CONFIG_HOME/Quillmere.ini"

start_and_wait() {
  "$program" & pid=$!
  # Up to 30 s: a loaded machine (a parallel test run) starts Qt slowly.
  for _ in $(seq 1 300); do
    if xwininfo -root -tree 2>/dev/null | grep -q '"Fernhollow"'; then return 0; fi
    kill -0 "$pid" 2>/dev/null || { echo "the program ended before its window opened"; exit 1; }
    sleep 0.1
  done
  echo "no window titled Fernhollow appeared"; exit 1
}

start_and_wait
grep -qx "Text1=$HOME/Desktop/" "$ini" || { echo "first start did not store the desktop folder:"; cat "$ini"; exit 1; }
if [ -n "${FERNHOLLOW_SCREENSHOT:-}" ]; then
  sleep 1
  xwd -root -silent > "$FERNHOLLOW_SCREENSHOT"
fi
kill "$pid"; wait "$pid" 2>/dev/null || true

sed -i "s|^Text1=.*|Text1=/srv/results/|" "$ini"
start_and_wait
grep -qx "Text1=/srv/results/" "$ini" || { echo "second start changed the stored folder:"; cat "$ini"; exit 1; }
echo "window opened twice; the output folder was stored and restored"
