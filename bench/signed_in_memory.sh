#!/usr/bin/env bash
# Resident memory of corvane signed in with two saved logins (bench/support/signed_in_session.sh:
# Xvfb, a private keyring and home, the stand-in, a new user signed in as corvane signs in):
# corvane starts with that stored sign-in and VmRSS is read from /proc/PID/status 20 s after its
# start (median of RUNS starts, default 3). With SMAPS_OUT=FILE the last start's
# /proc/PID/smaps is copied there.
#   bench/signed_in_memory.sh [BUILD_DIR]      (default: build)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$here/build}" && pwd)

if [ -z "${BENCH_SIGNED_IN_SESSION:-}" ]; then
  exec "$here/bench/support/signed_in_session.sh" "$build" 2 "$0" "$build"
fi

log=$(mktemp)
pid=""
cleanup() {
  if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; fi
  rm -f "$log"
}
trap cleanup EXIT

samples=()
for _ in $(seq 1 "${RUNS:-3}"); do
  DISPLAY="$BENCH_DISPLAY" "$build/app/corvane" >"$log" 2>&1 &
  pid=$!
  sleep 20
  kill -0 "$pid" || { cat "$log" >&2; exit 1; }
  samples+=("$(awk '/^VmRSS/ {print $2}' "/proc/$pid/status")")
  [ -n "${SMAPS_OUT:-}" ] && cp "/proc/$pid/smaps" "$SMAPS_OUT"
  kill "$pid"
  wait "$pid" || true
  pid=""
done
echo "VmRSS kB, 20 s after start, signed in with two saved logins: ${samples[*]}"
printf '%s\n' "${samples[@]}" | sort -n | awk '{a[NR]=$1} END {print "median_rss_kB", a[int((NR+1)/2)]}'
