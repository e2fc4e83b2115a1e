#!/usr/bin/env bash
# The window starts one worker per processor it may use, as the converter
# does: under "taskset -c 0" one, otherwise as many as the affinity allows.
# Counted as the pool's named threads of the running program.
set -euo pipefail
program="$1"
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/fresh_home.sh"
command -v taskset >/dev/null || { echo "taskset is missing (util-linux)"; exit 77; }

workers_of() {
  local pid="$1" count=0
  for comm in /proc/"$pid"/task/*/comm; do
    [ "$(cat "$comm" 2>/dev/null)" = fh-worker ] && count=$((count + 1))
  done
  echo "$count"
}

# Starts the window offscreen and answers its worker count once the pool
# is up (it is made before the window is shown).
count_workers() {
  QT_QPA_PLATFORM=offscreen "$@" & local pid=$!
  local seen=0
  for _ in $(seq 1 300); do
    seen="$(workers_of "$pid")"
    [ "$seen" -gt 0 ] && break
    kill -0 "$pid" 2>/dev/null || { echo "the program ended early" >&2; break; }
    sleep 0.1
  done
  sleep 0.3  # every worker of the pool has started by now
  seen="$(workers_of "$pid")"
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  echo "$seen"
}

one="$(count_workers taskset -c 0 "$program")"
[ "$one" = 1 ] || { echo "under taskset -c 0: $one workers, expected 1"; exit 1; }
allowed="$(nproc)"
all="$(count_workers "$program")"
[ "$all" = "$allowed" ] || { echo "with $allowed processors allowed: $all workers"; exit 1; }
echo "workers: 1 under taskset -c 0, $all with $allowed processors allowed"
