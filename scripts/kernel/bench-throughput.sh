#!/usr/bin/env bash
# Throughput of the consumers under load, in the qemu VM (run by hand, not in
# CI): one boot (4 vCPUs under TCG, kpti=0) where vm/bench/throughput-bench.c
# pins the consumer to CPU 0 and 1 or 3 busy threads to CPUs 1..3, looping on
# getpid or on a read of 4 KiB, for each ring size (the module parameter
# g_buffer_bytes_dim: 64 KiB, 1 MiB, 8 MiB) and each consumer:
#   file    ovrix dump -w FILE
#   text    ovrix dump > /dev/null
#   json    ovrix dump --json > /dev/null
#   lttng   an LTTng 2.13 kernel session on the same call, with a buffer of
#           the same size per CPU (scripts/kernel/fetch-lttng.sh builds it)
# and prints one markdown table: events delivered per second, the drop
# fraction (ovrix: drops / seen from the ring counters; LTTng: its discarded
# events against the records the calls made), the consumer's CPU share
# (/proc/PID/stat utime + stime over the run), then the goals beside the
# figures. Every ovrix run checks that on each ring seen = read + drops; a run
# that does not balance makes this script fail. The program's header says
# how each figure is taken.
#
#   scripts/kernel/bench-throughput.sh [options]
#     --seconds S       load time of each run                 (default 3)
#     --threads LIST    busy threads, e.g. 1,3                (default 1,3)
#     --rings LIST      ring sizes in bytes                   (default 65536,1048576,8388608)
#     --workloads LIST  getpid,read-4k                        (default both)
#     --consumers LIST  file,text,json,lttng                  (default all)
#     --no-lttng        the same as leaving lttng out of --consumers
#     --ko FILE         module to load (default: build it)
#     --build-cpus SET  host CPUs the builds may use (taskset; default 0-5)
#     --table LOG       no boot: the table of a console log of an earlier run
# With the defaults: 48 runs, about 6 minutes of wall time with the boot.
# Logs go to out/bench-throughput/; the table is the last thing printed.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

seconds=3 threads=1,3 rings=65536,1048576,8388608 workloads="getpid,read-4k" consumers="file,text,json,lttng"
build_cpus=0-5 smp=4 table_only=""
vm_args=()
while [[ $# -gt 0 ]]; do
	case "$1" in
	--seconds) seconds="$2"; shift 2 ;;
	--threads) threads="$2"; shift 2 ;;
	--rings) rings="$2"; shift 2 ;;
	--workloads) workloads="$2"; shift 2 ;;
	--consumers) consumers="$2"; shift 2 ;;
	--no-lttng) consumers="$(tr , '\n' <<<"$consumers" | grep -vx lttng | paste -sd, -)"; shift ;;
	--ko) vm_args+=(--ko "$2"); shift 2 ;;
	--build-cpus) build_cpus="$2"; shift 2 ;;
	--table) table_only="$2"; shift 2 ;;
	-h|--help) sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
	*) die "unknown argument '$1' (see --help)" ;;
	esac
done
[[ "$seconds" =~ ^[1-9][0-9]*$ ]] || die "--seconds '$seconds' is not a whole number of seconds above 0"
for list in "$threads" "$rings"; do
	[[ "$list" =~ ^[1-9][0-9]*(,[1-9][0-9]*)*$ ]] || die "'$list' is not a comma-separated list of numbers above 0"
done
for t in ${threads//,/ }; do
	[[ "$t" -lt "$smp" ]] || die "--threads $t: the VM has $smp CPUs, one of them the consumer's (at most $((smp - 1)))"
done
for r in ${rings//,/ }; do
	[[ "$r" -ge 16384 && $((r & (r - 1))) -eq 0 ]] || die "--rings $r: a ring is a power of two of 16384 bytes or more"
done
for w in ${workloads//,/ }; do
	[[ "$w" == getpid || "$w" == read-4k ]] || die "--workloads: '$w' is neither getpid nor read-4k"
done
[[ -n "$consumers" ]] || die "--consumers: nothing to run"
for c in ${consumers//,/ }; do
	case "$c" in file | text | json | lttng) ;; *) die "--consumers: '$c' is not file, text, json or lttng" ;; esac
done

# print_table LOG: the table of the runs in a boot's console log, then the
# goals beside the figures.
print_table() {
awk '
function v(line, key,   m) { return match(line, " " key "=[^ ]*") ? substr(line, RSTART + length(key) + 2, RLENGTH - length(key) - 2) : "" }
function size(b) { b += 0; return b >= 1048576 ? b / 1048576 " MiB" : b / 1024 " KiB" }
function rate(x) { return x >= 1e6 ? sprintf("%.2fM", x / 1e6) : sprintf("%.0fk", x / 1e3) }
function label(c) {
	if (c == "file") return "`ovrix dump -w FILE`"
	if (c == "text") return "`ovrix dump > /dev/null`"
	if (c == "json") return "`ovrix dump --json > /dev/null`"
	return "LTTng kernel session"
}
/^THRU-CONFIG / { seconds = $3 }
/^THRU-ROW / {
	w = v($0, "workload"); t = v($0, "threads"); g = v($0, "ring"); c = v($0, "consumer")
	key = w SUBSEP t SUBSEP g SUBSEP c
	drop[key] = v($0, "drop") + 0; cpu[key] = v($0, "cpu") + 0; ok[key] = v($0, "check")
	rows[++n] = sprintf("| %s | %s | %s | %s | %s | %s | %.3f | %.2f | %s |", w, t, size(g), label(c),
		rate(v($0, "calls_per_s")), rate(v($0, "delivered_per_s")), drop[key], cpu[key], ok[key])
}
function goal(text, met, how) { printf "- %s: **%s** (%s)\n", text, met ? "met" : "not met", how }
END {
	printf "| call | busy threads | ring | consumer | calls/s | events delivered/s | drop fraction | consumer CPU | check |\n"
	printf "|---|---|---|---|---|---|---|---|---|\n"
	for (i = 1; i <= n; i++) print rows[i]
	printf "\n%s s of load per run; qemu -smp 4 under TCG, kpti=0; consumer on CPU 0, busy threads on CPUs 1..n.\n\n", seconds
	printf "Goals:\n"
	nw = split("getpid read-4k", works, " ")
	for (wi = 1; wi <= nw; wi++) {
		w = works[wi]
		for (gi = 1; gi <= 2; gi++) {
			g = gi == 1 ? 1048576 : 8388608; k = w SUBSEP 3 SUBSEP g SUBSEP "file"
			if (!(k in drop)) continue
			goal(sprintf("%s, 3 threads, %s: `dump -w` drops nothing and uses at most 0.25 of a CPU", w, size(g)),
				drop[k] == 0 && cpu[k] <= 0.25, sprintf("drop fraction %.3f, CPU %.2f", drop[k], cpu[k]))
		}
		k = w SUBSEP 3 SUBSEP 65536 SUBSEP "file"; l = w SUBSEP 3 SUBSEP 65536 SUBSEP "lttng"
		if ((k in drop) && (l in drop))
			goal(sprintf("%s, 3 threads, 64 KiB: `dump -w` drops less than LTTng", w), drop[k] < drop[l],
				sprintf("%.3f against %.3f", drop[k], drop[l]))
		k = w SUBSEP 1 SUBSEP 8388608 SUBSEP "json"
		if (k in drop)
			goal(sprintf("%s, 1 thread, 8 MiB: `dump --json > /dev/null` drops nothing", w), drop[k] == 0,
				sprintf("drop fraction %.3f", drop[k]))
	}
}' "$1"
}

BENCH="$OVRIX_OUT/bench-throughput"
out="$BENCH/serial.log"
[[ -z "$table_only" ]] || { print_table "$table_only"; exit 0; }

# The builds see only --build-cpus (nproc follows the affinity).
built() { taskset -c "$build_cpus" "$@"; }

bash "$OVRIX_ROOT/scripts/kernel/setup.sh"
source "$OVRIX_KERNEL_DIR/env.sh"
mkdir -p "$BENCH"

bin="$BENCH/throughput-bench"
log "building $bin"
aarch64-linux-gnu-gcc -static -O2 -Wall -Wextra -Werror -I"$OVRIX_ROOT/include" \
	"$OVRIX_ROOT/vm/bench/throughput-bench.c" "$OVRIX_ROOT/vm/tests/lib/vmtest.c" \
	"$OVRIX_ROOT/vm/bench/lttng_tools.c" -o "$bin"
ovrix="$(built bash "$OVRIX_ROOT/scripts/kernel/build-ovrix.sh" | tail -n1)"
[[ -x "$ovrix" ]] || die "no static ovrix at '$ovrix'"

# One boot through the test runner builds the module and the initramfs
# (busybox, /init, the module, the program as the only test, the static ovrix
# at /add/ovrix) and checks that the module loads and unloads. Without
# ovrix_thru.seconds on the kernel command line the program does nothing.
log "building the initramfs with scripts/kernel/run-vm.sh"
built bash "$OVRIX_ROOT/scripts/kernel/run-vm.sh" --quiet --no-default-tests --test "$bin" --test-timeout 3600 \
	--add "$ovrix:/add/ovrix" --smp "$smp" ${vm_args[@]+"${vm_args[@]}"} >"$BENCH/build-boot.log" 2>&1 ||
	{ tail -n 30 "$BENCH/build-boot.log"; die "the build boot failed (log in $BENCH/build-boot.log)"; }
cp "$OVRIX_OUT/vm/initrd.cpio.gz" "$BENCH/initrd.cpio.gz"
if [[ ",$consumers," == *,lttng,* ]]; then
	lttng_tree="$(built bash "$OVRIX_ROOT/scripts/kernel/fetch-lttng.sh" | tail -n1)"
	[[ -x "$lttng_tree/usr/bin/lttng" ]] || die "no LTTng in '$lttng_tree'"
	log "adding LTTng ($lttng_tree) to the initramfs"
	pack_initramfs "$lttng_tree" "$BENCH/lttng.cpio.gz" 1
	cat "$BENCH/lttng.cpio.gz" >>"$BENCH/initrd.cpio.gz"
fi

args="ovrix_thru.seconds=$seconds ovrix_thru.threads=$threads ovrix_thru.rings=$rings"
args+=" ovrix_thru.workloads=$workloads ovrix_thru.consumers=$consumers"
vm_machine cortex-a72 "$smp" "$BENCH/initrd.cpio.gz" "console=ttyAMA0 quiet panic=-1 kpti=0 $args"
log "boot: qemu -smp $smp under TCG, kpti=0, $args"
start=$SECONDS
timeout --foreground -k 5 3600 "${vm_qemu[@]}" </dev/null 2>&1 | tr -d '\r' >"$out" || true
log "boot done in $((SECONDS - start)) s (console in $out)"
grep -E '^THRU-(ROW|NOTE|ERROR|CONFIG)|^  ' "$out" >&2 || true
grep -q '^THRU-CHECK' "$out" || { tail -n 30 "$out"; die "$out: no THRU-CHECK line (the program did not finish)"; }

print_table "$out"
if grep -q '^THRU-CHECK FAIL' "$out"; then
	grep '^THRU-CHECK FAIL' "$out" >&2
	die "$out: a run failed or its counters did not balance (see THRU-ROW ... check=FAIL above)"
fi
