# Sourced by the memory benchmarks. sample_resident_memory SECONDS WHAT COMMAND [ARGUMENT...]
# starts COMMAND (a program, or a shell function that execs one) RUNS times (default 3), reads
# VmRSS from /proc/PID/status SECONDS after each start, stops it, and prints the samples and their
# median ("median_rss_kB N"). With SMAPS_OUT=FILE the last start's /proc/PID/smaps is copied there.
# A caller's EXIT trap runs stop_sampled_program, so that no start outlives an interrupted run.
sampled_pid=""
stop_sampled_program() {
  if [ -n "$sampled_pid" ]; then kill "$sampled_pid" 2>/dev/null || true; fi
}
sample_resident_memory() {
  local seconds=$1 what=$2
  shift 2
  local log samples=()
  log=$(mktemp)
  for _ in $(seq 1 "${RUNS:-3}"); do
    "$@" >"$log" 2>&1 &
    sampled_pid=$!
    sleep "$seconds"
    kill -0 "$sampled_pid" || { cat "$log" >&2; rm -f "$log"; return 1; }
    samples+=("$(awk '/^VmRSS/ {print $2}' "/proc/$sampled_pid/status")")
    [ -n "${SMAPS_OUT:-}" ] && cp "/proc/$sampled_pid/smaps" "$SMAPS_OUT"
    kill "$sampled_pid"
    wait "$sampled_pid" || true
    sampled_pid=""
  done
  rm -f "$log"
  echo "VmRSS kB, $seconds s after start, $what: ${samples[*]}"
  printf '%s\n' "${samples[@]}" | sort -n | awk '{a[NR]=$1} END {print "median_rss_kB", a[int((NR+1)/2)]}'
}
