#!/usr/bin/env bash
# A newcomer's first minutes, again and again: each round starts `scripts/run --fresh` in a folder
# of its own (its own Xvfb, private D-Bus session, keyring and stand-in), goes through the
# onboarding by keyboard (Get Started; the intro video plays a few seconds, then Skip; Continue at
# the extension step; Share Usage Data) and signs up by keyboard (address, Return, password, Tab,
# confirmation, Return) until the stand-in sends the confirmation mail, then ends the program with
# SIGTERM (as a log-out does). A round fails when the program dies before that (a crash), the mail
# never goes out, or the program's exit status is not 0.
#
# Not part of scripts/test: it takes about half a minute a round. Needs xdotool
# (`scripts/setup --soak` installs it) and a built tree (scripts/run builds what is missing).
#
# Usage: tests/soak/first_run.sh [ROUNDS] [AT_ONCE]     (default: 10 rounds, 2 at once)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
rounds=${1:-10}
at_once=${2:-2}

"$root/scripts/setup" --soak
command -v xdotool >/dev/null || { echo "soak: xdotool is missing" >&2; exit 1; }
# Builds once before the rounds start in parallel.
cmake --build "$root/build" --target corvane corvane-standins >/dev/null

work=$(mktemp -d /tmp/quillon-soak.XXXXXX)
echo "soak: $rounds rounds, $at_once at once; logs in $work"

# Waits up to $2 seconds for the command in $3... to succeed.
wait_until() {  # what, seconds, command...
  local what=$1 limit=$2; shift 2
  local end=$((SECONDS + limit))
  until "$@" 2>/dev/null; do
    [ $SECONDS -lt $end ] || { echo "timed out waiting for $what"; return 1; }
    sleep 0.2
  done
}

round() {  # number
  local n=$1 home="$work/round-$1" log="$work/round-$1.log"
  mkdir -p "$home"
  QUILLON_RUN_HOME="$home" setsid env -u DISPLAY -u WAYLAND_DISPLAY -u DBUS_SESSION_BUS_ADDRESS \
    "$root/scripts/run" --no-setup >"$log" 2>&1 &
  local runner=$!
  local outcome=""
  drive() {
    wait_until "the program" 120 grep -q '^run: starting Quillon' "$log" || return 1
    local display
    display=$(sed -n 's/^run: no display here; Quillon runs on the virtual display \(:[0-9]*\).*/\1/p' "$log")
    [ -n "$display" ] || { echo "no display in the log"; return 1; }
    export DISPLAY=$display
    wait_until "the window" 60 xdotool search --onlyvisible --name '^Quillon$' || return 1
    local window
    window=$(xdotool search --onlyvisible --name '^Quillon$' | head -n1)
    key() { sleep "$1"; shift; xdotool windowfocus --sync "$window" 2>/dev/null || true; xdotool key --delay 60 "$@"; }
    type_text() { xdotool type --delay 40 "$1"; }
    key 2 Return            # Get Started
    key 4 Tab Return        # the video plays, then Skip
    key 2 Return            # Continue (the extension step)
    key 2 Return            # Share Usage Data
    local address="soak$n.$RANDOM@example.com" password="Soak-pass-$RANDOM-9"
    sleep 3; type_text "$address"; key 0.5 Return
    sleep 3; type_text "$password"; key 0.3 Tab; type_text "$password"; key 0.3 Return
    # The stand-in prints each mail it sends, with its recipient.
    wait_until "the confirmation mail" 60 grep -qiF "$address" "$log" || return 1
  }
  if ! reason=$(drive 2>&1); then outcome="failed: ${reason##*$'\n'}"; fi
  local pid=""
  [ -f "$home/run/app.quillon.corvane.instance.lock" ] && pid=$(head -n1 "$home/run/app.quillon.corvane.instance.lock")
  if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then kill -TERM "$pid"; fi
  local status=0
  wait "$runner" || status=$?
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
