#!/usr/bin/env bash
# Resident memory of the first session after sign-up, as a newcomer has it: a fresh
# `scripts/run` (Xvfb, a private keyring, the stand-in) goes through the onboarding with its intro
# video, signs a new user up, confirms the address, signs in through the security-key screens
# (all typed with xdotool: tests/support/first_run_driver.sh) and VmRSS is read from
# /proc/PID/status SECONDS_ON_MAIN (default 20) seconds after the main screen's last step (median
# of RUNS runs, default 3); the last run's largest mapped files are listed. Needs xdotool
# (`scripts/setup --soak`). With SMAPS_OUT=FILE the last run's /proc/PID/smaps is copied there.
#   bench/first_session_memory.sh
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=tests/support/first_run_driver.sh
. "$here/tests/support/first_run_driver.sh"
command -v xdotool >/dev/null || { echo "first_session_memory: xdotool is missing (scripts/setup --soak)" >&2; exit 1; }
cmake --build "$here/build" --target corvane corvane-standins >/dev/null

work=$(mktemp -d)
pid=""
cleanup() {
  if [ -n "$pid" ]; then kill -TERM "$pid" 2>/dev/null || true; fi
  if [ -n "${first_run_runner:-}" ]; then wait "$first_run_runner" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

samples=()
for run in $(seq 1 "${RUNS:-3}"); do
  home="$work/run-$run" log="$work/run-$run.log"
  first_run_start "$home" "$log"
  first_run_onboard_and_sign_up "$log" "first$run.$RANDOM@example.com" "First-pass-$RANDOM-7" &&
    first_run_confirm_and_sign_in "$log" || { cat "$log" >&2; exit 1; }
  sleep "${SECONDS_ON_MAIN:-20}"
  pid=$(first_run_pid "$home")
  kill -0 "$pid" || { cat "$log" >&2; exit 1; }
  samples+=("$(awk '/^VmRSS/ {print $2}' "/proc/$pid/status")")
  cp "/proc/$pid/smaps" "$work/smaps"
  kill -TERM "$pid"
  wait "$first_run_runner" || true
  pid="" first_run_runner=""
done

echo "VmRSS kB, ${SECONDS_ON_MAIN:-20} s on the main screen of the first session after sign-up: ${samples[*]}"
printf '%s\n' "${samples[@]}" | sort -n | awk '{a[NR]=$1} END {print "median_rss_kB", a[int((NR+1)/2)]}'
echo "largest mapped files (resident kB) of the last run:"
awk '/^[0-9a-f]+-[0-9a-f]+ / {file = (NF >= 6) ? $6 : "[anonymous]"} /^Rss:/ {rss[file] += $2}
     END {for (f in rss) printf "%8d %s\n", rss[f], f}' "$work/smaps" | sort -rn | head -16
[ -z "${SMAPS_OUT:-}" ] || cp "$work/smaps" "$SMAPS_OUT"
