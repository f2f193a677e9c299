# Sourced by tests/soak/first_run.sh and bench/first_session_memory.sh: a newcomer's first
# minutes typed by keyboard into a fresh `scripts/run` (its own Xvfb, private D-Bus session,
# keyring and stand-in) with xdotool. The steps wait a fixed while for each screen, generous for a
# busy machine; a step that cannot go on prints why and returns 1.
#   first_run_start HOME LOG          starts scripts/run with its data in HOME; sets first_run_runner
#   first_run_onboard_and_sign_up LOG ADDRESS PASSWORD
#                                     the onboarding (Get Started, the video a few seconds, Skip,
#                                     Continue, Share Usage Data), then sign-up (address, Return,
#                                     password, Tab, confirmation, Return) until the mail goes out
#   first_run_confirm_and_sign_in LOG confirms the address through the stand-in's link, then
#                                     "I Confirmed, Log In", the security key ("I Saved My Key",
#                                     "Continue Anyway") and the start-at-login question
#   first_run_pid HOME                the running corvane's process id (from its instance lock)
first_run_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)

first_run_wait() {  # what, seconds, command...
  local what=$1 limit=$2; shift 2
  local end=$((SECONDS + limit))
  until "$@" >/dev/null 2>&1; do
    [ $SECONDS -lt $end ] || { echo "timed out waiting for $what"; return 1; }
    sleep 0.2
  done
}

first_run_start() {  # home, log
  mkdir -p "$1"
  QUILLON_RUN_HOME="$1" setsid env -u DISPLAY -u WAYLAND_DISPLAY -u DBUS_SESSION_BUS_ADDRESS \
    "$first_run_root/scripts/run" --no-setup >"$2" 2>&1 &
  first_run_runner=$!
}

first_run_key() {  # seconds to wait first, keys...
  sleep "$1"; shift
  xdotool key --delay 60 "$@"
}

first_run_type() { xdotool type --delay 40 "$1"; }

first_run_onboard_and_sign_up() {  # log, address, password
  local log=$1 address=$2 password=$3
  first_run_wait "the program" 120 grep -q '^run: starting Quillon' "$log" || return 1
  DISPLAY=$(sed -n 's/^run: no display here; Quillon runs on the virtual display \(:[0-9]*\).*/\1/p' "$log")
  [ -n "$DISPLAY" ] || { echo "no display in the log"; return 1; }
  export DISPLAY
  first_run_wait "the window" 60 xdotool search --onlyvisible --name '^Quillon$' || return 1
  first_run_key 2 Return        # Get Started
  first_run_key 4 Tab Return    # the video plays a while, then Skip
  first_run_key 2 Return        # Continue (the extension step)
  first_run_key 2 Return        # Share Usage Data
  sleep 3; first_run_type "$address"; first_run_key 0.5 Return
  sleep 3; first_run_type "$password"; first_run_key 0.3 Tab; first_run_type "$password"; first_run_key 0.3 Return
  # The stand-in prints each mail it sends, with its recipient.
  first_run_wait "the confirmation mail" 60 grep -qiF "mail to $address" "$log"
}

first_run_confirm_and_sign_in() {  # log
  local log=$1 link
  link=$(sed -n 's/^standins:   open //p' "$log" | tail -n1)
  [ -n "$link" ] || { echo "no confirmation link in the log"; return 1; }
  curl -fsS "$link" >/dev/null || { echo "the confirmation link failed"; return 1; }
  first_run_key 1 Return        # I Confirmed, Log In
  first_run_key 8 Return        # I Saved My Key
  first_run_key 2 Tab Return    # Continue Anyway (Return alone is Save to File…)
  first_run_key 4 Return        # Continue (start at login)
}

first_run_pid() {  # home
  local lock="$1/run/app.quillon.corvane.instance.lock"
  [ -f "$lock" ] && head -n1 "$lock"
}
