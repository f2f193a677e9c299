#!/usr/bin/env bash
# A newcomer's first minutes, again and again: each round starts `scripts/run` in a folder of its
# own, goes through the onboarding by keyboard (Get Started; the intro video plays a few seconds,
# then Skip; Continue at the extension step; Share Usage Data) and signs up by keyboard (address,
# Return, password, Tab, confirmation, Return) until the stand-in sends the confirmation mail,
# then ends the program with SIGTERM (as a log-out does). A round fails when the program dies
# before that (a crash), the mail never goes out, or the program's exit status is not 0.
#
# Not part of scripts/test: it takes about half a minute a round. Needs xdotool
# (`scripts/setup --soak` installs it) and builds what is missing.
#
# Usage: tests/soak/first_run.sh [ROUNDS] [AT_ONCE]     (default: 10 rounds, 2 at once)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
rounds=${1:-10}
at_once=${2:-2}
# shellcheck source=tests/support/first_run_driver.sh
. "$root/tests/support/first_run_driver.sh"

"$root/scripts/setup" --soak
command -v xdotool >/dev/null || { echo "soak: xdotool is missing" >&2; exit 1; }
[ -f "$root/build/build.ninja" ] || cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$root/build" --target corvane corvane-standins >/dev/null

work=$(mktemp -d /tmp/quillon-soak.XXXXXX)
echo "soak: $rounds rounds, $at_once at once; logs in $work"

round() {  # number
  local n=$1 home="$work/round-$1" log="$work/round-$1.log" outcome="" reason
  first_run_start "$home" "$log"
  if ! reason=$(first_run_onboard_and_sign_up "$log" "soak$n.$RANDOM@example.com" "Soak-pass-$RANDOM-9" 2>&1); then
    outcome="failed: ${reason##*$'\n'}"
  fi
  local pid
  pid=$(first_run_pid "$home" || true)
  if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then kill -TERM "$pid"; fi
  local status=0
  wait "$first_run_runner" || status=$?
  if grep -q -i 'segmentation\|SIGSEGV\|core dumped\|Aborted' "$log"; then outcome="crashed"; fi
  [ -z "$outcome" ] && [ "$status" -ne 0 ] && outcome="exit status $status"
  echo "round $n: ${outcome:-ok}"
}

for ((start = 1; start <= rounds; start += at_once)); do
  for ((n = start; n < start + at_once && n <= rounds; n++)); do round "$n" & done
  wait
done | tee "$work/summary"
ok=$(grep -c ': ok$' "$work/summary" || true)
echo "soak: $ok of $rounds rounds went through the onboarding and sign-up without a fault"
[ "$ok" -eq "$rounds" ]
