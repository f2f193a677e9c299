#!/usr/bin/env bash
# Keeps a prepared signed-in session for repeated measurements: run inside
# bench/support/signed_in_session.sh, it writes the session's environment to FILE (lines for the
# shell's `.`) and waits until FILE is removed, which ends the session.
#   bench/support/signed_in_session.sh build 10000 bench/support/keep_session.sh /tmp/session.env
#   (set -a; . /tmp/session.env; build/bench/signed_in_start)   # as often as needed
#   rm /tmp/session.env
set -euo pipefail
file=$1
env | grep -E '^(QUILLON_|BENCH_|HOME=|XDG_|DBUS_SESSION_BUS_ADDRESS=|XAUTHORITY=)' |
  while IFS='=' read -r name value; do printf '%s=%q\n' "$name" "$value"; done >"$file.new"
mv "$file.new" "$file"
while [ -e "$file" ]; do sleep 1; done
