#!/usr/bin/env bash
# The cost of capture per system call, measured in the qemu VM (run by hand,
# not in CI): vm/bench/getpid-bench.c loops on getpid, and on a read of 80
# bytes from a file, pinned to CPU 1 (and on the calls users make: openat and
# close, reads and writes of 4 KiB, UDP connect, sendto and recvfrom, vfork,
# execve and wait, a pipe ping-pong), with no capture, with the kernel's
# ftrace raw_syscalls tracing, with ovrix capturing every system call while a
# consumer thread reads the rings (decoding every event's header), and with
# LTTng's kernel tracer recording the loop's system call, plus a few variants
# that show where the time goes (see the program's header). Every ovrix run
# checks that the loop's events read plus the drops equal the calls made;
# a run that does not makes this script fail.
#
# LTTng: scripts/kernel/fetch-lttng.sh builds its modules from Debian's
# lttng-modules-dkms source against the VM kernel's headers and unpacks
# Debian's arm64 lttng-tools with its libraries; they go into the initramfs
# as a second archive after the VM's own (the kernel unpacks both).
#
# Two kinds of boots:
#   tcg     qemu's default multi-threaded TCG, as scripts/kernel/run-vm.sh
#           boots it: ns per call, from the guest's clock;
#   icount  the same with -icount shift=0: the guest's PMU then counts
#           instructions exactly (one virtual ns per instruction), so the
#           program reports instructions per call, user and kernel, which do
#           not depend on the host. The runs are short (the rings do not
#           fill) and the consumer thread does not spin (see boot() below).
# Both are emulation of a cortex-a72 (or, with --arch x86_64, of qemu's
# x86-64 CPU, "max"), not real hardware: under TCG the cost of an
# instruction, of a TLB refill (KPTI switches page tables on every kernel
# entry) and of a memory access are not those of silicon. qemu's x86-64
# under TCG has no PMU: there the instructions are counted by the guest's
# clock, which -icount shift=0 advances by one ns per instruction of any
# virtual CPU: there the icount boots have one virtual CPU, since qemu's
# x86-64 does not bring up a second one under -icount.
#
#   scripts/kernel/bench-vm.sh [options]
#     --arch x86_64     Debian's amd64 kernel in qemu-system-x86_64 (default:
#                       aarch64; --kernel NAME as run-vm.sh takes it)
#     --iters N         calls per run in tcg boots            (default 100000)
#     --icount-iters N  calls per run in icount boots         (default 20000)
#     --reps R          rounds of all modes per boot          (default 5)
#     --boots K         boots of each kind                    (default 2)
#     --nap-us U        the readers' nap between batches, us (default 10000)
#     --no-tcg | --no-icount   leave one kind out
#     --append TEXT     more kernel command line (for example 'kpti=0 nokaslr')
#     --ko FILE         module to load (default: build it)
#     --no-read         leave the read workload out
#     --no-lttng        leave LTTng out
#     --no-calls        leave the calls workloads out (open-close, read-4k,
#                       write-4k, udp, exec, pipe)
#     --cpu MODEL       qemu CPU (default run-vm.sh's: cortex-a72; x86-64: max)
#     --smp N           CPUs (default 4)
# Logs go to out/bench/; the last lines printed are the summary.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

iters=100000 icount_iters=20000 reps=5 boots=2 nap_us=10000 do_tcg=1 do_icount=1 append_extra="" cpu="" smp=4
do_read=1 do_lttng=1 do_calls=1
vm_args=()
while [[ $# -gt 0 ]]; do
	case "$1" in
	--iters) iters="$2"; shift 2 ;;
	--icount-iters) icount_iters="$2"; shift 2 ;;
	--reps) reps="$2"; shift 2 ;;
	--boots) boots="$2"; shift 2 ;;
	--nap-us) nap_us="$2"; shift 2 ;;
	--no-tcg) do_tcg=0; shift ;;
	--no-icount) do_icount=0; shift ;;
	--no-read) do_read=0; shift ;;
	--no-lttng) do_lttng=0; shift ;;
	--no-calls) do_calls=0; shift ;;
	--append) append_extra="$2"; shift 2 ;;
	--ko) vm_args+=(--ko "$2"); shift 2 ;;
	--arch) select_arch "$2"; shift 2 ;;
	--kernel) select_kernel "$2"; shift 2 ;;
	--cpu) cpu="$2"; shift 2 ;;
	--smp) smp="$2"; shift 2 ;;
	-h|--help) sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
	*) die "unknown argument '$1' (see --help)" ;;
	esac
done
[[ "$smp" -ge 3 ]] || die "the benchmark needs 3 CPUs or more (CPU 1 loops, CPU 2 drains)"
[[ $do_lttng -eq 0 || "$smp" -ge 4 ]] || die "LTTng's daemons run on CPU 3: --smp 4 or more, or --no-lttng"

cc=aarch64-linux-gnu-gcc
[[ "$OVRIX_ARCH" == aarch64 ]] || cc=gcc
cpu="${cpu:-$(vm_cpu)}" console="$(vm_console)"
vm_args+=(--arch "$OVRIX_ARCH")
[[ -z "$OVRIX_KERNEL" ]] || vm_args+=(--kernel "$OVRIX_KERNEL")

bash "$OVRIX_ROOT/scripts/kernel/setup.sh"
source "$OVRIX_KERNEL_DIR/env.sh"
BENCH="$OVRIX_OUT/bench$(arch_suffix)"
mkdir -p "$BENCH"

bin="$BENCH/getpid-bench"
log "building $bin"
$cc -static -O2 -Wall -Wextra -Werror -I"$OVRIX_ROOT/include" \
	"$OVRIX_ROOT/vm/bench/getpid-bench.c" "$OVRIX_ROOT/vm/tests/lib/vmtest.c" \
	"$OVRIX_ROOT/vm/bench/lttng_tools.c" -o "$bin"
# The program the exec workload starts: no C library, it only exits.
exit0="$BENCH/exit0"
$cc -static -nostdlib -O2 -fno-stack-protector -Wall -Wextra -Werror \
	"$OVRIX_ROOT/vm/bench/exit0.c" -o "$exit0"

# One boot through the test runner: it builds the module and the initramfs
# (busybox, /init, the module, the program as the only test) and checks that
# the module loads and unloads cleanly. Without ovrix_bench.* on the kernel
# command line the program does nothing.
log "building the initramfs with scripts/kernel/run-vm.sh"
bash "$OVRIX_ROOT/scripts/kernel/run-vm.sh" --quiet --no-default-tests --test "$bin" --test-timeout 3600 \
	--add "$exit0:/add/exit0" --cpu "$cpu" --smp "$smp" ${vm_args[@]+"${vm_args[@]}"} >"$BENCH/build-boot.log" 2>&1 ||
	{ tail -n 30 "$BENCH/build-boot.log"; die "the build boot failed (log in $BENCH/build-boot.log)"; }
cp "$OVRIX_OUT/vm$(arch_suffix)${OVRIX_KERNEL:+-$OVRIX_KERNEL}/initrd.cpio.gz" "$BENCH/initrd.cpio.gz"
if [[ $do_lttng -eq 1 ]]; then
	lttng_tree="$(bash "$OVRIX_ROOT/scripts/kernel/fetch-lttng.sh" --arch "$OVRIX_ARCH" | tail -n1)"
	[[ -x "$lttng_tree/usr/bin/lttng" ]] || die "no LTTng in '$lttng_tree'"
	log "adding LTTng ($lttng_tree) to the initramfs"
	pack_initramfs "$lttng_tree" "$BENCH/lttng.cpio.gz" 1
	cat "$BENCH/lttng.cpio.gz" >>"$BENCH/initrd.cpio.gz"
fi

# The machine of run-vm.sh, with the benchmark's settings on the command line.
boot() { # KIND N ITERS -> log file
	local kind="$1" n="$2" it="$3" out="$BENCH/$1-$2.log" extra=()
	local bench_args="ovrix_bench.iters=$it ovrix_bench.reps=$reps ovrix_bench.nap_us=$nap_us"
	[[ $do_read -eq 1 ]] && bench_args+=" ovrix_bench.read=1"
	[[ $do_lttng -eq 1 ]] && bench_args+=" ovrix_bench.lttng=1"
	[[ $do_calls -eq 1 ]] && bench_args+=" ovrix_bench.calls=1"
	# Under -icount the virtual CPUs take turns on one host thread: a thread
	# spinning on CPU 2 makes CPU 1 wait (for example for the timekeeping
	# seqcount held by a descheduled CPU) and adds instructions that are
	# not the capture's. The runs are short enough for the 8 MiB rings, so
	# the consumer reads them just before and after each loop, from the
	# looping CPU, outside the measured window.
	[[ "$kind" == icount ]] && { extra=(-icount shift=0); bench_args+=" ovrix_bench.nodrain=1 ovrix_bench.count=1"; }
	# qemu's x86-64 does not bring a second CPU up under -icount (the boot
	# stops at "Booting SMP configuration"): its icount boots have one CPU,
	# which runs the loop, the reads before and after it and LTTng's
	# daemons, and whose every instruction the guest clock counts.
	local boot_smp="$smp"
	if [[ "$kind" == icount && "$OVRIX_ARCH" == x86_64 ]]; then
		boot_smp=1
		bench_args+=" ovrix_bench.onecpu=1"
	fi
	local append="console=$console quiet panic=-1 $bench_args${append_extra:+ $append_extra}"
	log "boot $kind $n: $it calls per run, $reps rounds${append_extra:+, kernel: $append_extra}"
	local start=$SECONDS
	vm_machine "$cpu" "$boot_smp" "$BENCH/initrd.cpio.gz" "$append"
	timeout --foreground -k 5 7200 "${vm_qemu[@]}" ${extra[@]+"${extra[@]}"} \
		</dev/null 2>&1 | tr -d '\r' >"$out" || true
	grep -q '^BENCH-SUMMARY' "$out" || { tail -n 30 "$out"; die "no results in $out"; }
	log "boot $kind $n done in $((SECONDS - start)) s"
	grep -E '^BENCH|^lttng|^  ' "$out" >&2
	if grep -q '^BENCH-CHECK FAIL' "$out"; then
		grep '^BENCH-CHECK FAIL' "$out" >&2
		die "$out: the events read plus the drops do not equal the calls made"
	fi
	grep -q '^BENCH-CHECK ok' "$out" || die "$out: no BENCH-CHECK line (the program did not finish)"
}

rm -f "$BENCH"/tcg-*.log "$BENCH"/icount-*.log
kinds=()
[[ $do_tcg -eq 1 ]] && kinds+=(tcg)
[[ $do_icount -eq 1 ]] && kinds+=(icount)
[[ ${#kinds[@]} -gt 0 ]] || die "nothing to run"
for kind in "${kinds[@]}"; do
	it=$iters
	[[ "$kind" == icount ]] && it=$icount_iters
	for n in $(seq 1 "$boots"); do boot "$kind" "$n" "$it"; done
done

# Summary: per kind, workload and mode, the median over the boots of each
# boot's median; the one-record comparison first.
echo
echo "== capture per system call, qemu $cpu -smp $smp${append_extra:+, kernel: $append_extra} (emulated, not real hardware)"
for kind in "${kinds[@]}"; do
	cat "$BENCH/$kind"-*.log | awk -v kind="$kind" -v boots="$boots" '
	function median(list,   n, a, i, j, t) {
		n = split(list, a, " ")
		for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++) if (a[j] + 0 < a[i] + 0) { t = a[i]; a[i] = a[j]; a[j] = t }
		return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
	}
	function has(w, m) { return (w "/" m) in v }
	function over(w, m) { return v[w "/" m] - v[w "/none"] }
	/^BENCH-ROUND ns [0-9]+:/ && kind == "tcg" {
		line = $0; sub(/.*\(ftrace - none\) = /, "", line); split(line, q, ";"); rounds = rounds " " q[1]
		line = $0; sub(/.*ovrix \/ ftrace = /, "", line); split(line, q, ";"); rounds_abs = rounds_abs " " q[1]
		line = $0; if (sub(/.*\(ftrace-read - none\) = /, "", line)) rounds_read = rounds_read " " line
	}
	/^BENCH-SUMMARY/ {
		key = $2; ns[key] = ns[key] " " $4; ins[key] = ins[key] " " $8
		if (!(key in seen)) { seen[key] = 1; order[++k] = key }
		split(key, wm, "/"); if (!(wm[1] in wseen)) { wseen[wm[1]] = 1; works[++nw] = wm[1] }
	}
	END {
		unit = kind == "icount" ? "instr/call" : "ns/call"
		for (i = 1; i <= k; i++) { key = order[i]; v[key] = kind == "icount" ? median(ins[key]) : median(ns[key]) }
		printf "-- %s boots (%d): median over boots of the per-boot medians, %s\n", kind, boots, unit
		printf "   one record per call (exit only); overheads over none:\n"
		printf "   %-8s %9s %12s %11s %11s %13s   %s\n", "workload", "none", "ftrace-exit", "ovrix-exit", "lttng-exit",
			"ovrix-filter", "(ovrix-exit - none) / (ftrace-exit - none)"
		for (j = 1; j <= nw; j++) {
			w = works[j]
			if (!has(w, "ftrace-exit")) continue
			printf "   %-8s %9.1f %12.1f %11.1f %11s %13.1f   %.2f\n", w, v[w "/none"], over(w, "ftrace-exit"),
				over(w, "ovrix-exit"), has(w, "lttng-exit") ? sprintf("%.1f", over(w, "lttng-exit")) : "-",
				over(w, "ovrix-filter"), over(w, "ovrix-exit") / over(w, "ftrace-exit")
		}
		calls = 0
		for (j = 1; j <= nw; j++) if (!has(works[j], "ftrace-exit")) calls++
		if (calls) {
			printf "   the calls users make, every system call and tracepoint recorded; overheads over none per iteration:\n"
			printf "   %-10s %10s %9s %9s %9s %13s %15s %16s\n", "workload", "none", "ftrace", "lttng", "ovrix",
				"ovrix-filter", "ovrix / lttng", "ovrix / ftrace"
			for (j = 1; j <= nw; j++) {
				w = works[j]
				if (has(w, "ftrace-exit")) continue
				printf "   %-10s %10.1f %9.1f %9s %9.1f %13.1f %15s %16.2f\n", w, v[w "/none"], over(w, "ftrace"),
					has(w, "lttng") ? sprintf("%.1f", over(w, "lttng")) : "-", over(w, "ovrix"),
					over(w, "ovrix-filter"),
					has(w, "lttng") ? sprintf("%.2f", over(w, "ovrix") / over(w, "lttng")) : "-",
					over(w, "ovrix") / over(w, "ftrace")
			}
		}
		for (j = 1; j <= nw; j++) {
			w = works[j]
			if (!has(w, "ftrace-exit")) continue
			printf "   %s, every mode:\n", w
			printf "     %-13s %12s %12s\n", "mode", unit, "overhead"
			for (i = 1; i <= k; i++) {
				key = order[i]; if (index(key, w "/") != 1) continue
				m = substr(key, length(w) + 2)
				printf "     %-13s %12.1f %12.1f\n", m, v[key], v[key] - v[w "/none"]
			}
			printf "     (ovrix - none) / (ftrace - none) = %.2f    ovrix / ftrace = %.2f\n",
				over(w, "ovrix") / over(w, "ftrace"), v[w "/ovrix"] / v[w "/ftrace"]
			if (has(w, "lttng"))
				printf "     (ovrix - none) / (lttng - none) = %.2f    (ovrix-exit - none) / (lttng-exit - none) = %.2f\n",
					over(w, "ovrix") / over(w, "lttng"), over(w, "ovrix-exit") / over(w, "lttng-exit")
			if (has(w, "ftrace-read") && over(w, "ftrace-read") != 0)
				printf "     both with a reader: (ovrix - none) / (ftrace-read - none) = %.2f\n",
					over(w, "ovrix") / over(w, "ftrace-read")
		}
		if (rounds != "")
			printf "   getpid per round (all modes of a round run back to back), median of %d rounds:\n" \
				"     (ovrix - none) / (ftrace - none) = %.2f    ovrix / ftrace = %.2f\n",
				split(rounds, tmp, " "), median(rounds), median(rounds_abs)
		if (rounds_read != "")
			printf "     (ovrix - none) / (ftrace-read - none) = %.2f\n", median(rounds_read)
	}'
done
