#!/usr/bin/env bash
# Resident memory of corvane after its first start's onboarding, intro video included: as
# bench/signed_out_memory.sh starts it (the offscreen platform, fresh and empty settings and caches
# for each start, no D-Bus session, no deployment file), but as corvane-onboarded, which plays the
# video to its end and goes through the onboarding by itself; the pager and its player are then
# released and the sign-up and sign-in screens show. VmRSS is read from /proc/PID/status
# SECONDS_AFTER_END seconds (default 10) after the onboarding's end (median of RUNS starts,
# default 3), and the last start's largest mapped files are listed (resident kB from
# /proc/PID/smaps). With SMAPS_OUT=FILE that start's /proc/PID/smaps is copied there.
#   bench/onboarded_memory.sh [BUILD_DIR]      (default: build)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$here/build}" && pwd)

work=$(mktemp -d)
pid=""
cleanup() {
  if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

samples=()
for run in $(seq 1 "${RUNS:-3}"); do
  home="$work/home.$run"
  mkdir -p "$home/config" "$home/cache" "$home/data" "$home/run"
  chmod 700 "$home/run"
  env -u DISPLAY -u WAYLAND_DISPLAY -u XDG_SESSION_TYPE -u XDG_CURRENT_DESKTOP \
    QT_QPA_PLATFORM=offscreen XDG_CONFIG_HOME="$home/config" XDG_CACHE_HOME="$home/cache" \
    XDG_DATA_HOME="$home/data" XDG_RUNTIME_DIR="$home/run" \
    QUILLON_DEPLOYMENT_FILE=/nonexistent/deployment.json \
    DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/bus "$build/app/corvane-onboarded" >"$work/log" 2>&1 &
  pid=$!
  for _ in $(seq 1 1200); do
    grep -qx "onboarding finished" "$work/log" && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  grep -qx "onboarding finished" "$work/log" || { cat "$work/log" >&2; echo "onboarded_memory: the onboarding did not finish" >&2; exit 1; }
  grep -qx "intro video played to its end" "$work/log" || { cat "$work/log" >&2; echo "onboarded_memory: the video did not play" >&2; exit 1; }
  sleep "${SECONDS_AFTER_END:-10}"
  kill -0 "$pid" || { cat "$work/log" >&2; exit 1; }
  samples+=("$(awk '/^VmRSS/ {print $2}' "/proc/$pid/status")")
  cp "/proc/$pid/smaps" "$work/smaps"
  kill "$pid"
  wait "$pid" || true
  pid=""
done

echo "VmRSS kB, ${SECONDS_AFTER_END:-10} s after the onboarding (with its video) ended: ${samples[*]}"
printf '%s\n' "${samples[@]}" | sort -n | awk '{a[NR]=$1} END {print "median_rss_kB", a[int((NR+1)/2)]}'
echo "largest mapped files (resident kB) of the last start:"
awk '/^[0-9a-f]+-[0-9a-f]+ / {file = (NF >= 6) ? $6 : "[anonymous]"} /^Rss:/ {rss[file] += $2}
     END {for (f in rss) if (f ~ /^\//) printf "%8d %s\n", rss[f], f}' "$work/smaps" | sort -rn | head -12
[ -z "${SMAPS_OUT:-}" ] || cp "$work/smaps" "$SMAPS_OUT"
