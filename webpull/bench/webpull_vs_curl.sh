#!/usr/bin/env bash
# Times webpull against curl on one large download from a server on 127.0.0.1,
# written to a file and to /dev/null, and prints webpull's time divided by
# curl's (the goal: at most 1.05). The two run in turn, one pair at a time, and
# the figures are medians over the pairs.
#
#   webpull/bench/webpull_vs_curl.sh [webpull-binary] [runs] [size-in-MiB]
#
# Defaults: the release build's binary, 5 runs, 500 MiB. Needs curl and python3.
set -euo pipefail
cd "$(dirname "$0")/../.."
webpull=$(realpath "${1:-build/release/webpull/webpull}")
runs=${2:-5}
size_mib=${3:-500}

work=$(mktemp -d)
server_pid=
cleanup() {
  [[ -z "$server_pid" ]] || kill "$server_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

mkdir "$work/served"
head -c "$((size_mib * 1024 * 1024))" /dev/urandom > "$work/served/body.bin"
python3 webpull/bench/local_server.py "$work/served" > "$work/port" &
server_pid=$!
for _ in $(seq 100); do
  [[ -s "$work/port" ]] && break
  sleep 0.05
done
url="http://127.0.0.1:$(head -n 1 "$work/port")/body.bin"

# Appends "wall user sys" in seconds for one run of the command to the file $1.
timed() {
  local log=$1
  shift
  local TIMEFORMAT='%R %U %S'
  { time "$@" > /dev/null 2>&1; } 2>> "$log"
}

# The median of the numbers on standard input.
median() {
  sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# Checks once that both programs bring the whole body, so that no failure is timed.
"$webpull" "$url" "$work/check"
cmp -s "$work/served/body.bin" "$work/check" || { echo "webpull's download differs" >&2; exit 1; }
curl -sS --fail -o "$work/check" "$url"
cmp -s "$work/served/body.bin" "$work/check" || { echo "curl's download differs" >&2; exit 1; }
rm -f "$work/check"

echo "webpull vs curl, ${size_mib} MiB from 127.0.0.1, $runs runs each (medians)"
printf '%-10s %9s %9s %9s %9s %9s %9s\n' target webpull_s curl_s ratio wp_cpu_s curl_cpu_s cpu_ratio
for target in file /dev/null; do
  destination=$target
  [[ "$target" == file ]] && destination="$work/download.bin"
  : > "$work/webpull.times"
  : > "$work/curl.times"
  for _ in $(seq "$runs"); do
    timed "$work/webpull.times" "$webpull" "$url" "$destination"
    timed "$work/curl.times" curl -sS --fail -o "$destination" "$url"
  done
  paste "$work/webpull.times" "$work/curl.times" |
    awk '{ print $1 / $4, ($2 + $3) / ($5 + $6), $1, $4, $2 + $3, $5 + $6 }' > "$work/pairs"
  column() { awk -v c="$1" '{ print $c }' "$work/pairs" | median; }
  printf '%-10s %9.3f %9.3f %9.3f %9.3f %9.3f %9.3f\n' "$target" \
    "$(column 3)" "$(column 4)" "$(column 1)" "$(column 5)" "$(column 6)" "$(column 2)"
  rm -f "$work/download.bin"
done
