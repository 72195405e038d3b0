#!/usr/bin/env bash
# The soak, run by hand (not in CI): boots the debug kernel (or --kernel
# NAME) with ovrix.ko and runs scripts/kernel/soak-guest.sh there: a mixed
# real workload (busybox httpd serving wget in a loop, tar | gzip, find,
# shell pipelines) for ROUNDS rounds of ROUND_SECONDS, with a new consumer
# (the static `ovrix dump`) opened and closed every round. Every round's
# counters must balance on every CPU (read + dropped = seen), and the
# kernel's VmallocUsed and Slab after the last round must be those after the
# warm-up within the stated bounds. The VM's own checks (no lockdep, KASAN,
# might-sleep, RCU or list report in the kernel log) apply as in every run.
#
#   scripts/kernel/soak.sh [--kernel NAME] [--rounds N] [--round-seconds S]
#                          [--vmalloc-bound KB] [--slab-bound KB]
#
# Defaults: the debug kernel, 20 rounds of 60 s (about 25 minutes in all with
# the warm-up and the boot), VmallocUsed within 512 kB and Slab within
# 4096 kB. The console goes to out/vm[-KERNEL]/serial.log; the "soak:" lines
# are printed at the end, and the exit status is 0 only when the soak and the
# VM's checks passed.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

kernel=debug rounds=20 round_seconds=60 vmalloc_bound=512 slab_bound=4096
while [[ $# -gt 0 ]]; do
	case "$1" in
	--kernel) kernel="$2"; shift 2 ;;
	--rounds) rounds="$2"; shift 2 ;;
	--round-seconds) round_seconds="$2"; shift 2 ;;
	--vmalloc-bound) vmalloc_bound="$2"; shift 2 ;;
	--slab-bound) slab_bound="$2"; shift 2 ;;
	-h|--help) sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
	*) die "unknown argument '$1' (see --help)" ;;
	esac
done
for v in "$rounds" "$round_seconds" "$vmalloc_bound" "$slab_bound"; do
	[[ "$v" =~ ^[0-9]+$ && "$v" -gt 0 ]] || die "'$v' is not a positive whole number"
done

ovrix="$(bash "$OVRIX_ROOT/scripts/kernel/build-ovrix.sh" | tail -n1)"
[[ -x "$ovrix" ]] || die "no static ovrix at '$ovrix'"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
guest="$work/soak.sh"
{
	echo '#!/bin/sh'
	echo "ROUNDS=$rounds ROUND_SECONDS=$round_seconds VMALLOC_BOUND_KB=$vmalloc_bound SLAB_BOUND_KB=$slab_bound"
	tail -n +2 "$OVRIX_ROOT/scripts/kernel/soak-guest.sh"
} >"$guest"
chmod 0755 "$guest"

# The warm-up and the rounds, the unload and the log checks, with room.
test_timeout=$(((rounds + 1) * (round_seconds + 30) + 120))
kernel_args=()
[[ "$kernel" == generic ]] || kernel_args=(--kernel "$kernel")
log "soak on kernel $kernel: $rounds rounds of ${round_seconds}s (test timeout ${test_timeout}s)"
start=$(date +%s)
set +e
bash "$OVRIX_ROOT/scripts/kernel/run-vm.sh" "${kernel_args[@]}" --no-default-tests --quiet \
	--add "$ovrix:/add/ovrix" --test "$guest" \
	--test-timeout "$test_timeout" --timeout "$((test_timeout + 300))" >"$work/run.log" 2>&1
rc=$?
set -e
tr -d '\r' <"$work/run.log" | grep -E '^soak: |^(PASS|FAIL): |^[0-9]+ passed, [0-9]+ failed$' || true
log "run-vm.sh exited $rc after $(( $(date +%s) - start )) s"
[[ $rc -eq 0 ]] || tail -n 30 "$work/run.log" >&2
exit "$rc"
