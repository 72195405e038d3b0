// ovrix vm: runs one command in the qemu VM with the real module loaded and
// prints the events of its process tree.
//
// The host side: builds what is missing, boots the VM through
// scripts/kernel/run-vm.sh in its command mode, reads the section that the
// VM's /init prints on the console, and prints the events (decoded here from
// the raw lines of the VM's `ovrix dump --raw`), the ring counters and the
// command's output. The pieces are separate so that tests can check them
// without a VM.
#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ovrix::tools {

struct VmOptions {
	bool json = false;            // JSON lines instead of text
	bool all = false;             // every event, not only the command's
	bool relative_time = false;   // text lines: seconds since the first event
	unsigned cpus = 4;            // CPUs of the VM
	unsigned timeout = 60;        // seconds the command may run
	std::string kernel;           // the kernel to boot, as scripts/kernel/setup.sh --kernel
	                              // names it; empty: $OVRIX_KERNEL, then Debian's generic 6.1
	std::string arch;             // aarch64 or x86_64; empty: $OVRIX_ARCH, then the kernel's
	                              // (vm_arch)
	std::vector<std::string> command;
	std::string root;             // the repo; empty: $OVRIX_ROOT, then the build's source tree
	std::vector<std::string> add; // --add HOSTPATH[:VMPATH], in order
	std::string write;            // a capture file of the events printed; empty: none
	std::vector<std::string> filters; // consumer/event_filter.h; the file gets what is kept
	bool summary = false;         // the summary (tools/summary.h) instead of the events
};

// A file or directory of the host and where it goes in the VM.
struct VmAddition {
	std::string host; // as given
	std::string vm;   // absolute, without '.', '//' or a trailing '/'
	bool operator==(const VmAddition&) const = default;
};

// Where each --add HOSTPATH[:VMPATH] goes (the first ':' ends HOSTPATH; no
// VMPATH: /add/BASENAME), checked as scripts/kernel/run-vm.sh checks them
// and refused with the same message: a HOSTPATH that does not exist or is
// neither a file nor a directory; a VMPATH that is relative, has a '..'
// component, would replace the VM's own files (kVmOwnPaths), lie inside
// one or hold one, meets a place where the VM mounts a file system
// (kVmMountPoints), is one of the directories busybox fills (kVmAppletDirs),
// or meets the VMPATH of an earlier --add. Null, with the message in `why`,
// at the first one refused.
// The VM's own files depend on its architecture (`arch`, as vm_arch says
// it): those of its strace.
std::optional<std::vector<VmAddition>> parse_vm_additions(const std::vector<std::string>& args, std::string* why,
							  const std::string& arch = "aarch64");

// The architecture of the VM, as scripts/kernel/lib.sh decides it: `asked`
// (--arch), else $OVRIX_ARCH; a Debian kernel's name implies its own
// (...-arm64 aarch64, ...-amd64 x86_64), which is taken when none is asked
// for; else aarch64. Null, with lib.sh's message in `why`, for a name that
// is not aarch64 or x86_64, or a kernel of the other architecture than the
// one asked for.
std::optional<std::string> vm_arch(const std::string& asked, const std::string& kernel, std::string* why);

// The directory of the kernel named `kernel` (as --kernel takes it) for the
// architecture `arch`, the one that holds its env.sh: where
// scripts/kernel/lib.sh's kernel_dir puts it, under $OVRIX_KERNELS, else
// $XDG_CACHE_HOME/ovrix/kernels, else $HOME/.cache/ovrix/kernels (x86-64's
// debug kernel as debug-x86_64). The empty name is Debian's generic kernel:
// $OVRIX_KERNEL_DIR, else OUT/kernel (`out` is the build output root); for
// x86_64 $OVRIX_KERNEL_DIR_X86_64, else OUT/kernel-x86_64.
std::string vm_kernel_dir(const std::string& kernel, const std::string& out, const std::string& arch = "aarch64");

// `word` as one word of the shell: as it is when it holds only characters
// the shell takes literally, else in single quotes.
std::string shell_quote(std::string_view word);
// What `sh -c` runs: a single argument as it is (so `ovrix vm -- 'ls | wc'`
// runs a pipe), several as the words they are, each quoted.
std::string command_script(const std::vector<std::string>& command);

// The section /init prints between "@@ovrix-vm begin" and "@@ovrix-vm end":
//   @@ovrix-vm pid PID             the command's sh
//   @@ovrix-vm events              then the dump's JSON lines, one a line
//   @@ovrix-vm output              then the command's output in base64
//   @@ovrix-vm status exit N | signal N | timeout N | failed TEXT
//   @@ovrix-vm note TEXT           anything worth telling (any number)
struct VmReport {
	long pid = 0;
	std::vector<std::string> lines; // the dump's output
	std::string output;             // the command's stdout and stderr, exactly
	std::string status;             // "exit 0", "signal 9", ...
	std::vector<std::string> notes;
};

// The report in a console log (lines may end in \r\n; anything outside the
// section is ignored). Null, with the reason in `why`, when there is no
// complete section or it does not parse.
std::optional<VmReport> parse_vm_report(std::string_view console, std::string* why);

// The exit status `ovrix vm` passes on: the command's exit status, 128 +
// the signal that ended it, kVmTimeout when it ran out of time (it was
// killed), kVmFailure when it did not run at all.
constexpr int kVmTimeout = 124;
constexpr int kVmFailure = 125;
int vm_exit_status(const VmReport& report);

// Prints the events that pass the filters (text or JSON lines), the ring
// counters, the summary and the command's output (with options.summary, the
// capture's summary, tools/summary.h, instead of the events and counters), and writes the same
// events and counters to the capture file `options.write`; notes and lines
// that do not parse go to `err`. Returns vm_exit_status(report), or
// kVmFailure for a bad filter or a capture file that cannot be written.
// The events are named by the native call numbers of options.arch (empty:
// aarch64), as the capture file records them.
int print_vm_report(const VmReport& report, const VmOptions& options, std::ostream& out, std::ostream& err);

// The whole command: build, boot, print. Returns the exit status.
int run_vm(const VmOptions& options, std::ostream& out, std::ostream& err);

} // namespace ovrix::tools
