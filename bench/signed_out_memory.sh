#!/usr/bin/env bash
# Resident memory of corvane left running signed out: the offscreen platform, fresh and empty
# settings and caches for each start, no D-Bus session (the keychain answers "not available" at
# once) and no deployment file, as bench/app_startup starts it; the first start's onboarding is
# on screen. VmRSS is read from /proc/PID/status 10 s after the start (median of RUNS starts,
# default 3; SECONDS_AFTER_START overrides the wait). With SMAPS_OUT=FILE the last start's /proc/PID/smaps is
# copied there.
#   bench/signed_out_memory.sh [BUILD_DIR]      (default: build)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$here/build}" && pwd)
# shellcheck source=bench/support/resident_memory.sh
. "$here/bench/support/resident_memory.sh"

homes=$(mktemp -d)
trap 'stop_sampled_program; rm -rf "$homes"' EXIT

start_signed_out() {
  local home
  home=$(mktemp -d "$homes/home.XXXXXX")
  mkdir -p "$home/config" "$home/cache" "$home/data" "$home/run"
  chmod 700 "$home/run"
  exec env -u DISPLAY -u WAYLAND_DISPLAY -u XDG_SESSION_TYPE -u XDG_CURRENT_DESKTOP \
    QT_QPA_PLATFORM=offscreen XDG_CONFIG_HOME="$home/config" XDG_CACHE_HOME="$home/cache" \
    XDG_DATA_HOME="$home/data" XDG_RUNTIME_DIR="$home/run" \
    QUILLON_DEPLOYMENT_FILE=/nonexistent/deployment.json \
    DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/bus "$build/app/corvane"
}

sample_resident_memory "${SECONDS_AFTER_START:-10}" "signed out" start_signed_out
