#!/bin/sh
# The soak, inside the VM (busybox sh; scripts/kernel/soak.sh puts it there
# with ROUNDS=N and ROUND_SECONDS=S set in its first lines, and the static
# ovrix at /add/ovrix).
#
# Two workers run a mixed workload without pause: busybox httpd on the
# loopback serving files that wget fetches, tar | gzip of the VM's programs
# and libraries, find over the root, and shell pipelines. Each round opens a
# new consumer (`ovrix dump` of every system call and tracepoint, for
# ROUND_SECONDS), which then closes; every CPU's counters of every round must
# balance (events read + dropped = seen). The kernel's vmalloc and slab use
# (/proc/meminfo VmallocUsed, Slab, after dropping the page and dentry
# caches) is taken after a warm-up round without consumer and again after
# the last round, with the workload stopped; it must agree within
# VMALLOC_BOUND_KB and SLAB_BOUND_KB. Prints one "soak:" line per round and
# a closing "soak: PASS" or "soak: FAIL ..." line; exits 0 only on PASS.
: "${ROUNDS:=20}" "${ROUND_SECONDS:=60}" "${VMALLOC_BOUND_KB:=512}" "${SLAB_BOUND_KB:=4096}"
OVRIX=/add/ovrix
WWW=/tmp/soak-www
STOP=/tmp/soak.stop
failures=0

say() { echo "soak: $*"; }
fail() { say "FAIL $*"; failures=$((failures + 1)); }

meminfo_kb() { awk -v k="$1:" '$1 == k { print $2 }' /proc/meminfo; }

settle_memory() {
	sync
	echo 3 >/proc/sys/vm/drop_caches
	sleep 2
	echo 3 >/proc/sys/vm/drop_caches
}

worker() {
	n=0
	while [ ! -e "$STOP" ]; do
		n=$((n + 1))
		wget -q -O /dev/null http://127.0.0.1:8080/big.bin || echo "worker $1: wget big.bin failed" >>/tmp/soak.errors
		wget -q -O - http://127.0.0.1:8080/index.html | md5sum >/dev/null
		tar -c -C / bin lib usr 2>/dev/null | gzip -1 | wc -c >/dev/null
		find / -xdev -type f -name '*.so*' 2>/dev/null | sort | uniq | wc -l >/dev/null
		ps | sort -k1,1n | awk 'NR > 1 { n++ } END { print n }' >/dev/null
		seq 1 500 | while read -r i; do echo "$i"; done | grep -c 7 >/dev/null
		echo "$n" >"/tmp/soak.worker$1"
	done
}

ifconfig lo 127.0.0.1 up || { say "FAIL no loopback"; exit 1; }
mkdir -p "$WWW"
dd if=/dev/urandom of="$WWW/big.bin" bs=1024 count=256 2>/dev/null
echo '<html><body>ovrix soak</body></html>' >"$WWW/index.html"
httpd -p 127.0.0.1:8080 -h "$WWW" || { say "FAIL httpd did not start"; exit 1; }
rm -f "$STOP" /tmp/soak.errors
worker 1 &
w1=$!
worker 2 &
w2=$!

# Warm-up: the workload's caches and the kernel's slabs fill once, without
# any consumer.
sleep "$ROUND_SECONDS"
settle_memory
vm_start=$(meminfo_kb VmallocUsed)
slab_start=$(meminfo_kb Slab)
say "start: VmallocUsed ${vm_start} kB, Slab ${slab_start} kB (after a ${ROUND_SECONDS} s warm-up without consumer)"

total_seen=0 total_read=0 total_drops=0
round=1
while [ "$round" -le "$ROUNDS" ]; do
	"$OVRIX" dump --duration "$ROUND_SECONDS" --filter event=execve >/tmp/soak.round 2>/tmp/soak.round.err &
	dump=$!
	# Halfway through, the consumer's rings are in VmallocUsed.
	sleep $((ROUND_SECONDS / 2))
	vm_during=$(meminfo_kb VmallocUsed)
	wait "$dump"
	rc=$?
	[ "$rc" -eq 0 ] || fail "round $round: ovrix dump exited $rc: $(tail -n 3 /tmp/soak.round.err)"
	# cpuN: events_read=R events_seen=S drops_buffer=B ... drops_page_fault=P ... (read + dropped = seen)
	line=$(awk '
		/^cpu[0-9]+: events_read=/ {
			cpus++
			for (i = 2; i <= NF; i++) {
				split($i, kv, "=")
				if (kv[1] == "events_read") r += kv[2]
				if (kv[1] == "events_seen") s += kv[2]
				if (kv[1] == "drops_buffer" || kv[1] == "drops_page_fault") d += kv[2]
			}
			if ($0 !~ /\(read \+ dropped = seen\)/) bad++
		}
		END { printf "%d %d %d %d %d\n", cpus, s, r, d, bad }' /tmp/soak.round)
	set -- $line
	cpus=$1 seen=$2 read=$3 drops=$4 bad=$5
	[ "$cpus" -gt 0 ] || fail "round $round: no ring counters in the dump's output: $(tail -n 3 /tmp/soak.round)"
	[ "$bad" -eq 0 ] || fail "round $round: $bad CPU(s) not balanced: $(grep -v 'read + dropped = seen' /tmp/soak.round | grep '^cpu' | head -n 2)"
	[ "$seen" -eq $((read + drops)) ] || fail "round $round: seen $seen != read $read + dropped $drops"
	[ "$seen" -gt 0 ] || fail "round $round: no event seen"
	total_seen=$((total_seen + seen)) total_read=$((total_read + read)) total_drops=$((total_drops + drops))
	say "round $round: $cpus CPUs, seen $seen = read $read + dropped $drops; VmallocUsed $vm_during kB during, $(meminfo_kb VmallocUsed) kB after, Slab $(meminfo_kb Slab) kB; worker passes $(cat /tmp/soak.worker1 2>/dev/null)+$(cat /tmp/soak.worker2 2>/dev/null)"
	round=$((round + 1))
done

touch "$STOP"
wait "$w1" "$w2"
kill "$(pidof httpd)" 2>/dev/null
sleep 1
settle_memory
vm_end=$(meminfo_kb VmallocUsed)
slab_end=$(meminfo_kb Slab)
vm_diff=$((vm_end - vm_start))
slab_diff=$((slab_end - slab_start))
say "end: VmallocUsed ${vm_end} kB (${vm_diff} kB), Slab ${slab_end} kB (${slab_diff} kB); bounds +-${VMALLOC_BOUND_KB} kB, +-${SLAB_BOUND_KB} kB"
say "total: $ROUNDS rounds of ${ROUND_SECONDS} s, seen $total_seen = read $total_read + dropped $total_drops; workload passes $(cat /tmp/soak.worker1)+$(cat /tmp/soak.worker2)"
[ -s /tmp/soak.errors ] && fail "workload: $(sort /tmp/soak.errors | uniq -c | head -n 3)"
[ "${vm_diff#-}" -le "$VMALLOC_BOUND_KB" ] || fail "VmallocUsed moved by $vm_diff kB (bound $VMALLOC_BOUND_KB kB)"
[ "${slab_diff#-}" -le "$SLAB_BOUND_KB" ] || fail "Slab moved by $slab_diff kB (bound $SLAB_BOUND_KB kB)"
if [ "$failures" -eq 0 ]; then
	say "PASS"
	exit 0
fi
say "FAIL: $failures failure(s)"
exit 1
