#!/bin/sh
# The module frame as user space sees it: one character device per possible
# CPU with node mode 0400 (the class's devnode callback, applied by
# devtmpfs), the class, the parameters with their permissions, defaults and
# the buffer size setter, and the version record.
fails=0
pass() { echo "PASS: $*"; }
fail() { echo "FAIL: $*"; fails=$((fails + 1)); }
check() { # WHAT EXPECTED ACTUAL
	if [ "$2" = "$3" ]; then pass "$1: $3"; else fail "$1: '$3', expected '$2'"; fi
}

# Possible CPUs, as "0-3" or "0" or "0,2-3": the highest number + 1.
possible=$(cat /sys/devices/system/cpu/possible)
last=$(echo "$possible" | tr ',-' '\n\n' | sort -n | tail -n 1)
n=$((last + 1))
echo "possible CPUs: $possible ($n)"

i=0
while [ $i -lt $n ]; do
	d=/dev/ovrix$i
	if [ -c $d ]; then
		check "$d mode" 400 "$(stat -c %a $d)"
		check "$d minor" $i "$(printf '%d' 0x$(stat -c %T $d))"
	else
		fail "$d: no character device"
	fi
	i=$((i + 1))
done
[ -e /dev/ovrix$n ] && fail "/dev/ovrix$n exists (one device per possible CPU)" || pass "no /dev/ovrix$n"
[ -d /sys/class/ovrix ] && pass "class ovrix" || fail "no /sys/class/ovrix"

# The device-number region is named ovrix, and every node and class entry
# carries its major number and the CPU as minor.
major=$(awk '$2 == "ovrix" {print $1}' /proc/devices)
[ -n "$major" ] && pass "/proc/devices: ovrix, major $major" || fail "/proc/devices has no ovrix"
check "class entries" "$(i=0; while [ $i -lt $n ]; do echo ovrix$i; i=$((i + 1)); done | sort | tr '\n' ' ')" \
	"$(ls /sys/class/ovrix | sort | tr '\n' ' ')"
i=0
while [ $i -lt $n ]; do
	check "/sys/class/ovrix/ovrix$i/dev" "$major:$i" "$(cat /sys/class/ovrix/ovrix$i/dev)"
	check "/dev/ovrix$i major" "$major" "$(printf '%d' 0x$(stat -c %t /dev/ovrix$i))"
	i=$((i + 1))
done

# Defaults, unless the module was loaded with other values.
want_verbose=N want_max=5 want_dim=8388608
for kv in $OVRIX_MODULE_PARAMS; do
	case "$kv" in
	verbose=1 | verbose=Y | verbose=y) want_verbose=Y ;;
	verbose=0 | verbose=N | verbose=n) want_verbose=N ;;
	max_consumers=*) want_max=${kv#*=} ;;
	g_buffer_bytes_dim=*) want_dim=${kv#*=} ;;
	esac
done
p=/sys/module/ovrix/parameters
check "verbose" $want_verbose "$(cat $p/verbose)"
check "verbose permission" 444 "$(stat -c %a $p/verbose)"
check "max_consumers" $want_max "$(cat $p/max_consumers)"
check "max_consumers permission" 444 "$(stat -c %a $p/max_consumers)"
check "g_buffer_bytes_dim" $want_dim "$(cat $p/g_buffer_bytes_dim)"
check "g_buffer_bytes_dim permission" 644 "$(stat -c %a $p/g_buffer_bytes_dim)"
check "version" "10.2.0+driver" "$(cat /sys/module/ovrix/version)"

# The setter: powers of two from 16384 up, nothing else.
for v in 8192 4096 12288 0 8388609 8M; do
	if echo $v >$p/g_buffer_bytes_dim 2>/dev/null; then
		fail "g_buffer_bytes_dim=$v accepted"
	else
		pass "g_buffer_bytes_dim=$v refused"
	fi
done
check "g_buffer_bytes_dim after refusals" $want_dim "$(cat $p/g_buffer_bytes_dim)"
if echo 16384 >$p/g_buffer_bytes_dim; then
	check "g_buffer_bytes_dim=16384" 16384 "$(cat $p/g_buffer_bytes_dim)"
else
	fail "g_buffer_bytes_dim=16384 refused"
fi
echo $want_dim >$p/g_buffer_bytes_dim
check "g_buffer_bytes_dim restored" $want_dim "$(cat $p/g_buffer_bytes_dim)"
dmesg | grep -q "ovrix: parsing of 'g_buffer_bytes_dim' failed!" &&
	pass "parse failure logged" || fail "no parse failure message"
dmesg | grep -q "ovrix: the specified per-CPU ring buffer dimension (8192) is not allowed!" &&
	pass "refusal logged" || fail "no refusal message"

[ $fails -eq 0 ]
