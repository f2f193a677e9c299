#!/usr/bin/env bash
# Resident memory of corvane signed in: under Xvfb, in a private D-Bus session with an unlocked
# gnome-keyring (tests/support/with-keyring), against the stand-in services in a temporary folder.
# A new user is signed up, confirmed through the stand-in's outbox, signed in with two saved
# logins (bench/signed_in_user, as corvane signs in); corvane then starts with that stored sign-in
# and VmRSS is read from /proc/PID/status 20 s after its start (median of RUNS starts, default 3).
# With SMAPS_OUT=FILE the last start's /proc/PID/smaps is copied there.
#   bench/signed_in_memory.sh [BUILD_DIR]      (default: build)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$here/build}" && pwd)

# with-keyring drops DISPLAY (no keyring prompt may wait for a person): corvane gets it back.
if [ -z "${QUILLON_IN_KEYRING_SESSION:-}" ] && [ -z "${BENCH_DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1280x800x24 -nolisten tcp" env -u QT_QPA_PLATFORM bash -c 'export BENCH_DISPLAY=$DISPLAY; exec "$0" "$@"' "$0" "$build"
fi
if [ -z "${QUILLON_IN_KEYRING_SESSION:-}" ]; then
  BENCH_DISPLAY="$BENCH_DISPLAY" exec "$here/tests/support/with-keyring" "$0" "$build"
fi

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

export QUILLON_USER_POOL_ID=us-east-1_StandIn
"$build/standins/corvane-standins" --data "$work/standins" --port 0 >"$work/url" &
pids+=($!)
url=""
for _ in $(seq 1 400); do
  url=$(sed -n 's/^listening on //p' "$work/url")
  [ -n "$url" ] && break
  sleep 0.05
done
[ -n "$url" ] || { echo "signed_in_memory: the stand-in services did not start" >&2; exit 1; }
export QUILLON_API_BASE_URL="$url" QUILLON_USER_POOL_ENDPOINT="$url/" QUILLON_STATISTICS_ENDPOINT="$url/event"
export QUILLON_REACHABILITY_PROBE_URL="$url/standin/health" QUILLON_UPDATE_FEED_URL="$url/installers/linux/update.xml"
export QUILLON_SERVER_LIST_URL="$url/serverlist/v2/"

email="memory-$$@example.com"
password="a long enough password"
"$build/bench/signed_in_user" sign-up "$email" "$password"
code=$(curl -sf "$url/standin/outbox?to=$email" | python3 -c 'import json,sys; print(json.load(sys.stdin)[-1]["code"])')
curl -sf -o /dev/null "$url/standin/confirm?user=$email&code=$code"
"$build/bench/signed_in_user" sign-in "$email" "$password"

samples=()
for _ in $(seq 1 "${RUNS:-3}"); do
  DISPLAY="$BENCH_DISPLAY" "$build/app/corvane" >"$work/corvane.log" 2>&1 &
  pid=$!
  sleep 20
  kill -0 "$pid" || { cat "$work/corvane.log" >&2; exit 1; }
  samples+=("$(awk '/^VmRSS/ {print $2}' "/proc/$pid/status")")
  [ -n "${SMAPS_OUT:-}" ] && cp "/proc/$pid/smaps" "$SMAPS_OUT"
  kill "$pid"
  wait "$pid" || true
done
echo "VmRSS kB, 20 s after start, signed in with two saved logins: ${samples[*]}"
printf '%s\n' "${samples[@]}" | sort -n | awk '{a[NR]=$1} END {print "median_rss_kB", a[int((NR+1)/2)]}'
