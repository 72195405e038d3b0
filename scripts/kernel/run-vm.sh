#!/usr/bin/env bash
# Boots Debian's arm64 kernel (amd64 with --arch x86_64) in qemu with an
# initramfs that holds busybox, ovrix.ko, the tests and the static /init of
# vm/init.c, which loads the module, checks the load messages, runs the
# tests, unloads it, checks the unload message and a clean kernel log, and
# prints "N passed, N failed".
# Captures the serial console to out/vm/serial.log, prints it, and exits 0
# only when the closing line says 0 failed.
#
# The tests are those of vm/tests/ in name order (each NAME.c a static
# aarch64 program, each NAME.sh run under busybox sh), then those given with
# --test and --cmd. The programs the tests run, vm/tests/helpers/NAME.c, are
# put at /add/NAME; NAME.armhf.c is a 32-bit program. /init, the tests and
# their programs are the CMake project vm/CMakeLists.txt, built with the
# toolchain files cmake/aarch64-linux-gnu.cmake and arm-linux-gnueabihf.cmake
# into out/vm-programs/ (incrementally, one build at a time, with
# OVRIX_JOBS or else as many jobs as CPUs).
#
# With --arch x86_64 (or OVRIX_ARCH=x86_64, or the name of an amd64 kernel)
# the VM is qemu's q35 PC under TCG booting Debian's amd64 kernel
# (setup.sh --arch x86_64), the module is build-module.sh --arch x86_64's,
# the programs are static x86-64 ones (cmake/x86_64-linux-gnu.cmake, into
# out/vm-programs-x86_64/), NAME.x86_64.c tests and helpers are built and
# NAME.aarch64.c ones left out (and the other way round for aarch64), the
# 32-bit helpers are NAME.ia32.c (cmake/i686-linux-gnu.cmake), and the
# files of a run go to out/vm-x86_64[-NAME] and out/vm-command-x86_64[-NAME].
#
# Both modes put Debian's strace of the VM's architecture into the VM
# (/usr/bin/strace, with its libc and loader: /lib/ld-linux-aarch64.so.1 and
# /lib/aarch64-linux-gnu, or /lib64/ld-linux-x86-64.so.2 and
# /lib/x86_64-linux-gnu; fetch-strace.sh), and whatever --add names.
#
#   scripts/kernel/run-vm.sh [options]
#     --arch ARCH         aarch64 (the default) or x86_64 (env OVRIX_ARCH)
#     --kernel NAME       boot another kernel, as setup.sh --kernel names it
#                         (ABI-rt-arm64, 6.12.N+deb12-arm64, ABI-cloud-amd64
#                         ... with the ABIs apt serves, as kernels.sh prints
#                         them, or debug; env OVRIX_KERNEL), with the module
#                         built for it
#     --ko FILE           module to load (default: build it with build-module.sh)
#     --test FILE         a static program of the VM's machine or a #!/bin/sh script to run
#                         in the VM as a test (repeatable; runs in this order)
#     --cmd 'COMMANDS'    shell commands run by busybox sh as one test (repeatable)
#     --no-default-tests  leave out the tests of vm/tests/
#     --expect-log TEXT   a kernel log line after the load must contain TEXT (repeatable)
#     --expect-unload-log TEXT  the same after the unload (repeatable)
#     --params 'a=1 b=2'  module parameters
#     --test-timeout S    one test (default 120; 300 on the rt and debug kernels)
#     --timeout SECONDS   whole boot (default 300; 900 on the rt and debug
#                         kernels; env OVRIX_VM_TIMEOUT)
#     --cpu MODEL         qemu CPU (default cortex-a72; max,pauth-impdef=on runs PAC;
#                         x86_64: default max, with SMEP and SMAP)
#     --smp N             CPUs (default 4)
#     --kvm               qemu's KVM accelerator instead of its emulation (TCG),
#                         where the host's KVM works (here a nested guest hangs)
#     --quiet             do not copy the console to stdout while it runs
#     --add HOSTPATH[:VMPATH]  a file or directory of the host, put into the
#                         VM at VMPATH (an absolute path; default
#                         /add/BASENAME; repeatable; the first ':' ends
#                         HOSTPATH). A directory's contents go to VMPATH, links
#                         inside it stay links. Refused: a HOSTPATH that does not
#                         exist or is neither file nor directory, a relative
#                         VMPATH or one with '..', one that would replace the
#                         VM's own files (/init, /bin/busybox, /bin/sh,
#                         /bin/ovrix, /etc/ovrix-vm.*, /lib/modules, /tests,
#                         strace's files), lie inside them or hold them, one in
#                         /dev, /proc, /sys or /tmp (the VM mounts file systems
#                         there), /sbin or /usr/sbin themselves, and two that
#                         meet (the same path, or one inside the other)
#     --show-adds         check the --add arguments, print "HOSTPATH -> VMPATH"
#                         for each and exit
#     any other argument  goes to build-module.sh (for example V=1)
#
# Command mode (what `ovrix vm` runs), instead of the tests:
#     --command 'SCRIPT'  /init runs SCRIPT with busybox sh -c while the static
#                         ovrix dumps the events of its process tree (test-timeout
#                         bounds it), and prints a report (vm/init.c says what it
#                         holds). This script prints the report on stdout and
#                         exits 0 when it is complete; the console goes to
#                         out/vm-command/serial.log
#     --command-all       the dump keeps every event, not only the command's
#     --ovrix FILE        the static ovrix of the VM's machine (default: build
#                         it with build-ovrix.sh)
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

ko="" params="" test_timeout="" timeout="${OVRIX_VM_TIMEOUT:-}" cpu="" smp=4 quiet=0 kvm=0
tests=() cmds=() build_args=() default_tests=1
command_mode=0 command="" command_all=0 ovrix=""
add_args=() show_adds=0
# The module's own load and unload messages.
driver_version="$(sed -n 's/^#define OVRIX_DRIVER_VERSION "\(.*\)"$/\1/p' "$OVRIX_ROOT/include/ovrix/ovrix.h")"
[[ -n "$driver_version" ]] || die "no OVRIX_DRIVER_VERSION in include/ovrix/ovrix.h"
expects=("ovrix: driver loading, ovrix $driver_version")
unload_expects=("ovrix: driver unloading")

while [[ $# -gt 0 ]]; do
	case "$1" in
	--kernel) select_kernel "$2"; shift 2 ;;
	--arch) select_arch "$2"; shift 2 ;;
	--kvm) kvm=1; shift ;;
	--ko) ko="$(realpath "$2")"; shift 2 ;;
	--test) tests+=("$(realpath "$2")"); shift 2 ;;
	--cmd) cmds+=("$2"); shift 2 ;;
	--expect-log) expects+=("$2"); shift 2 ;;
	--expect-unload-log) unload_expects+=("$2"); shift 2 ;;
	--no-default-tests) default_tests=0; shift ;;
	--params) params="$2"; shift 2 ;;
	--timeout) timeout="$2"; shift 2 ;;
	--test-timeout) test_timeout="$2"; shift 2 ;;
	--cpu) cpu="$2"; shift 2 ;;
	--smp) smp="$2"; shift 2 ;;
	--quiet) quiet=1; shift ;;
	--command) command_mode=1; command="$2"; shift 2 ;;
	--command-all) command_all=1; shift ;;
	--ovrix) ovrix="$(realpath "$2")"; shift 2 ;;
	--add) add_args+=("$2"); shift 2 ;;
	--show-adds) show_adds=1; shift ;;
	-h|--help) sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
	*) build_args+=("$1"); shift ;;
	esac
done
cpu="${cpu:-$(vm_cpu)}"
# What the architecture changes: the arguments that name it to the other
# scripts (none for aarch64, whose commands stay as they were), where the
# builds and runs go, and the files of its strace.
arch_args=()
[[ "$OVRIX_ARCH" == aarch64 ]] || arch_args=(--arch "$OVRIX_ARCH")
case "$OVRIX_ARCH" in
aarch64) strace_files=(/usr/bin/strace /lib/ld-linux-aarch64.so.1 /lib/aarch64-linux-gnu) ;;
x86_64) strace_files=(/usr/bin/strace /lib64/ld-linux-x86-64.so.2 /lib/x86_64-linux-gnu) ;;
esac

# --- what --add puts into the VM -----------------------------------------------
# The VM's own files: an --add may not be one of them, lie inside one or hold
# one. (tools/vm_command.cpp checks --add the same way, before it builds
# anything; tests/test_tools_vm.cpp holds the two to the same answers.)
vm_own=(/init /bin/busybox /bin/sh /bin/ovrix /etc/ovrix-vm.conf /etc/ovrix-vm.command /etc/ovrix-vm.run /lib/modules /tests
	"${strace_files[@]}")
# Where the VM mounts file systems over the initramfs.
vm_mounts=(/dev /proc /sys /tmp)
# Directories busybox fills with its applets at boot: what is added goes inside.
vm_dirs=(/sbin /usr/sbin)
add_hosts=() add_vms=()

# add_target ARG: appends the HOSTPATH and VMPATH of HOSTPATH[:VMPATH] to
# add_hosts and add_vms, or dies saying what is wrong.
add_target() {
	local arg="$1" host vm base part norm="" p i
	local -a parts
	host="${arg%%:*}"
	[[ -n "$host" ]] || die "--add '$arg': no HOSTPATH"
	[[ -e "$host" ]] || die "--add '$arg': HOSTPATH '$host' does not exist"
	[[ -f "$host" || -d "$host" ]] || die "--add '$arg': HOSTPATH '$host' is neither a file nor a directory"
	if [[ "$arg" == *:* ]]; then
		vm="${arg#*:}"
	else
		base="$(basename -- "$host")"
		case "$base" in . | .. | /) base="$(basename -- "$(realpath -- "$host")")" ;; esac
		[[ "$base" != / ]] || die "--add '$arg': the host's root directory needs a VMPATH"
		vm="/add/$base"
	fi
	[[ "$vm" == /* ]] || die "--add '$arg': VMPATH '$vm' is not an absolute path"
	IFS=/ read -ra parts <<<"$vm"
	for part in ${parts[@]+"${parts[@]}"}; do
		case "$part" in
		"" | .) ;;
		..) die "--add '$arg': VMPATH '$vm' has a '..' component" ;;
		*) norm+="/$part" ;;
		esac
	done
	vm="${norm:-/}"
	[[ "$vm" != / ]] || die "--add '$arg': VMPATH '/' would replace the VM's whole root"
	for p in "${vm_own[@]}"; do
		[[ "$vm" == "$p" || "$p" == "$vm"/* ]] && die "--add '$arg': VMPATH '$vm' would replace the VM's own $p"
		[[ "$vm" == "$p"/* ]] && die "--add '$arg': VMPATH '$vm' lies inside the VM's own $p"
	done
	for p in "${vm_mounts[@]}"; do
		[[ "$vm" == "$p" || "$vm" == "$p"/* || "$p" == "$vm"/* ]] &&
			die "--add '$arg': VMPATH '$vm' meets $p, where the VM mounts a file system"
	done
	for p in "${vm_dirs[@]}"; do
		[[ "$vm" == "$p" ]] && die "--add '$arg': VMPATH '$vm' would replace the VM's own directory $p"
	done
	for i in "${!add_vms[@]}"; do
		p="${add_vms[$i]}"
		[[ "$vm" == "$p" ]] && die "--add '$arg': VMPATH '$vm' is already that of another --add"
		[[ "$vm" == "$p"/* || "$p" == "$vm"/* ]] && die "--add '$arg': VMPATH '$vm' meets '$p' of another --add"
	done
	add_hosts+=("$host")
	add_vms+=("$vm")
}

# fill_extras ROOT: strace's tree and the --add files into the initramfs tree.
fill_extras() {
	local i dest
	local d
	for d in "$strace_tree"/*/; do cp -R --preserve=mode,timestamps "${d%/}" "$1/"; done
	for i in "${!add_vms[@]}"; do
		dest="$1${add_vms[$i]}"
		if [[ -d "${add_hosts[$i]}" ]]; then
			mkdir -p "$dest"
			cp -R --preserve=mode,timestamps "${add_hosts[$i]}/." "$dest/"
		else
			mkdir -p "$(dirname "$dest")"
			cp -L --preserve=mode,timestamps "${add_hosts[$i]}" "$dest"
		fi
	done
}

# build_programs TARGET...: builds the targets of the VM's programs
# (vm/CMakeLists.txt) into $PROGRAMS, configuring it first when needed; its
# output goes to stderr. Runs of this script for other kernels share the
# directory, and a lock keeps their builds apart.
PROGRAMS="$OVRIX_OUT/vm-programs$(arch_suffix)"
case "$OVRIX_ARCH" in aarch64) kind_32bit=armhf ;; x86_64) kind_32bit=ia32 ;; esac
build_programs() {
	mkdir -p "$PROGRAMS"
	(
		flock 9
		if [[ ! -f "$PROGRAMS/build.ninja" || "${BASH_SOURCE[0]}" -nt "$PROGRAMS/build.ninja" ]]; then
			log "configuring $PROGRAMS"
			cmake -S "$OVRIX_ROOT/vm" -B "$PROGRAMS" -G Ninja \
				-DCMAKE_TOOLCHAIN_FILE="$OVRIX_ROOT/cmake/$OVRIX_ARCH-linux-gnu.cmake" >/dev/null
		fi
		cmake --build "$PROGRAMS" --target "$@" -j "${OVRIX_JOBS:-$(nproc)}" |
			{ grep -v -e '^ninja: no work to do' -e 'Re-checking globbed directories' \
				-e "No install step for '$kind_32bit'" -e "Completed '$kind_32bit'" \
				-e "Performing build step for '$kind_32bit'" || true; }
		exit "${PIPESTATUS[0]}"
	) 9>"$PROGRAMS.lock" >&2 || die "building the VM's programs in $PROGRAMS failed"
}

for arg in ${add_args[@]+"${add_args[@]}"}; do add_target "$arg"; done
if [[ $show_adds -eq 1 ]]; then
	for i in "${!add_vms[@]}"; do printf '%s -> %s\n' "${add_hosts[$i]}" "${add_vms[$i]}"; done
	exit 0
fi

bash "$OVRIX_ROOT/scripts/kernel/setup.sh" ${arch_args[@]+"${arch_args[@]}"}
source "$OVRIX_KERNEL_DIR/env.sh"
strace_tree="$(bash "$OVRIX_ROOT/scripts/kernel/fetch-strace.sh" ${arch_args[@]+"${arch_args[@]}"} | tail -n1)"
[[ -x "$strace_tree/usr/bin/strace" ]] || die "no strace in '$strace_tree'"
# The rt kernel's load cycles take minutes under qemu, and the debug
# kernel's checks slow everything by about 1.7 times.
case "$KABI" in
debug | *-rt-arm64 | *-rt-amd64) test_timeout="${test_timeout:-300}" timeout="${timeout:-900}" ;;
*) test_timeout="${test_timeout:-120}" timeout="${timeout:-300}" ;;
esac
log "kernel ${OVRIX_KERNEL:-$KABI-$(deb_arch)} ($KVERSION): $KIMAGE"
if [[ -z "$ko" ]]; then
	ko="$(bash "$OVRIX_ROOT/scripts/kernel/build-module.sh" ${arch_args[@]+"${arch_args[@]}"} "${build_args[@]}" | tail -n1)"
fi
[[ -f "$ko" ]] || die "no module at '$ko'"

# --- command mode -------------------------------------------------------------
# Its own directory, and a fresh one per run under it, so that it never
# touches the test mode's files and two runs do not meet.
if [[ $command_mode -eq 1 ]]; then
	CVM="$OVRIX_OUT/vm-command$(arch_suffix)${OVRIX_KERNEL:+-$OVRIX_KERNEL}"
	mkdir -p "$CVM"
	if [[ -z "$ovrix" ]]; then
		ovrix="$(bash "$OVRIX_ROOT/scripts/kernel/build-ovrix.sh" ${arch_args[@]+"${arch_args[@]}"} | tail -n1)"
	fi
	[[ -x "$ovrix" ]] || die "no static ovrix at '$ovrix'"
	build_programs init
	init="$PROGRAMS/init"
	run="$(mktemp -d "$CVM/run.XXXXXX")"
	trap 'rm -rf "$run"' EXIT
	root="$run/root"
	mkdir -p "$root"/{bin,sbin,usr/bin,usr/sbin,dev,proc,sys,tmp,etc,lib/modules}
	install -m 0755 "$init" "$root/init"
	install -m 0755 "$BUSYBOX" "$root/bin/busybox"
	ln -s busybox "$root/bin/sh"
	install -m 0755 "$ovrix" "$root/bin/ovrix"
	install -m 0644 "$ko" "$root/lib/modules/ovrix.ko"
	printf '%s\n' "$command" >"$root/etc/ovrix-vm.command"
	fill_extras "$root"
	{
		echo "module /lib/modules/ovrix.ko"
		echo "name ovrix"
		echo "test-timeout $test_timeout"
		[[ -n "$params" ]] && echo "params $params"
		echo "command /etc/ovrix-vm.command"
		echo "ovrix /bin/ovrix"
		[[ $command_all -eq 1 ]] && echo "command-all"
		true
	} >"$root/etc/ovrix-vm.conf"
	initrd="$run/initrd.cpio.gz"
	pack_initramfs "$root" "$initrd" 1
	log "initramfs $(du -h "$initrd" | cut -f1)"

	serial="$run/serial.log"
	vm_machine "$cpu" "$smp" "$initrd" "console=$(vm_console) quiet panic=-1"
	qemu=("${vm_qemu[@]}")
	[[ $kvm -eq 0 ]] || qemu+=(-enable-kvm)
	log "booting (timeout ${timeout}s): ${qemu[*]}"
	start=$(date +%s.%N)
	set +e
	timeout --foreground -k 5 "$timeout" "${qemu[@]}" </dev/null >"$serial" 2>&1
	rc=$?
	set -e
	elapsed="$(printf '%.1f' "$(echo "$(date +%s.%N) - $start" | bc)")"
	tr -d '\r' <"$serial" >"$CVM/serial.log"
	if [[ $rc -eq 124 || $rc -eq 137 ]]; then
		tail -n 20 "$CVM/serial.log" >&2
		die "the VM did not power off within ${timeout}s (serial console in $CVM/serial.log)"
	fi
	report="$(sed -n '/^@@ovrix-vm begin$/,/^@@ovrix-vm end$/p' "$CVM/serial.log")"
	if ! grep -qx '@@ovrix-vm end' <<<"$report"; then
		tail -n 20 "$CVM/serial.log" >&2
		die "no complete report on the console (qemu exit $rc, ${elapsed}s; serial console in $CVM/serial.log)"
	fi
	log "boot to power-off ${elapsed}s, qemu exit $rc"
	printf '%s\n' "$report"
	exit 0
fi

VM="$OVRIX_OUT/vm$(arch_suffix)${OVRIX_KERNEL:+-$OVRIX_KERNEL}"
mkdir -p "$VM"

# --- /init, the tests of vm/tests/ and the programs they run ---
if [[ $default_tests -eq 1 ]]; then build_programs all; else build_programs init; fi
init="$PROGRAMS/init"
built_tests=()
if [[ $default_tests -eq 1 ]]; then
	for src in "$OVRIX_ROOT"/vm/tests/*; do
		[[ -f "$src" ]] || continue
		name="$(basename "$src")"
		case "$name" in
		*."$OVRIX_ARCH".c) built_tests+=("$PROGRAMS/tests/${name%."$OVRIX_ARCH".c}") ;;
		*.aarch64.c | *.x86_64.c) ;; # the other machine's
		*.c) built_tests+=("$PROGRAMS/tests/${name%.c}") ;;
		*.sh) built_tests+=("$src") ;;
		esac
	done
fi
tests=(${built_tests[@]+"${built_tests[@]}"} ${tests[@]+"${tests[@]}"})
# The programs the tests run, at /add/NAME: NAME.c and NAME.<machine>.c for
# the VM's machine, NAME.armhf.c (AArch64) or NAME.ia32.c (x86-64) a 32-bit
# program.
if [[ $default_tests -eq 1 ]]; then
	for src in "$OVRIX_ROOT"/vm/tests/helpers/*.c; do
		[[ -f "$src" ]] || continue
		name="$(basename "$src")"
		name="${name%.c}"
		case "$name" in
		*."$OVRIX_ARCH" | *."$kind_32bit") name="${name%.*}" ;;
		*.aarch64 | *.x86_64 | *.armhf | *.ia32) continue ;; # another machine's
		esac
		add_target "$PROGRAMS/helpers/$name"
	done
fi

# --- the initramfs tree ---
root="$VM/root"
rm -rf "$root"
mkdir -p "$root"/{bin,sbin,usr/bin,usr/sbin,dev,proc,sys,tmp,etc,lib/modules,tests}
install -m 0755 "$init" "$root/init"
install -m 0755 "$BUSYBOX" "$root/bin/busybox"
ln -s busybox "$root/bin/sh"   # for #!/bin/sh before init installs the applets
install -m 0644 "$ko" "$root/lib/modules/ovrix.ko"
# The overlay file system, for the tests that mount one (they load
# /lib/modules/overlay.ko themselves when the kernel lacks it): Debian's
# kernels have it as a module, taken once from the kernel's image package
# and uncompressed (6.12 packs its modules with xz); the debug kernel has it
# built in and no image package.
image_deb="$(ls "$OVRIX_KERNEL_CACHE"/linux-image-*.deb 2>/dev/null | head -n1 || true)"
if [[ -n "$image_deb" ]]; then
	if [[ ! -s "$VM/overlay.ko" || "$image_deb" -nt "$VM/overlay.ko" ]]; then
		log "taking overlay.ko from $(basename "$image_deb")"
		mod_tmp="$(mktemp -d)"
		dpkg-deb --fsys-tarfile "$image_deb" |
			tar -x -C "$mod_tmp" --wildcards './lib/modules/*/kernel/fs/overlayfs/overlay.ko*' ||
			die "no overlay.ko in $image_deb"
		mod="$(find "$mod_tmp" -name 'overlay.ko*' | head -n1)"
		case "$mod" in
		*.xz) xz -dc "$mod" ;; *.gz) gzip -dc "$mod" ;; *) cat "$mod" ;;
		esac >"$VM/overlay.ko.part"
		mv "$VM/overlay.ko.part" "$VM/overlay.ko"
		rm -rf "$mod_tmp"
	fi
	install -m 0644 "$VM/overlay.ko" "$root/lib/modules/overlay.ko"
fi
fill_extras "$root"
{
	echo "module /lib/modules/ovrix.ko"
	echo "name ovrix"
	echo "test-timeout $test_timeout"
	[[ -n "$params" ]] && echo "params $params"
	for e in ${expects[@]+"${expects[@]}"}; do echo "expect-log $e"; done
	for e in ${unload_expects[@]+"${unload_expects[@]}"}; do echo "expect-unload-log $e"; done
	true
} >"$root/etc/ovrix-vm.conf"
n=0
for t in ${tests[@]+"${tests[@]}"}; do
	n=$((n + 1))
	install -m 0755 "$t" "$root/tests/$(printf '%02d' "$n")-$(basename "$t")"
done
for c in ${cmds[@]+"${cmds[@]}"}; do
	n=$((n + 1))
	f="$root/tests/$(printf '%02d' "$n")-cmd.sh"
	printf '#!/bin/sh\nset -e\n%s\n' "$c" >"$f"
	chmod 0755 "$f"
done

# --- gzip'd newc cpio, entries owned by root, in a stable order ---
initrd="$VM/initrd.cpio.gz"
pack_initramfs "$root" "$initrd" 6
log "initramfs $(du -h "$initrd" | cut -f1) ($n test(s), ${#add_vms[@]} added)"

# --- boot ---
serial="$VM/serial.log"
vm_machine "$cpu" "$smp" "$initrd" "console=$(vm_console) quiet panic=-1"
qemu=("${vm_qemu[@]}")
[[ $kvm -eq 0 ]] || qemu+=(-enable-kvm)
log "booting (timeout ${timeout}s): ${qemu[*]}"
start=$(date +%s.%N)
set +e
if [[ $quiet -eq 1 ]]; then
	timeout --foreground -k 5 "$timeout" "${qemu[@]}" </dev/null >"$serial" 2>&1
	rc=$?
else
	timeout --foreground -k 5 "$timeout" "${qemu[@]}" </dev/null 2>&1 | tee "$serial"
	rc=${PIPESTATUS[0]}
fi
set -e
elapsed="$(printf '%.1f' "$(echo "$(date +%s.%N) - $start" | bc)")"
[[ $quiet -eq 1 ]] && cat "$serial"

closing="$(tr -d '\r' <"$serial" | grep -E '^[0-9]+ passed, [0-9]+ failed$' | tail -n1 || true)"
if [[ $rc -eq 124 || $rc -eq 137 ]]; then
	die "the VM did not power off within ${timeout}s (serial console in $serial)"
fi
[[ -n "$closing" ]] || die "no closing 'N passed, N failed' line (qemu exit $rc, ${elapsed}s; serial console in $serial)"
log "boot to power-off ${elapsed}s, qemu exit $rc"
npassed="${closing%% passed*}"
nfailed="${closing#*, }"; nfailed="${nfailed%% failed}"
[[ "$nfailed" -eq 0 && "$npassed" -gt 0 ]] || die "VM tests: $closing"
