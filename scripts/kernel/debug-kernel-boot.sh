#!/usr/bin/env bash
# Boots the debug kernel (debug-kernel.sh builds it first if needed) in qemu
# with a tiny initramfs: busybox and an /init that prints uname -a, the
# kernel's configuration of its checks (from /proc/config.gz, where the
# kernel has it), loads and unloads a module if one is given (printing its
# parameters before the unload), runs the programs given, prints the whole kernel log and powers off. Exits 0 when
# /init got to its end, the module (if any) loaded and unloaded, every
# program exited with status 0, and the kernel log holds no report
# (BUG, WARNING, Oops, a lockdep, KASAN, might-sleep or RCU splat, a stall,
# lockdep switched off).
# Prints the wall time of the boot and the guest's uptime when /init began.
#
#   scripts/kernel/debug-kernel-boot.sh [--arch aarch64|x86_64] [options]
#     --ko FILE          a module to insmod and rmmod in the VM
#     --run FILE         a static program to run in the VM, after the module
#                        is loaded (repeatable; for example a 32-bit one,
#                        or a #!/bin/sh script)
#     --add FILE         a file the programs use, put at /add/BASENAME
#                        (repeatable)
#     --smp N            CPUs (default 4)
#     --cpu MODEL        qemu CPU (default: cortex-a72 for aarch64, max for
#                        x86_64: its RDRAND seeds the random pool at boot)
#     --timeout SECONDS  the whole boot (default 300)
# OVRIX_ARCH names the architecture when no --arch is given (default
# aarch64). The console goes to out/debug-boot-ARCH/serial.log (as qemu
# wrote it: serial.raw).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

arch="${OVRIX_ARCH:-aarch64}" ko="" smp=4 cpu="" timeout=300 runs=() adds=()
need_value() { [[ $# -ge 2 && -n "$2" ]] || die "$1 needs a value"; }
while [[ $# -gt 0 ]]; do
	case "$1" in
	--arch) need_value "$@"; arch="$2"; shift 2 ;;
	--ko) need_value "$@"; ko="$2"; shift 2 ;;
	--run) need_value "$@"; runs+=("$2"); shift 2 ;;
	--add) need_value "$@"; [[ -f "$2" ]] || die "--add $2: no such file"; adds+=("$2"); shift 2 ;;
	--smp) need_value "$@"; smp="$2"; shift 2 ;;
	--cpu) need_value "$@"; cpu="$2"; shift 2 ;;
	--timeout) need_value "$@"; timeout="$2"; shift 2 ;;
	*) die "unknown argument: $1 (see the head of $(basename "$0"))" ;;
	esac
done
[[ "$smp" =~ ^[1-8]$ ]] || die "--smp takes 1 to 8 CPUs (the kernel is built for 8), not '$smp'"
[[ "$timeout" =~ ^[1-9][0-9]*$ ]] || die "--timeout takes a whole number of seconds, not '$timeout'"
if [[ -n "$ko" ]]; then
	[[ -f "$ko" ]] || die "no module file '$ko'"
	ko="$(realpath "$ko")"
fi
run_names=()
for f in ${runs[@]+"${runs[@]}"}; do
	[[ -f "$f" && -x "$f" ]] || die "--run $f: no such executable file"
	run_names+=("$(basename "$f")")
done
[[ -z "$(printf '%s\n' ${run_names[@]+"${run_names[@]}"} | sort | uniq -d)" ]] ||
	die "two --run programs have the same name; rename one"

# The machines of run-vm.sh: qemu's virt for aarch64, its q35 PC for x86_64
# (without a display, so that the BIOS leaves the serial console alone).
case "$arch" in
aarch64)
	dbg_dir="$OVRIX_KERNELS/debug"
	qemu=(qemu-system-aarch64 -M virt -cpu "${cpu:-cortex-a72}" -nographic)
	console=ttyAMA0
	;;
x86_64)
	dbg_dir="$OVRIX_KERNELS/debug-x86_64"
	qemu=(qemu-system-x86_64 -M q35 -cpu "${cpu:-max}" -display none -vga none -serial stdio -monitor none)
	console=ttyS0
	;;
*) die "unknown architecture '$arch': give --arch aarch64 or --arch x86_64" ;;
esac

export OVRIX_ARCH="$arch"
bash "$OVRIX_ROOT/scripts/kernel/debug-kernel.sh" --arch "$arch"
# shellcheck source=/dev/null
source "$dbg_dir/env.sh"
[[ -s "$KIMAGE" ]] || die "no kernel image $KIMAGE: run scripts/kernel/debug-kernel.sh --arch $arch"
[[ -x "$BUSYBOX" ]] || die "no busybox at '$BUSYBOX': run scripts/kernel/debug-kernel.sh --arch $arch"

work="$OVRIX_OUT/debug-boot-$arch"
root="$work/root"
rm -rf "$root"
mkdir -p "$root/bin" "$root/proc" "$root/sys" "$root/dev" "$root/tmp" "$root/run"
for f in ${runs[@]+"${runs[@]}"}; do cp "$f" "$root/run/"; done
if [[ ${#adds[@]} -gt 0 ]]; then
	mkdir -p "$root/add"
	cp -p "${adds[@]}" "$root/add/"
fi
cp "$BUSYBOX" "$root/bin/busybox"
ln -s busybox "$root/bin/sh"
[[ -z "$ko" ]] || cp "$ko" "$root/$(basename "$ko")"
module_name="$(basename "${ko:-none.ko}" .ko)"
cat >"$root/init" <<EOF
#!/bin/sh
/bin/busybox --install -s /bin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev 2>/dev/null
# (a line of its own: the firmware's last line may still be open)
echo
echo "boot-check: init at uptime \$(cut -d' ' -f1 /proc/uptime) s"
uname -a
if [ -r /proc/config.gz ]; then
	zcat /proc/config.gz | grep -E '^CONFIG_(PROVE_LOCKING|LOCKDEP|PROVE_RCU|DEBUG_ATOMIC_SLEEP|DEBUG_PREEMPT|PREEMPT|KASAN[A-Z_]*|IA32_EMULATION|X86_X32_ABI|X86_X32_DISABLED|COMPAT|MODVERSIONS|MODULE_SIG)='
else
	echo "boot-check: no /proc/config.gz in this kernel"
fi
if [ -f "/$module_name.ko" ]; then
	if insmod "/$module_name.ko"; then
		echo "boot-check: insmod ok"
		grep "^$module_name " /proc/modules
	else
		echo "boot-check: insmod failed"
	fi
fi
for p in /run/*; do
	[ -f "\$p" ] || continue
	"\$p"
	echo "boot-check: run \${p#/run/} status \$?"
done
if grep -q "^$module_name " /proc/modules; then
	for f in /sys/module/$module_name/parameters/*; do
		[ -r "\$f" ] && echo "boot-check: parameter \${f##*/} = \$(cat "\$f")"
	done
	if rmmod "$module_name"; then echo "boot-check: rmmod ok"; else echo "boot-check: rmmod failed"; fi
fi
echo "boot-check: kernel log begins"
dmesg
echo "boot-check: kernel log ends"
echo "boot-check: done"
poweroff -f
EOF
chmod +x "$root/init"
pack_initramfs "$root" "$work/initrd.cpio.gz" 1

log="$work/serial.log"
log "booting $KIMAGE (${qemu[*]}, -smp $smp) with a ${timeout} s limit; console in $log"
start=$(date +%s.%N)
rc=0
timeout "$timeout" "${qemu[@]}" -smp "$smp" -m 1024 -nic none -no-reboot \
	-kernel "$KIMAGE" -initrd "$work/initrd.cpio.gz" \
	-append "console=$console quiet panic=-1" </dev/null >"$work/serial.raw" 2>&1 || rc=$?
wall=$(echo "$(date +%s.%N) - $start" | bc)
# The firmware's terminal resets (ESC c, ESC [ ... ) and the console's CRs
# would hide the start of lines.
sed -e 's/\x1b\[[0-9;?]*[A-Za-z]//g' -e 's/\x1b[A-Za-z]//g' -e 's/\r$//' "$work/serial.raw" >"$log"
sed -n '/^boot-check: init at/,/^boot-check: kernel log begins/p' "$log" >&2

failed=0
[[ $rc -eq 0 ]] || { log "qemu ended with status $rc (124: the ${timeout} s limit)"; failed=1; }
grep -q '^boot-check: done' "$log" || { log "/init never got to its end: see $log"; failed=1; }
if [[ -n "$ko" ]]; then
	if ! grep -q '^boot-check: insmod ok' "$log"; then
		log "$module_name.ko did not load (whole log in $log):"
		grep -E '^insmod:|module' "$log" | grep -v '^boot-check' >&2 || true
		failed=1
	elif ! grep -q '^boot-check: rmmod ok' "$log"; then
		log "$module_name.ko did not unload: see $log"
		failed=1
	fi
fi
for name in ${run_names[@]+"${run_names[@]}"}; do
	grep -qxF "boot-check: run $name status 0" "$log" ||
		{ log "$name did not exit with status 0: $(grep -F "boot-check: run $name " "$log" || echo "it never finished")"; failed=1; }
done
reports="$(sed -n '/^boot-check: kernel log begins/,/^boot-check: kernel log ends/p' "$log" |
	grep -E 'BUG:|WARNING:|Oops|Call Trace:|general protection fault|blocked for more than|rcu.*stall|Disabling lock debugging|lockdep is turned off' || true)"
if [[ -n "$reports" ]]; then
	log "the kernel reported problems (whole log in $log):"
	printf '%s\n' "$reports" >&2
	failed=1
fi
log "boot took $wall s of wall time"
[[ $failed -eq 0 ]] || die "the debug kernel's boot check failed"
log "the debug kernel booted cleanly${ko:+ and loaded and unloaded $module_name.ko}"
