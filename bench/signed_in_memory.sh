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

# shellcheck source=bench/support/resident_memory.sh
. "$here/bench/support/resident_memory.sh"
trap stop_sampled_program EXIT
start_signed_in() { DISPLAY="$BENCH_DISPLAY" exec "$build/app/corvane"; }
sample_resident_memory 20 "signed in with two saved logins" start_signed_in
