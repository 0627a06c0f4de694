# Timing helpers of the shell tests that signal an Octave session, sourced.
# Seconds since $1 (a date +%s.%N), and whether $1 > $2.
since() { awk -v from="$1" -v now="$(date +%s.%N)" 'BEGIN { printf "%.2f", now - from }'; }
greater() { awk -v a="$1" -v b="$2" 'BEGIN { exit !(a > b) }'; }

# Waits until a line of file $1 matches $2, for at most $3 seconds.
wait_for() {
  start=$(date +%s.%N)
  while ! grep -q "$2" "$1"; do
    if greater "$(since "$start")" "$3"; then return 1; fi
    sleep 0.02
  done
}
