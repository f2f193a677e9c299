#!/usr/bin/env bash
# Runs a command with corvane signed in: under Xvfb, in a private D-Bus session with an unlocked
# gnome-keyring and a private home (tests/support/with-keyring), against the stand-in services in
# a temporary folder. A new user is signed up, confirmed through the stand-in's outbox and signed
# in with LOGINS saved logins (bench/signed_in_user, which signs in and saves them as corvane
# does), so the next start of corvane restores that sign-in. The command then runs with the
# stand-in's deployment values (QUILLON_*), BENCH_DISPLAY (the Xvfb display; the session itself
# has none) and BENCH_SIGNED_IN_SESSION=1 exported; its exit status is the script's.
#   bench/support/signed_in_session.sh BUILD_DIR LOGINS COMMAND [ARGUMENT...]
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "$1" && pwd)
logins=$2
shift 2

# with-keyring drops DISPLAY (no keyring prompt may wait for a person): the command gets it back.
if [ -z "${QUILLON_IN_KEYRING_SESSION:-}" ] && [ -z "${BENCH_DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1280x800x24 -nolisten tcp" env -u QT_QPA_PLATFORM \
    bash -c 'export BENCH_DISPLAY=$DISPLAY; exec "$0" "$@"' "$0" "$build" "$logins" "$@"
fi
if [ -z "${QUILLON_IN_KEYRING_SESSION:-}" ]; then
  BENCH_DISPLAY="$BENCH_DISPLAY" exec "$here/tests/support/with-keyring" "$0" "$build" "$logins" "$@"
fi

work=$(mktemp -d)
standins=""
cleanup() {
  if [ -n "$standins" ]; then kill "$standins" 2>/dev/null || true; wait "$standins" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

export QUILLON_USER_POOL_ID=us-east-1_StandIn
"$build/standins/corvane-standins" --data "$work/standins" --port 0 >"$work/url" &
standins=$!
url=""
for _ in $(seq 1 400); do
  url=$(sed -n 's/^listening on //p' "$work/url")
  [ -n "$url" ] && break
  sleep 0.05
done
[ -n "$url" ] || { echo "signed_in_session: the stand-in services did not start" >&2; exit 1; }
export QUILLON_API_BASE_URL="$url" QUILLON_USER_POOL_ENDPOINT="$url/" QUILLON_STATISTICS_ENDPOINT="$url/event"
export QUILLON_REACHABILITY_PROBE_URL="$url/standin/health" QUILLON_UPDATE_FEED_URL="$url/installers/linux/update.xml"
export QUILLON_SERVER_LIST_URL="$url/serverlist/v2/"

email="bench-$$@example.com"
password="a long enough password"
"$build/bench/signed_in_user" sign-up "$email" "$password"
code=$(curl -sf "$url/standin/outbox?to=$email" | python3 -c 'import json,sys; print(json.load(sys.stdin)[-1]["code"])')
curl -sf -o /dev/null "$url/standin/confirm?user=$email&code=$code"
"$build/bench/signed_in_user" sign-in "$email" "$password" "$logins"

export BENCH_SIGNED_IN_SESSION=1
"$@"
