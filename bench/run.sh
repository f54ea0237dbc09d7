#!/usr/bin/env bash
# The scan's speed and memory, measured on this machine:
#
#   bench/run.sh [BUILD_DIR]     (default: build/release; a Release build, built beforehand)
#
# Makes a user log of 4,000,000 records (2 GB) with the sample generator in a scratch
# directory under $BENCH_DIR (default: $TMPDIR or /tmp) and prints:
#   - veltrona in plain-text mode against dd reading the same page-cached file with
#     bs=64k and with bs=1M, runs alternating, and the medians of the ratios (targets: at
#     most 1.0 and at most 1.2);
#   - the peak memory (maximum resident set) for 1,000 and for 4,000,000 records
#     (target: the same within 256 KiB, and under 8 MiB);
#   - a run in a real 80x25 terminal (tmux) against plain-text mode (target: 1.1x);
#   - a run on an empty user log, the median of many (target: under 5 ms).
# The scratch directory, with the 2 GB file, is removed at the end.
#
# BENCH_RUNS (default 7) sets the repetitions of the timed runs, BENCH_RECORDS (default
# 4000000) the size of the large log, and BENCH_CPU a processor to run everything timed
# on (taskset), which steadies the figures on a busy machine.
set -euo pipefail

build_dir=$(cd "${1:-build/release}" && pwd)
veltrona=$build_dir/veltrona
make_userlog=$build_dir/make_userlog
runs=${BENCH_RUNS:-7}
records=${BENCH_RECORDS:-4000000}
zero_runs=101
for tool in "$veltrona" "$make_userlog"; do
  if [ ! -x "$tool" ]; then
    echo "bench: $tool not found; build first, e.g." >&2
    echo "  cmake --preset release && cmake --build --preset release" >&2
    exit 2
  fi
done

need=()
[ -x /usr/bin/time ] || need+=(time)
command -v tmux >/dev/null || need+=(tmux)
if [ ${#need[@]} -gt 0 ]; then
  echo "bench: missing ${need[*]} (sudo apt install ${need[*]})" >&2
  exit 1
fi

pin=()
[ -n "${BENCH_CPU:-}" ] && pin=(taskset -c "$BENCH_CPU")

scratch=$(mktemp -d "${BENCH_DIR:-${TMPDIR:-/tmp}}/veltrona-bench.XXXXXX")
socket=veltrona-bench-$$
cleanup() {
  tmux -L "$socket" kill-server 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT

log_bytes=$((records * 512))
free_bytes=$(($(df -Pk "$scratch" | awk 'NR == 2 { print $4 }') * 1024))
if [ "$free_bytes" -lt $((log_bytes + 64 * 1024 * 1024)) ]; then
  echo "bench: $scratch has $((free_bytes / 1048576)) MiB free; the user log needs" \
    "$((log_bytes / 1048576)) MiB. Set BENCH_DIR to a roomier place." >&2
  exit 1
fi

# Elapsed wall time of a command in microseconds, standard input from /dev/null and
# standard output to /dev/null.
elapsed_us() {
  local start=$EPOCHREALTIME
  "${pin[@]}" "$@" </dev/null >/dev/null
  local end=$EPOCHREALTIME
  echo $(( ${end/./} - ${start/./} ))
}

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
ms() { awk -v us="$1" 'BEGIN { printf "%.1f ms", us / 1000 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

mkdir "$scratch/large" "$scratch/small" "$scratch/empty" "$scratch/terminal"
echo "Machine: $(nproc) processors, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'), Linux $(uname -r)"
echo "Making a user log of $records records ($((log_bytes / 1000000)) MB) in $scratch"
"$make_userlog" "$scratch/large/USERLOG.BBS" "$records"
"$make_userlog" "$scratch/small/USERLOG.BBS" 1000
: >"$scratch/empty/USERLOG.BBS"
cat "$scratch/large/USERLOG.BBS" >/dev/null  # into the page cache

echo
echo "Plain-text mode against dd, $runs runs each, alternating:"
cd "$scratch/large"
elapsed_us "$veltrona" >/dev/null  # once more through the cache, and the report exists
ours=() small=() large=() small_ratios=() large_ratios=()
for ((i = 0; i < runs; ++i)); do
  t_small=$(elapsed_us dd if=USERLOG.BBS bs=64k of=/dev/null status=none)
  t_v=$(elapsed_us "$veltrona")
  t_large=$(elapsed_us dd if=USERLOG.BBS bs=1M of=/dev/null status=none)
  ours+=("$t_v") small+=("$t_small") large+=("$t_large")
  small_ratios+=("$(ratio "$t_v" "$t_small")") large_ratios+=("$(ratio "$t_v" "$t_large")")
done
runs_of() { for t in "$@"; do ms "$t"; echo -n ", "; done | sed 's/, $//'; }
echo "  veltrona     median $(ms "$(printf '%s\n' "${ours[@]}" | median)")   runs: $(runs_of "${ours[@]}")"
echo "  dd bs=64k    median $(ms "$(printf '%s\n' "${small[@]}" | median)")   runs: $(runs_of "${small[@]}")"
echo "  dd bs=1M     median $(ms "$(printf '%s\n' "${large[@]}" | median)")   runs: $(runs_of "${large[@]}")"
echo "  ratio to dd bs=64k, median $(printf '%s\n' "${small_ratios[@]}" | median)   (target: at most 1.0)"
echo "  ratio to dd bs=1M,  median $(printf '%s\n' "${large_ratios[@]}" | median)   (target: at most 1.2)"

echo
echo "Peak memory (maximum resident set):"
peak_kib() { (cd "$1" && /usr/bin/time -f %M "$veltrona" </dev/null 2>&1 >/dev/null | tail -n 1); }
small_kib=$(peak_kib "$scratch/small")
large_kib=$(peak_kib "$scratch/large")
printf '  %9d records  %6d KiB\n' 1000 "$small_kib" "$records" "$large_kib"
printf '  difference         %6d KiB   (target: within 256 KiB, both under 8192 KiB)\n' \
  $((large_kib - small_kib))

echo
echo "A run in an 80x25 terminal (tmux) against plain-text mode, $runs runs each:"
# The program runs in the pane with the pane as its terminal; a script in the pane writes
# the elapsed time to a file, which is polled for.
cat >"$scratch/terminal/timed.sh" <<EOF
cd '$scratch/large'
start=\$EPOCHREALTIME
${pin[*]} '$veltrona'
end=\$EPOCHREALTIME
echo \$(( \${end/./} - \${start/./} )) >'$scratch/terminal/elapsed.tmp'
mv '$scratch/terminal/elapsed.tmp' '$scratch/terminal/elapsed'
EOF
terminal_us() {
  local result=$scratch/terminal/elapsed waited=0
  rm -f "$result"
  tmux -L "$socket" -f /dev/null new-session -d -x 80 -y 25 "bash '$scratch/terminal/timed.sh'"
  while [ ! -s "$result" ] && [ "$waited" -lt 6000 ]; do sleep 0.05; waited=$((waited + 1)); done
  tmux -L "$socket" kill-server 2>/dev/null || true
  if [ ! -s "$result" ]; then echo "bench: the terminal run did not finish" >&2; exit 1; fi
  cat "$result"
}
in_terminal=() plain=()
for ((i = 0; i < runs; ++i)); do
  in_terminal+=("$(terminal_us)")
  plain+=("$(elapsed_us "$veltrona")")
done
terminal_median=$(printf '%s\n' "${in_terminal[@]}" | median)
plain_median=$(printf '%s\n' "${plain[@]}" | median)
echo "  terminal    median $(ms "$terminal_median")"
echo "  plain text  median $(ms "$plain_median")"
echo "  ratio              $(ratio "$terminal_median" "$plain_median")   (target: at most 1.1)"

echo
echo "A run on an empty user log, $zero_runs runs:"
cd "$scratch/empty"
zero=()
for ((i = 0; i < zero_runs; ++i)); do zero+=("$(elapsed_us "$veltrona")"); done
echo "  median $(ms "$(printf '%s\n' "${zero[@]}" | median)")   (target: under 5 ms)"
