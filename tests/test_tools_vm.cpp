// ovrix vm, the parts that need no VM: the command it hands to sh -c, the
// files --add puts into the VM (checked against run-vm.sh's own checks), the
// report it reads from the console, the exit status it passes on, and what
// it prints of a report, down to a dump of the kernel model that travels as
// raw lines through a report and comes out as the dump's own JSON lines.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "consumer/capture_file.h"
#include "consumer/decode.h"
#include "consumer/format.h"
#include "event_bytes.h"
#include "ovrix/event_ids.h"
#include "platform/sim/sim.h"
#include "consumer/base64.h"
#include "tools/dump.h"
#include "tools/raw_line.h"
#include "tools/ring_status.h"
#include "tools/read.h"
#include "text_lines.h"
#include "tools/sim/sim_device.h"
#include "tools/vm.h"

namespace {

using namespace ovrix;
using namespace ovrix::tools;
using nlohmann::json;

// --- the command ---------------------------------------------------------------------

// What /bin/sh makes of `script`: its output.
std::string run_sh(const std::string& script)
{
	// The script's stdout comes back through a pipe read until its end, so the exact bytes, a
	// final newline included, can be compared. Stderr stays that of the test process.
	int fds[2];
	EXPECT_EQ(pipe(fds), 0);
	pid_t pid = fork();
	// The child leaves by execl or by _exit, never by return or exit(): those would run the test
	// process's handlers and could flush its buffered output a second time. 127 is the shell's own
	// status for a command it could not run, and it fails the check on the exit status below.
	if (pid == 0) {
		dup2(fds[1], STDOUT_FILENO);
		close(fds[0]);
		execl("/bin/sh", "sh", "-c", script.c_str(), static_cast<char*>(nullptr));
		_exit(127);
	}
	// The parent gives up its write end before it reads. As long as one is open, read() waits for
	// more and never returns the 0 that ends the loop.
	close(fds[1]);
	std::string out;
	char buf[4096];
	for (ssize_t n; (n = read(fds[0], buf, sizeof(buf))) > 0;)
		out.append(buf, size_t(n));
	close(fds[0]);
	// The child is reaped only after its output has been drained. The other order could hang: a
	// script that fills the pipe blocks in its write and never exits.
	int status = 0;
	waitpid(pid, &status, 0);
	EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << script;
	return out;
}

TEST(ToolsVmCommand, WordsAreQuotedOnlyWhenTheShellWouldReadThemOtherwise)
{
	EXPECT_EQ(shell_quote("ls"), "ls");
	EXPECT_EQ(shell_quote("/usr/bin/x-y_z.1,a=b:c@d%e+f"), "/usr/bin/x-y_z.1,a=b:c@d%e+f");
	EXPECT_EQ(shell_quote("a b"), "'a b'");
	// A single quote cannot stand inside single quotes, so the word is closed, an escaped quote is
	// added and a new quoted part is opened: 'it' then \' then 's'.
	EXPECT_EQ(shell_quote("it's"), "'it'\\''s'");
	// An empty word needs its quotes, or it would vanish from the command and shift the arguments
	// after it.
	EXPECT_EQ(shell_quote(""), "''");
	EXPECT_EQ(shell_quote("$HOME"), "'$HOME'");
	EXPECT_EQ(shell_quote("*"), "'*'");
}

// The number of arguments decides: a single one is passed through untouched, so its pipes and
// spaces keep their meaning, while several are each quoted and joined with spaces. That is why
// {"ls", "/"} and {"ls /"} give the same text, yet the script after sh -c comes out quoted.
TEST(ToolsVmCommand, OneArgumentIsAScriptSeveralAreTheWordsOfOneCommand)
{
	EXPECT_EQ(command_script({"ls", "/"}), "ls /");
	EXPECT_EQ(command_script({"ls /"}), "ls /");
	EXPECT_EQ(command_script({"echo a | tr a b"}), "echo a | tr a b");
	EXPECT_EQ(command_script({"sh", "-c", "echo a; echo b"}), "sh -c 'echo a; echo b'");
	// The shell gets the words back exactly.
	std::vector<std::string> words = {"printf", "[%s]\\n", "a b", "it's", "$HOME", "*", "", "\"q\"", "tab\there"};
	// printf repeats its format for each argument left over, so the seven words after the format
	// give seven bracketed lines. The empty word shows as [], which proves it was not dropped, and
	// $HOME and * come back unexpanded.
	EXPECT_EQ(run_sh(command_script(words)), "[a b]\n[it's]\n[$HOME]\n[*]\n[]\n[\"q\"]\n[tab\there]\n");
	EXPECT_EQ(run_sh(command_script({"echo a | tr a b"})), "b\n");
}

// --- the kernel's place -------------------------------------------------------------

// Runs `bash -c SCRIPT` with scripts/kernel/lib.sh as $0 in this process's
// environment plus `env` (NAME=VALUE words); its stdout and stderr without
// the last newline, and whether it exited 0.
std::pair<bool, std::string> lib_sh(const std::string& env, const std::string& script,
				    const std::vector<std::string>& args)
{
	// Two shells read this text: popen's sh splits the command line, then bash runs the script.
	// Quoting the script keeps its $0 and $1 for bash; lib.sh's path becomes $0 and the args
	// follow from $1 on. The env words go in as they are, so the caller quotes their values.
	std::string cmd = env + " bash -c " + shell_quote(script) + " " +
			  shell_quote(std::string(OVRIX_SOURCE_DIR) + "/scripts/kernel/lib.sh");
	for (const std::string& a : args) {
		cmd += ' ';
		cmd += shell_quote(a);
	}
	// Stderr joins stdout so that a refusal's message can be compared like any other answer.
	cmd += " 2>&1";
	FILE* f = popen(cmd.c_str(), "r");
	EXPECT_NE(f, nullptr);
	std::string text;
	char buf[512];
	while (f && std::fgets(buf, sizeof(buf), f))
		text += buf;
	// pclose gives the wait status of the whole command, which is 0 only for a normal exit with
	// status 0. A command that could not be started counts as not ok.
	bool ok = f && pclose(f) == 0;
	if (!text.empty() && text.back() == '\n')
		text.pop_back();
	return {ok, text};
}

// The shell's answer: kernel_dir of scripts/kernel/lib.sh for the
// architecture `arch` (OVRIX_ARCH; none: the default).
std::string lib_kernel_dir(const std::string& kernel, const std::string& out, const std::string& arch = "")
{
	// With no arch, OVRIX_ARCH is left off the command line altogether rather than set to an empty
	// value, so the script's own default is what gets tested. The arch goes in unquoted and has to
	// be a plain word.
	auto [ok, text] = lib_sh("OVRIX_OUT=" + shell_quote(out) + (arch.empty() ? "" : " OVRIX_ARCH=" + arch),
				 "source \"$0\" && kernel_dir \"$1\"", {kernel});
	EXPECT_TRUE(ok) << text;
	return text;
}

// Sets the variables the place depends on for one case, and puts back what
// was there.
class KernelPlaceEnv : public ::testing::Test {
protected:
	// The order counts: saved_ holds the old values by the same index. A variable that a case sets
	// has to be in this list, or its value would leak into the tests that run later in this
	// process.
	static constexpr const char* kNames[] = {"OVRIX_KERNELS", "XDG_CACHE_HOME", "HOME", "OVRIX_KERNEL_DIR",
						 "OVRIX_KERNEL", "OVRIX_GENERIC_KERNEL_DIR", "OVRIX_KERNEL_DIR_X86_64",
						 "OVRIX_ARCH"};
	// Each case starts with none of the variables set, whatever the developer's shell exports. The
	// old value is copied into a string because the pointer from getenv may not outlive a change
	// to the environment, and an unset variable is kept apart from one that is set but empty.
	void SetUp() override
	{
		for (const char* n : kNames) {
			const char* v = std::getenv(n);
			saved_.push_back(v ? std::optional<std::string>(v) : std::nullopt);
			unsetenv(n);
		}
	}
	// Variables that were unset before are unset again, not set to an empty string, which a script
	// could read differently.
	void TearDown() override
	{
		for (size_t i = 0; i < saved_.size(); i++) {
			if (saved_[i])
				setenv(kNames[i], saved_[i]->c_str(), 1);
			else
				unsetenv(kNames[i]);
		}
	}
	// One entry for each name in kNames, in that order. It starts empty for every test because
	// gtest builds a new fixture object each time.
	std::vector<std::optional<std::string>> saved_;
};

// ovrix vm finds a kernel's env.sh where the kernel scripts put it, for
// every name, both architectures and whichever of the variables is set; the
// two architectures' generic and debug kernels never share a directory.
TEST_F(KernelPlaceEnv, TheToolAndTheKernelScriptsAgree)
{
	// The environment of one round; a null pointer means the variable is unset.
	struct Case {
		const char* kernels;
		const char* cache;
		const char* kernel_dir;
		const char* kernel_dir_x86_64;
	};
	// The rows go from nothing but HOME, to a cache directory, to a directory for all kernels
	// together with one for a generic kernel, to a separate directory for the x86_64 generic
	// kernel as well.
	const Case env_cases[] = {
		{nullptr, nullptr, nullptr, nullptr},
		{nullptr, "/tmp/xdg", nullptr, nullptr},
		{"/tmp/kernels", "/tmp/xdg", "/tmp/generic", nullptr},
		{"/tmp/kernels", nullptr, "/tmp/generic", "/tmp/generic-x86"},
	};
	struct Kernel {
		const char* name;
		const char* arch;
		const char* leaf; // the directory's last component ("": the generic kernel's)
	};
	// A Debian kernel's name already tells its architecture and is its own leaf. The name "debug"
	// is shared by both, so the x86_64 one gets a suffix: "debug" for x86_64 lives in
	// debug-x86_64.
	const Kernel kernels[] = {
		{"", "aarch64", ""},
		{"6.1.0-59-rt-arm64", "aarch64", "6.1.0-59-rt-arm64"},
		{"6.12.121+deb12-arm64", "aarch64", "6.12.121+deb12-arm64"},
		{"debug", "aarch64", "debug"},
		{"", "x86_64", ""},
		{"6.1.0-61-cloud-amd64", "x86_64", "6.1.0-61-cloud-amd64"},
		{"6.12.124+deb12-amd64", "x86_64", "6.12.124+deb12-amd64"},
		{"debug", "x86_64", "debug-x86_64"},
	};
	// A fixed HOME, set after SetUp cleared it, gives the rows without a cache directory a known
	// place to fall back on.
	setenv("HOME", "/tmp/home", 1);
	for (const Case& c : env_cases) {
		// The variables are set in this process, so the tool's function sees them directly and the
		// shell started by lib_sh inherits the same ones. Unsetting matters as much as setting,
		// since the previous row's values are still there.
		for (auto [name, value] : {std::pair{"OVRIX_KERNELS", c.kernels}, std::pair{"XDG_CACHE_HOME", c.cache},
					   std::pair{"OVRIX_KERNEL_DIR", c.kernel_dir},
					   std::pair{"OVRIX_KERNEL_DIR_X86_64", c.kernel_dir_x86_64}}) {
			if (value)
				setenv(name, value, 1);
			else
				unsetenv(name);
		}
		// The generic kernel's directory for aarch64 at 0 and for x86_64 at 1, filled by the two
		// kernels with an empty name.
		std::string generic[2];
		for (const Kernel& k : kernels) {
			SCOPED_TRACE(std::string("kernel '") + k.name + "' for " + k.arch + ", OVRIX_KERNELS " +
				     (c.kernels ? c.kernels : "-") + ", XDG_CACHE_HOME " + (c.cache ? c.cache : "-"));
			std::string dir = vm_kernel_dir(k.name, "/tmp/out", k.arch);
			EXPECT_EQ(dir, lib_kernel_dir(k.name, "/tmp/out", k.arch));
			// Agreement alone would also hold if both sides were wrong in the same way, so a named
			// kernel's directory is checked on its own: it ends in /ovrix/kernels/LEAF or is LEAF
			// directly under OVRIX_KERNELS, as /tmp/kernels/debug-x86_64 is.
			if (*k.name) {
				EXPECT_TRUE(dir.ends_with(std::string("/ovrix/kernels/") + k.leaf) ||
					    (c.kernels && dir == std::string(c.kernels) + "/" + k.leaf))
					<< dir;
			} else {
				// The comparison serves as the index: false is 0 for aarch64, true is 1 for
				// x86_64.
				generic[std::string(k.arch) == "x86_64"] = dir;
			}
		}
		EXPECT_NE(generic[0], generic[1]);
		// The default stays the default: no OVRIX_ARCH is aarch64.
		EXPECT_EQ(lib_kernel_dir("", "/tmp/out"), generic[0]);
		// The tool's default for a call without an architecture has to match the script's, or the
		// two would look for the same kernel in different directories.
		EXPECT_EQ(vm_kernel_dir("", "/tmp/out"), generic[0]);
	}
}

// The architecture of a run: --arch, else $OVRIX_ARCH, else the one a
// Debian kernel's name implies, else aarch64; an unknown one and a kernel
// of the other architecture are refused. The tool and lib.sh (select_arch
// and select_kernel, in either order) agree on every case, to the letter of
// the message.
TEST_F(KernelPlaceEnv, TheToolAndTheKernelScriptsAgreeOnTheArchitecture)
{
	struct Case {
		const char* asked; // --arch ("": none)
		const char* env;   // OVRIX_ARCH (nullptr: unset)
		const char* kernel;
		const char* arch;    // when accepted
		const char* refusal; // the message, when refused
	};
	// Some rows settle who wins. --arch aarch64 beats OVRIX_ARCH x86_64. OVRIX_ARCH aarch64 with
	// an amd64 kernel is refused: the variable counts as a choice, and the kernel's name decides
	// only when nothing else does. Debian's own words amd64 and arm64 are not accepted as
	// architectures, and the message names the place the bad word came from.
	const Case cases[] = {
		{"", nullptr, "", "aarch64", nullptr},
		{"", nullptr, "debug", "aarch64", nullptr},
		{"", nullptr, "6.1.0-61-rt-arm64", "aarch64", nullptr},
		{"", nullptr, "6.1.0-61-cloud-amd64", "x86_64", nullptr},
		{"x86_64", nullptr, "", "x86_64", nullptr},
		{"x86_64", nullptr, "debug", "x86_64", nullptr},
		{"aarch64", "x86_64", "", "aarch64", nullptr},
		{"", "x86_64", "6.12.124+deb12-amd64", "x86_64", nullptr},
		{"x86_64", nullptr, "6.1.0-61-arm64", nullptr,
		 "the kernel 6.1.0-61-arm64 is Debian's arm64 kernel, not one for x86_64: give --arch aarch64 or leave --arch out"},
		{"aarch64", nullptr, "6.1.0-61-amd64", nullptr,
		 "the kernel 6.1.0-61-amd64 is Debian's amd64 kernel, not one for aarch64: give --arch x86_64 or leave --arch out"},
		{"", "aarch64", "6.1.0-61-amd64", nullptr,
		 "the kernel 6.1.0-61-amd64 is Debian's amd64 kernel, not one for aarch64: give --arch x86_64 or leave --arch out"},
		{"amd64", nullptr, "", nullptr, "--arch 'amd64' is not an architecture of ovrix: give --arch aarch64 or --arch x86_64"},
		{"", "arm64", "", nullptr, "OVRIX_ARCH 'arm64' is not an architecture of ovrix: set it to aarch64 or x86_64"},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(std::string("--arch '") + c.asked + "', OVRIX_ARCH " + (c.env ? c.env : "-") + ", kernel '" +
			     c.kernel + "'");
		if (c.env)
			setenv("OVRIX_ARCH", c.env, 1);
		else
			unsetenv("OVRIX_ARCH");
		std::string why;
		std::optional<std::string> tool = vm_arch(c.asked, c.kernel, &why);
		// The scripts' order of --kernel and --arch is the user's: both.
		for (const char* script : {"source \"$0\" && select_kernel \"$2\" && { [ -z \"$1\" ] || select_arch \"$1\"; } && "
					   "echo \"$OVRIX_ARCH\"",
					   "source \"$0\" && { [ -z \"$1\" ] || select_arch \"$1\"; } && select_kernel \"$2\" && "
					   "echo \"$OVRIX_ARCH\""}) {
			// An empty --arch skips select_arch, as a user who did not give the option would,
			// while select_kernel is called even with an empty name. OVRIX_ARCH reaches the script
			// through the inherited environment, hence the empty env argument.
			auto [ok, text] = lib_sh("", script, {c.asked, c.kernel});
			if (c.arch) {
				// The assertion ends the test here because reading an empty optional below would
				// be undefined.
				ASSERT_TRUE(tool) << why;
				EXPECT_EQ(*tool, c.arch);
				EXPECT_TRUE(ok) << text;
				EXPECT_EQ(text, c.arch);
			} else {
				EXPECT_FALSE(tool);
				EXPECT_EQ(why, c.refusal);
				EXPECT_FALSE(ok);
				// The script puts its own prefix before the message; everything after it has to
				// equal the tool's text.
				EXPECT_EQ(text, std::string("lib.sh: error: ") + c.refusal);
			}
		}
	}
}

// --- what --add puts into the VM ----------------------------------------------------

// A host directory for the cases, made the working directory while a case
// runs: a program, a directory with a file, a link to the program, a link
// to nothing and a fifo.
class VmAdditions : public ::testing::Test {
protected:
	// The entries cover the kinds of host path an --add can meet: a file, a directory, a link that
	// resolves, one that does not, and something that is neither file nor directory.
	void SetUp() override
	{
		// mkdtemp writes the generated name over the X's, so the template has to be a writable
		// array and not a pointer to a literal.
		char tmpl[] = "/tmp/ovrix-vm-add.XXXXXX";
		ASSERT_NE(mkdtemp(tmpl), nullptr);
		dir_ = tmpl;
		std::ofstream(dir_ / "prog") << "#!/bin/sh\n";
		std::filesystem::create_directory(dir_ / "data");
		std::ofstream(dir_ / "data/table") << "1 2 3\n";
		// Link targets are read relative to the link's own directory, so "prog" finds the program
		// beside it wherever the fixture lands.
		std::filesystem::create_symlink("prog", dir_ / "link");
		std::filesystem::create_symlink("nothing", dir_ / "broken");
		ASSERT_EQ(mkfifo((dir_ / "fifo").c_str(), 0600), 0);
		// Relative host paths such as "prog" have to mean the same to the parser in this process
		// and to run-vm.sh, which inherits the working directory through popen.
		old_ = std::filesystem::current_path();
		std::filesystem::current_path(dir_);
	}
	void TearDown() override
	{
		// The process moves back before the directory is deleted, or it would be left in a working
		// directory that no longer exists and later tests with relative paths would fail.
		// remove_all deletes the links themselves, not what they point to.
		std::filesystem::current_path(old_);
		std::filesystem::remove_all(dir_);
	}

	// run-vm.sh's answer, from this directory: its "HOSTPATH -> VMPATH"
	// lines, or its error message.
	struct ScriptAnswer {
		// Stays false when the script could not be started or exited with another status than 0;
		// adds is filled only when it is true.
		bool ok = false;
		std::vector<VmAddition> adds;
		std::string error;
	};
	// Every --add argument is quoted, so an odd path reaches run-vm.sh as one word. Without an
	// arch the option is left out and the script applies its default.
	static ScriptAnswer script(const std::vector<std::string>& args, const std::string& arch = "")
	{
		std::string cmd = "bash " + shell_quote(std::string(OVRIX_SOURCE_DIR) + "/scripts/kernel/run-vm.sh");
		if (!arch.empty())
			cmd += " --arch " + arch;
		for (const std::string& s : args)
			cmd += " --add " + shell_quote(s);
		// With --show-adds the script answers with its list of places, and stderr is merged in so
		// that a refusal can be read from the same stream.
		cmd += " --show-adds 2>&1";
		ScriptAnswer a;
		FILE* f = popen(cmd.c_str(), "r");
		EXPECT_NE(f, nullptr);
		std::vector<std::string> lines;
		char buf[1024];
		while (f && std::fgets(buf, sizeof(buf), f)) {
			std::string line = buf;
			if (!line.empty() && line.back() == '\n')
				line.pop_back();
			lines.push_back(line);
		}
		// The lines are collected first and sorted out afterwards because the exit status, which
		// decides whether an arrow line is an answer, is known only after pclose.
		a.ok = f && pclose(f) == 0;
		const std::string prefix = "run-vm.sh: error: ";
		// An accepted line is cut at its first arrow, four characters long: in "prog -> /add/prog"
		// the arrow is at 4, so the host path is "prog" and the VM path starts at 8. A line that
		// is neither an arrow line of a successful run nor an error fails the test, so an
		// unexpected warning does not go unnoticed.
		for (const std::string& line : lines) {
			size_t arrow = line.find(" -> ");
			if (a.ok && arrow != std::string::npos)
				a.adds.push_back({line.substr(0, arrow), line.substr(arrow + 4)});
			else if (line.starts_with(prefix))
				a.error = line.substr(prefix.size());
			else
				ADD_FAILURE() << "run-vm.sh printed: " << line;
		}
		return a;
	}

	// The fixture's directory, and the working directory to return to.
	std::filesystem::path dir_, old_;
};

// Each case: the --add arguments and either where they go or a piece of the
// message that refuses them. The tool and run-vm.sh agree on every case, to
// the letter of the message.
TEST_F(VmAdditions, TheToolAndRunVmAgreeOnWhereFilesGoAndWhatIsRefused)
{
	struct Case {
		std::vector<std::string> args;
		std::vector<VmAddition> adds; // when accepted
		const char* refusal;          // a piece of the message, when refused
	};
	// The directory's name is random, so the place expected for "." is worked out at run time.
	const std::string here = dir_.filename().string();
	// A path can collide with the VM's own files from either side: /bin would bury /bin/busybox,
	// and a path below /tests would slip in among the VM's own. A '..' is refused rather than
	// resolved, since /add/../init would otherwise reach /init. The last rows show that two
	// additions may neither share a place nor lie one inside the other, whichever comes first.
	const Case cases[] = {
		// Accepted: the default place is /add/BASENAME; VMPATHs are tidied.
		{{"prog"}, {{"prog", "/add/prog"}}, nullptr},
		{{"./prog"}, {{"./prog", "/add/prog"}}, nullptr},
		{{"data/"}, {{"data/", "/add/data"}}, nullptr},
		{{"link"}, {{"link", "/add/link"}}, nullptr},
		{{"."}, {{".", "/add/" + here}}, nullptr},
		{{"prog:/usr/local/bin/prog"}, {{"prog", "/usr/local/bin/prog"}}, nullptr},
		{{"prog://opt//./p/"}, {{"prog", "/opt/p"}}, nullptr},
		{{"prog:/sbin/prog", "data:/etc/data", "link:/add/l"},
		 {{"prog", "/sbin/prog"}, {"data", "/etc/data"}, {"link", "/add/l"}},
		 nullptr},
		{{"/:/host"}, {{"/", "/host"}}, nullptr},
		// The host side.
		{{"nothing"}, {}, "HOSTPATH 'nothing' does not exist"},
		{{"broken"}, {}, "HOSTPATH 'broken' does not exist"},
		{{"fifo"}, {}, "neither a file nor a directory"},
		{{":/x"}, {}, "no HOSTPATH"},
		{{"/"}, {}, "the host's root directory needs a VMPATH"},
		// The VM side.
		{{"prog:add/prog"}, {}, "VMPATH 'add/prog' is not an absolute path"},
		{{"prog:"}, {}, "VMPATH '' is not an absolute path"},
		{{"prog:/add/../init"}, {}, "has a '..' component"},
		{{"prog:/"}, {}, "the VM's whole root"},
		{{"prog:/init"}, {}, "would replace the VM's own /init"},
		{{"prog:/bin/busybox"}, {}, "would replace the VM's own /bin/busybox"},
		{{"data:/bin"}, {}, "would replace the VM's own /bin/busybox"},
		{{"prog:/bin/sh"}, {}, "would replace the VM's own /bin/sh"},
		{{"data:/lib"}, {}, "would replace the VM's own /lib/modules"},
		{{"prog:/lib/modules/overlay.ko"}, {}, "lies inside the VM's own /lib/modules"},
		{{"prog:/etc/ovrix-vm.conf"}, {}, "would replace the VM's own /etc/ovrix-vm.conf"},
		{{"prog:/tests/99-mine"}, {}, "lies inside the VM's own /tests"},
		{{"data:/usr"}, {}, "would replace the VM's own /usr/bin/strace"},
		{{"prog:/lib/aarch64-linux-gnu/libc.so.6"}, {}, "lies inside the VM's own /lib/aarch64-linux-gnu"},
		{{"prog:/tmp/prog"}, {}, "meets /tmp, where the VM mounts a file system"},
		{{"data:/dev"}, {}, "meets /dev"},
		{{"prog:/proc/x"}, {}, "meets /proc"},
		{{"prog:/sbin"}, {}, "would replace the VM's own directory /sbin"},
		// Two that meet.
		{{"prog", "link:/add/prog"}, {}, "'/add/prog' is already that of another --add"},
		{{"data:/opt/d", "prog:/opt/d/prog"}, {}, "'/opt/d/prog' meets '/opt/d' of another --add"},
		{{"prog:/opt/d/p", "data:/opt/d"}, {}, "'/opt/d' meets '/opt/d/p' of another --add"},
	};
	for (const Case& c : cases) {
		std::string joined;
		for (const std::string& s : c.args)
			joined += " --add " + s;
		SCOPED_TRACE(joined);
		std::string why;
		// Both sides get the same arguments from the same directory, so a difference in their
		// answers can only come from their checks.
		std::optional<std::vector<VmAddition>> tool = parse_vm_additions(c.args, &why);
		ScriptAnswer sh = script(c.args);
		if (!c.refusal) {
			ASSERT_TRUE(tool) << why;
			EXPECT_EQ(*tool, c.adds);
			EXPECT_TRUE(sh.ok) << sh.error;
			EXPECT_EQ(sh.adds, c.adds);
		} else {
			EXPECT_FALSE(tool);
			// The case holds just a telling piece of the message. The full text is pinned by
			// comparing the tool's message with the script's below.
			EXPECT_NE(why.find(c.refusal), std::string::npos) << why;
			// The message names the argument that failed. The cases with two arguments therefore
			// put the offending one last; the first is acceptable by itself.
			EXPECT_TRUE(why.starts_with("--add '" + c.args.back() + "': ")) << why;
			EXPECT_FALSE(sh.ok);
			EXPECT_EQ(sh.error, why);
		}
	}
}

// The files of the VM's strace are its own on each architecture, and only
// there: what one refuses the other takes. The tool and run-vm.sh --arch
// agree, to the letter of the message.
TEST_F(VmAdditions, EachArchitecturesStraceFilesAreTheVmsOwn)
{
	struct Case {
		const char* arch;
		std::string arg;
		const char* refusal; // nullptr: accepted
	};
	// Most paths appear with both outcomes or have a twin: /lib64 holds the x86-64 loader and is
	// refused there, while on aarch64 it is free; /lib/ld-linux-aarch64.so.1 is the reverse.
	const Case cases[] = {
		{"x86_64", "prog:/lib/x86_64-linux-gnu/libc.so.6", "lies inside the VM's own /lib/x86_64-linux-gnu"},
		{"x86_64", "prog:/lib64/ld-linux-x86-64.so.2", "would replace the VM's own /lib64/ld-linux-x86-64.so.2"},
		{"x86_64", "data:/lib64", "would replace the VM's own /lib64/ld-linux-x86-64.so.2"},
		{"x86_64", "prog:/usr/bin/strace", "would replace the VM's own /usr/bin/strace"},
		{"x86_64", "prog:/lib/aarch64-linux-gnu/libc.so.6", nullptr},
		{"x86_64", "prog:/lib/ld-linux-aarch64.so.1", nullptr},
		{"aarch64", "prog:/lib/x86_64-linux-gnu/libc.so.6", nullptr},
		{"aarch64", "data:/lib64", nullptr},
		{"aarch64", "prog:/lib/ld-linux-aarch64.so.1", "would replace the VM's own /lib/ld-linux-aarch64.so.1"},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(std::string(c.arch) + " --add " + c.arg);
		std::string why;
		// The architecture goes to both sides explicitly, so neither a default nor OVRIX_ARCH has
		// a say in the answer.
		std::optional<std::vector<VmAddition>> tool = parse_vm_additions({c.arg}, &why, c.arch);
		ScriptAnswer sh = script({c.arg}, c.arch);
		if (!c.refusal) {
			ASSERT_TRUE(tool) << why;
			EXPECT_TRUE(sh.ok) << sh.error;
			// The case gives no expected place, so here the script's list is held against the
			// tool's.
			EXPECT_EQ(sh.adds, *tool);
		} else {
			EXPECT_FALSE(tool);
			EXPECT_NE(why.find(c.refusal), std::string::npos) << why;
			EXPECT_FALSE(sh.ok);
			EXPECT_EQ(sh.error, why);
		}
	}
}

// A refused --add ends the command before anything is built or booted, with
// the message and the exit status of a run that could not start.
TEST_F(VmAdditions, ARefusedAddStopsTheCommandBeforeItBuildsAnything)
{
	VmOptions options;
	options.root = dir_.string(); // no source tree here: anything past the check would fail differently
	options.command = {"/add/prog"};
	// The first addition is fine and the second is not, so the whole list has to be checked before
	// any work starts.
	options.add = {"prog", "prog:/init"};
	std::ostringstream out, err;
	// Stdout stays empty and the message goes to stderr with the command's prefix, so a caller
	// that reads the output of the VM's command never mistakes the refusal for it.
	EXPECT_EQ(run_vm(options, out, err), kVmFailure);
	EXPECT_EQ(out.str(), "");
	EXPECT_EQ(err.str(), "ovrix vm: --add 'prog:/init': VMPATH '/init' would replace the VM's own /init\n");
}

// So does an architecture that is not one, or that the kernel's name
// contradicts.
TEST_F(VmAdditions, ARefusedArchitectureStopsTheCommandBeforeItBuildsAnything)
{
	struct Case {
		const char* arch;
		const char* kernel;
		// The messages are those of vm_arch with "ovrix vm: " before them and a newline after. The
		// second row pairs an architecture that is fine by itself with a kernel of the other one.
		const char* message;
	} const cases[] = {
		{"arm64", "", "ovrix vm: --arch 'arm64' is not an architecture of ovrix: give --arch aarch64 or --arch x86_64\n"},
		{"aarch64", "6.12.124+deb12-amd64",
		 "ovrix vm: the kernel 6.12.124+deb12-amd64 is Debian's amd64 kernel, not one for aarch64: give --arch x86_64 "
		 "or leave --arch out\n"},
	};
	// As above, the root holds no source tree, so a run that got past the check would fail with
	// some other message than the one compared here.
	for (const Case& c : cases) {
		VmOptions options;
		options.root = dir_.string();
		options.command = {"true"};
		options.arch = c.arch;
		options.kernel = c.kernel;
		std::ostringstream out, err;
		EXPECT_EQ(run_vm(options, out, err), kVmFailure) << c.arch;
		EXPECT_EQ(out.str(), "");
		EXPECT_EQ(err.str(), c.message);
	}
}

// --- the report ----------------------------------------------------------------------

std::string console(const std::vector<std::string>& lines, const char* eol = "\r\n")
{
	// The default line end is what a terminal makes of a newline, a carriage return before it. The
	// parser has to strip it, or markers and base64 lines would not match.
	std::string text;
	for (const std::string& l : lines)
		text += l + eol;
	return text;
}

TEST(ToolsVmReport, TheSectionIsFoundAmongTheConsolesOtherLines)
{
	// The output holds a control character, a byte that is not UTF-8 and no final newline, things
	// a line-based console would not carry intact. Base64 does, and the test expects every byte
	// back.
	std::string output = "bin\ndev\n\x01\xff no newline";
	std::string b64 = base64_encode({reinterpret_cast<const uint8_t*>(output.data()), output.size()});
	// The base64 text is split to show that the parser joins the lines: 21 bytes of output make 28
	// characters, sent as 8 and 20. Kernel messages before the begin marker and the text after the
	// end marker have to be left out of the report.
	std::string text = console({
		"[    1.234] Run /init as init process",
		"PASS: load module: /lib/modules/ovrix.ko in 40 ms",
		"@@ovrix-vm begin",
		"@@ovrix-vm pid 99",
		"@@ovrix-vm events",
		"{\"cpu\": 0, \"raw\": \"AAAA\"}",
		"{\"events_printed\": 1, \"events_read\": 2}",
		"@@ovrix-vm output",
		b64.substr(0, 8),
		b64.substr(8),
		"@@ovrix-vm status exit 3",
		"@@ovrix-vm note kernel log: WARNING: something",
		"@@ovrix-vm end",
		"2 passed, 0 failed",
		"[    2.345] reboot: Power down",
	});
	std::string why;
	auto r = parse_vm_report(text, &why);
	ASSERT_TRUE(r) << why;
	EXPECT_EQ(r->pid, 99);
	EXPECT_EQ(r->lines, (std::vector<std::string>{"{\"cpu\": 0, \"raw\": \"AAAA\"}",
						    "{\"events_printed\": 1, \"events_read\": 2}"}));
	EXPECT_EQ(r->output, output);
	EXPECT_EQ(r->status, "exit 3");
	EXPECT_EQ(r->notes, (std::vector<std::string>{"kernel log: WARNING: something"}));
	// "exit 3" becomes the number 3, the status that ovrix vm itself ends with.
	EXPECT_EQ(vm_exit_status(*r), 3);

	// Plain \n line ends read the same.
	auto plain = parse_vm_report(console({"@@ovrix-vm begin", "@@ovrix-vm pid 7", "@@ovrix-vm events",
					      "@@ovrix-vm output", "@@ovrix-vm status exit 0", "@@ovrix-vm end"},
					     "\n"),
				     &why);
	ASSERT_TRUE(plain) << why;
	EXPECT_EQ(plain->pid, 7);
	// A section with nothing in it is a valid report: no events and no output are not an error.
	EXPECT_TRUE(plain->lines.empty());
	EXPECT_EQ(plain->output, "");
}

// Each case expects its own message, so a user can tell a VM that never reached the command from
// one that died half way through.
TEST(ToolsVmReport, ReportsThatAreMissingOrCutShort)
{
	std::string why;
	EXPECT_FALSE(parse_vm_report("init: done\n2 passed, 0 failed\n", &why));
	EXPECT_EQ(why, "the VM printed no report (no '@@ovrix-vm begin' line)");
	// The events section is cut off here. The status line is missing too, yet the missing end
	// marker is what gets reported, because it explains the rest.
	EXPECT_FALSE(parse_vm_report(console({"@@ovrix-vm begin", "@@ovrix-vm pid 7", "@@ovrix-vm events", "{}"}), &why));
	EXPECT_EQ(why, "the VM's report ends early (no '@@ovrix-vm end' line)");
	EXPECT_FALSE(parse_vm_report(console({"@@ovrix-vm begin", "@@ovrix-vm end"}), &why));
	EXPECT_EQ(why, "the VM's report has no status line");
	// The markers are all in place, but '*' is no base64 character. The report is refused as a
	// whole instead of passing on part of the output.
	EXPECT_FALSE(parse_vm_report(
		console({"@@ovrix-vm begin", "@@ovrix-vm output", "not*base64", "@@ovrix-vm status exit 0", "@@ovrix-vm end"}),
		&why));
	EXPECT_EQ(why, "the command's output in the VM's report is not base64");
}

TEST(ToolsVmReport, TheExitStatusPassedOn)
{
	// Only the status text matters to vm_exit_status here, so the rest of the report keeps its
	// defaults.
	auto status = [](const char* text) {
		VmReport r;
		r.status = text;
		return vm_exit_status(r);
	};
	EXPECT_EQ(status("exit 0"), 0);
	EXPECT_EQ(status("exit 42"), 42);
	// A command killed by a signal gives 128 plus the signal's number, as shells report it: signal
	// 9 becomes 137.
	EXPECT_EQ(status("signal 9"), 128 + 9);
	EXPECT_EQ(status("timeout 60"), kVmTimeout);
	EXPECT_EQ(status("failed the dump did not start capturing"), kVmFailure);
	// A number that does not parse must not turn into 0, which would look like success. Signal 0
	// is refused as well, since no process dies of it and 128 would mislead.
	EXPECT_EQ(status("exit x"), kVmFailure);
	EXPECT_EQ(status("signal 0"), kVmFailure);
}

// --- printing a report -----------------------------------------------------------------

template <typename T>
std::vector<uint8_t> le(T v)
{
	// The value's bytes are copied in the host's own order, so the result is little-endian on a
	// little-endian host.
	std::vector<uint8_t> b(sizeof(T));
	std::memcpy(b.data(), &v, sizeof(T));
	return b;
}

// A getuid exit event (type 203, one u32 parameter) as a ring holds it.
std::vector<uint8_t> getuid_event(int64_t tid, uint32_t uid, uint64_t ts)
{
	// The fields are appended one by one, since a struct could bring padding. Timestamp, thread,
	// length, type and parameter count take 8 + 8 + 4 + 2 + 4 = 26 bytes; then come the
	// parameter's length in 2 bytes and its value in 4, 32 in all. The length field has to equal
	// that total for the frame to parse.
	std::vector<uint8_t> b;
	for (const auto& part : {le(ts), le(tid), le(uint32_t(EVENT_HEADER_SIZE + 2 + 4)), le(uint16_t(PPME_GETUID_X)),
				 le(uint32_t(1)), le(uint16_t(4)), le(uid)})
		b.insert(b.end(), part.begin(), part.end());
	return b;
}

VmReport sample_report(std::vector<uint8_t>& event, EventView& view)
{
	// The event is of thread 102, not of the command's own 99, so it is printed although the
	// report has no execve. The caller keeps the bytes and the view to work out the expected
	// lines. The counters add up: 1 read and 2 dropped make 3 seen.
	event = getuid_event(102, 0, 1766262400000001000ull);
	EXPECT_TRUE(view.parse(event.data(), uint32_t(event.size())));
	RingStatus s;
	s.cpu = 0;
	s.events_read = 1;
	s.counters.events_seen = 3;
	s.counters.drops_buffer = 2;
	VmReport r;
	r.pid = 99;
	r.lines = {format_raw(2, view), ring_status_json(s),
		   "{\"kind\":\"summary\",\"events_printed\":1,\"events_read\":1,\"pid_tree\":{\"root\":99,\"tids\":[99,102]}}"};
	r.output = "bin\ndev\n";
	r.status = "exit 0";
	return r;
}

TEST(ToolsVmPrint, TextEventsCountersSummaryAndTheOutput)
{
	std::vector<uint8_t> event;
	EventView view;
	VmReport r = sample_report(event, view);
	VmOptions options;
	options.command = {"ls", "/"};
	std::ostringstream out, err;
	EXPECT_EQ(print_vm_report(r, options, out, err), 0);
	EXPECT_EQ(err.str(), "");
	// The expected event line comes from format_text on the same view, so this test fixes the
	// order and the lines around the event, not the event's own format. The output follows a
	// header that repeats the command, its pid and its status.
	EXPECT_EQ(out.str(), format_text(2, decode_event(view)) + "\n" +
				     "cpu0: events_read=1 events_seen=3 drops_buffer=2 preempted=0 context_switches=0 "
				     "drops_page_fault=0 (read + dropped = seen)\n"
				     "events: 1 printed of 1 read; pid tree of 99: 99 102\n"
				     "---- ls / (pid 99): exit 0, output:\nbin\ndev\n");
}

// The command's sh is /init's child until its execve: what it does before
// (its wait at the gate) is the harness's, not the command's.
TEST(ToolsVmPrint, TheHarnessBeforeTheCommandsExecveIsLeftOut)
{
	// The parameters are filled by the names in the event table, so the test does not depend on
	// their positions. The ones not named here stay empty.
	const ppm_event_row& row = g_event_info[PPME_EXECVE_8_X];
	std::vector<std::vector<uint8_t>> params(row.nparams);
	for (uint32_t i = 0; i < row.nparams; ++i) {
		std::string_view name = row.params[i].name;
		if (name == "res")
			params[i] = le(int64_t(0));
		else if (name == "pid" || name == "tid")
			params[i] = le(int64_t(99));
		else if (name == "comm")
			params[i] = {'s', 'h', 0};
	}
	// The two getuid events differ in their result, 7 before the execve and 8 after it, so the
	// printed lines show which of them was kept.
	std::vector<uint8_t> before = getuid_event(99, 7, 1766262400000001000ull);
	std::vector<uint8_t> exec = ovrix_test::event_frame(PPME_EXECVE_8_X, params, 1766262400000002000ull, 99);
	std::vector<uint8_t> after = getuid_event(99, 8, 1766262400000003000ull);
	EventView v1, v2, v3;
	ASSERT_TRUE(v1.parse(before.data(), uint32_t(before.size())));
	ASSERT_TRUE(v2.parse(exec.data(), uint32_t(exec.size())));
	ASSERT_TRUE(v3.parse(after.data(), uint32_t(after.size())));
	VmReport r;
	r.pid = 99;
	r.lines = {format_raw(1, v1), format_raw(1, v2), format_raw(1, v3)};
	r.status = "exit 0";
	VmOptions options;
	options.command = {"true"};
	std::ostringstream out, err;
	EXPECT_EQ(print_vm_report(r, options, out, err), 0);
	std::vector<std::string> lines = lines_of(out.str());
	// Three lines are left of three events and the closing line: the first getuid is gone, the
	// execve itself is kept.
	ASSERT_EQ(lines.size(), 3u) << out.str();
	// The execve event says that thread 99 runs sh, and that name then appears on the getuid line
	// after it. Its exe parameter was left empty and prints as (null).
	EXPECT_TRUE(lines[0].starts_with("1766262400.000002000 cpu1 sh[99] execve < = 0 exe=(null) ")) << lines[0];
	EXPECT_EQ(lines[1], "1766262400.000003000 cpu1 sh[99] getuid < = 8");
	EXPECT_EQ(lines[2], "---- true (pid 99): exit 0, no output");
	// With --all every event is shown.
	options.all = true;
	std::ostringstream all, all_err;
	EXPECT_EQ(print_vm_report(r, options, all, all_err), 0);
	// Nothing before the execve tells who thread 99 is, so its name and process print as question
	// marks.
	EXPECT_TRUE(all.str().starts_with("1766262400.000001000 cpu1 ?[?/99] getuid < = 7\n")) << all.str();
}

TEST(ToolsVmPrint, JsonLinesEndWithTheCommandsRecord)
{
	std::vector<uint8_t> event;
	EventView view;
	VmReport r = sample_report(event, view);
	r.output = "a\x01\xff";
	r.status = "exit 2";
	VmOptions options;
	options.json = true;
	options.command = {"false || exit 2"};
	std::ostringstream out, err;
	// The status of the command is passed on in JSON mode too, not just written into the record.
	EXPECT_EQ(print_vm_report(r, options, out, err), 2);
	std::vector<std::string> lines = lines_of(out.str());
	ASSERT_EQ(lines.size(), 4u) << out.str();
	EXPECT_EQ(lines[0], format_json(2, decode_event(view)));
	// The counters and summary lines are already JSON and come through as they were.
	EXPECT_EQ(lines[1], r.lines[1]);
	EXPECT_EQ(lines[2], r.lines[2]);
	json last = json::parse(lines[3]);
	EXPECT_EQ(last["command"], "false || exit 2");
	EXPECT_EQ(last["pid"], 99);
	EXPECT_EQ(last["status"], "exit 2");
	EXPECT_EQ(last["exit_status"], 2);
	EXPECT_EQ(last["kind"], "command");
	// Output that is not valid UTF-8: what can be shown, and the exact bytes.
	EXPECT_EQ(lines[3].substr(lines[3].find("\"output\"")), "\"output\":\"a\\u0001\xef\xbf\xbd\",\"b64\":{\"output\":\"YQH/\"}}");
}

TEST(ToolsVmPrint, TheSummaryCountsTheEventsThatPassedTheFilters)
{
	// The VM's dump printed 3 events of its pid tree (of the command's
	// children: the sh's own before its execve are the harness's); the
	// filter here keeps the one of thread 102.
	std::vector<std::vector<uint8_t>> events = {getuid_event(101, 0, 1766262400000001000ull),
						    getuid_event(102, 0, 1766262400000002000ull),
						    getuid_event(101, 0, 1766262400000003000ull)};
	// The events come from threads 101 and 102 and none from the command's own 99, so all three
	// pass when there is no filter.
	VmReport r;
	r.pid = 99;
	for (const auto& e : events) {
		EventView v;
		ASSERT_TRUE(v.parse(e.data(), uint32_t(e.size())));
		r.lines.push_back(format_raw(0, v));
	}
	// This line has spaces after its colons and no kind. In JSON mode only the printed count is
	// expected to change, with the rest of the line kept to the letter.
	r.lines.push_back("{\"events_printed\": 3, \"events_read\": 40, \"pid_tree\": {\"root\": 99, \"tids\": [99, 102]}}");
	r.status = "exit 0";
	struct Case {
		bool json;
		std::vector<std::string> filters;
		std::string summary;
	} const cases[] = {
		{false, {"tid=102"}, "events: 1 printed of 40 read; pid tree of 99: 99 102"},
		{false, {}, "events: 3 printed of 40 read; pid tree of 99: 99 102"},
		{false, {"tid>102"}, "events: 0 printed of 40 read; pid tree of 99: 99 102"},
		{true, {"tid=102"}, "{\"events_printed\": 1, \"events_read\": 40, \"pid_tree\": {\"root\": 99, \"tids\": [99, 102]}}"},
	};
	for (const Case& c : cases) {
		VmOptions options;
		options.json = c.json;
		options.filters = c.filters;
		options.command = {"true"};
		std::ostringstream out, err;
		EXPECT_EQ(print_vm_report(r, options, out, err), 0) << err.str();
		std::string summary;
		std::istringstream in(out.str());
		// The summary is picked out by how it starts, in either form, since the number of event
		// lines before it differs from case to case.
		for (std::string line; std::getline(in, line);)
			if (line.starts_with("events: ") || line.starts_with("{\"events_printed\""))
				summary = line;
		EXPECT_EQ(summary, c.summary) << out.str();
	}
}

TEST(ToolsVmPrint, TheCaptureFileHoldsWhatIsPrintedAndReadPrintsItAgain)
{
	std::vector<uint8_t> event;
	EventView view;
	VmReport r = sample_report(event, view);
	char name[] = "/tmp/ovrix-vm-write-XXXXXX";
	// mkstemp is used to claim an unused name. The descriptor is closed at once because the print
	// opens the file by its name.
	int fd = mkstemp(name);
	ASSERT_GE(fd, 0);
	::close(fd);
	VmOptions options;
	options.json = true;
	options.command = {"ls", "/"};
	options.write = name;
	std::ostringstream out, err;
	EXPECT_EQ(print_vm_report(r, options, out, err), 0);
	EXPECT_EQ(err.str(), "");

	// What vm --json printed of the events is what read --json prints of
	// the file.
	std::string printed = out.str().substr(0, out.str().find('\n') + 1);
	ReadOptions read;
	read.path = name;
	read.json = true;
	std::ostringstream rout, rerr;
	EXPECT_EQ(run_read(read, rout, rerr), 0) << rerr.str();
	// Only the start is compared, because read prints the counters after the events.
	EXPECT_EQ(rout.str().substr(0, printed.size()), printed);
	std::string why;
	auto file = CaptureFileReader::open(name, &why);
	ASSERT_TRUE(file) << why;
	FileEvent ev;
	ASSERT_TRUE((*file)->next(&ev));
	EXPECT_EQ(ev.cpu, 2u);
	// The file keeps the event's bytes exactly as they were in the ring, which is what lets it be
	// decoded again later.
	EXPECT_EQ(std::vector<uint8_t>(ev.view.bytes(), ev.view.bytes() + ev.view.size()), event);
	// next() returns false both at the end and on a damaged file; complete() tells the two apart.
	EXPECT_FALSE((*file)->next(&ev));
	EXPECT_TRUE((*file)->complete()) << (*file)->error();
	// The counters are kept by CPU. The presence of CPU 0 is asserted first so that at(0) below
	// cannot throw.
	ASSERT_EQ((*file)->counters().count(0), 1u);
	EXPECT_EQ((*file)->counters().at(0)[0], 3u) << "events_seen";
	EXPECT_EQ((*file)->counters().at(0)[1], 2u) << "drops_buffer";

	// A filter keeps the event out of both; a bad one stops the print.
	options.filters = {"event=getgid"};
	// The sample's only event is a getuid, so this filter leaves nothing. The counters and the
	// command's record are still printed.
	std::ostringstream out2, err2;
	EXPECT_EQ(print_vm_report(r, options, out2, err2), 0);
	EXPECT_EQ(out2.str().find("\"raw\""), std::string::npos);
	EXPECT_EQ(out2.str().find("getuid"), std::string::npos) << out2.str();
	// The second print wrote to the same name. No event is found, so the file was started afresh
	// and not appended to, and an empty capture still counts as complete.
	auto empty = CaptureFileReader::open(name, &why);
	ASSERT_TRUE(empty) << why;
	EXPECT_FALSE((*empty)->next(&ev));
	EXPECT_TRUE((*empty)->complete());
	options.filters = {"uid~0"};
	std::ostringstream out3, err3;
	// The filter is refused by its type: uid holds a number, and '~' is an operator for texts.
	EXPECT_EQ(print_vm_report(r, options, out3, err3), kVmFailure);
	EXPECT_EQ(err3.str(), "ovrix vm: filter 'uid~0': the parameter uid holds numbers; '~' matches texts\n");
	::unlink(name);
}

TEST(ToolsVmPrint, LinesThatDoNotParseAndNotesGoToStderr)
{
	VmReport r;
	r.pid = 5;
	// Three ways to fail: not JSON at all, JSON whose raw text is not base64, and valid base64
	// that decodes to three zero bytes, too few for an event's header.
	r.lines = {"[   3.1] some kernel line", "{\"cpu\": 0, \"raw\": \"!!\"}", "{\"cpu\": 0, \"raw\": \"AAAA\"}"};
	r.notes = {"the dump ended badly: exit status 1", "dump: cannot open"};
	r.status = "signal 9";
	VmOptions options;
	options.command = {"sleep 100"};
	std::ostringstream out, err;
	// Bad lines and notes do not change the exit status; it is still the command's, 128 + 9 for
	// signal 9.
	EXPECT_EQ(print_vm_report(r, options, out, err), 137);
	EXPECT_EQ(out.str(), "---- sleep 100 (pid 5): signal 9, no output\n");
	// Each bad line is quoted in full, and the notes follow the lines. All of it goes to stderr,
	// which leaves stdout with the command's record alone.
	EXPECT_EQ(err.str(), "ovrix vm: a line of the VM's dump does not parse: [   3.1] some kernel line\n"
			     "ovrix vm: a line of the VM's dump does not parse: {\"cpu\": 0, \"raw\": \"!!\"}\n"
			     "ovrix vm: a line of the VM's dump does not parse: {\"cpu\": 0, \"raw\": \"AAAA\"}\n"
			     "ovrix vm: the dump ended badly: exit status 1\n"
			     "ovrix vm: dump: cannot open\n");

	r.status = "failed the dump did not start capturing";
	std::ostringstream out2, err2;
	r.lines.clear();
	r.notes.clear();
	// With a "failed" status there is no exit status of a command to pass on, so the reason goes
	// to stderr and the run counts as one that failed.
	EXPECT_EQ(print_vm_report(r, options, out2, err2), kVmFailure);
	EXPECT_EQ(err2.str(), "ovrix vm: the command did not run to its end: failed the dump did not start capturing\n");
}

// --- from the model's dump through a report to the printed lines ---------------------------

constexpr int kGetuid = 174;
// These are AArch64's numbers for the two calls. Their exits show up in the dump as types 203 and
// 207.
constexpr int kGetgid = 176;

std::string dump_of_model(DumpFormat format, const std::string& write_file = "")
{
	sim::boot({2, 2});
	// The clock starts at the same instant in every run and moves only when told to. Two dumps of
	// the same calls therefore carry the same times, without which the JSON dump and the printed
	// raw dump could not be compared byte by byte.
	sim::set_clock(1766262400ull * 1000000000ull);
	sim::ModuleParams params;
	params.g_buffer_bytes_dim = "65536";
	EXPECT_EQ(sim::load_module(params), 0);
	sim::run_on_cpu(0);
	// The dump runs as its own task on CPU 0, apart from the traced tasks on CPU 1 and outside the
	// tree of 201.
	sim::set_current(sim::new_task(100, 100, "ovrix-dump"));
	DumpOptions options;
	options.format = format;
	options.pid_tree = 201;
	options.write_file = write_file;
	DumpEnv env;
	// The calls are made once the capture is running, from a thread with its own CPU and current
	// task. The join matters: stop_requested answers true from the first time it is asked, so the
	// events have to be in the rings before on_ready returns.
	env.on_ready = [] {
		std::thread t([] {
			sim::run_on_cpu(1);
			task_struct* sh = sim::new_task(201, 201, "sh");
			task_struct* ls = sim::new_task(202, 202, "ls");
			// The child is linked to its parent in the model as well as in the process table
			// below, so both views of the tree agree that 202 belongs to 201.
			sim::add_child(sh, ls);
			uint64_t args[6] = {};
			sim::set_current(sh);
			sim::advance_clock(1000);
			sim::syscall(kGetuid, args, 0);
			sim::set_current(ls);
			sim::advance_clock(1000);
			sim::syscall(kGetgid, args, 0);
			// Task 300 is not in the tree; its call is there to be filtered out.
			sim::set_current(sim::new_task(300, 300, "stranger"));
			sim::advance_clock(1000);
			sim::syscall(kGetuid, args, 0);
		});
		t.join();
	};
	env.stop_requested = [] { return true; };
	// The model's tasks are not in this process's /proc: a table stands in.
	struct Procs : ProcessSource {
		// Task 202 is placed under 201, and 300 under 1, outside the tree. No other thread is
		// known, 201 included, as if it had no entry in /proc.
		std::optional<ProcessInfo> lookup(long tid) override
		{
			if (tid == 202)
				return ProcessInfo{202, 201};
			if (tid == 300)
				return ProcessInfo{300, 1};
			return std::nullopt;
		}
	} procs;
	env.procs = &procs;
	SimDevice device;
	std::ostringstream out, err;
	EXPECT_EQ(run_dump(device, options, out, err, env), 0) << err.str();
	// The module is unloaded only after the dump has returned. A status other than 0 would mean
	// that it could not be taken out of the model.
	EXPECT_EQ(sim::unload_module(), 0);
	// The current task and the clock are global to the model's user here, so they are put back for
	// the tests that follow.
	sim::set_current(nullptr);
	sim::use_real_clock();
	return out.str();
}

TEST(ToolsVmPrint, TheModelsRawDumpPrintsAsItsJsonDump)
{
	// The same scenario is played twice, once for each format. The JSON one is the expected text,
	// the raw one takes the way through the report.
	std::string json_dump = dump_of_model(DumpFormat::json);
	std::string raw_dump = dump_of_model(DumpFormat::raw);
	std::string text = "@@ovrix-vm begin\n@@ovrix-vm pid 201\n@@ovrix-vm events\n" + raw_dump +
			   "@@ovrix-vm output\n" + base64_encode({reinterpret_cast<const uint8_t*>("bin\n"), 4}) +
			   "\n@@ovrix-vm status exit 0\n@@ovrix-vm end\n";
	std::string why;
	auto report = parse_vm_report(text, &why);
	ASSERT_TRUE(report) << why;
	VmOptions options;
	options.json = true;
	options.command = {"ls"};
	// The model's sh makes no execve: nothing of it is the harness's.
	options.all = true;
	std::ostringstream out, err;
	EXPECT_EQ(print_vm_report(*report, options, out, err), 0);
	EXPECT_EQ(err.str(), "");
	std::string printed = out.str();
	// The command's record is what print_vm_report adds at the end. It is cut off at its last
	// occurrence, and all before it has to equal the JSON dump byte for byte, counters and summary
	// included.
	std::string last = printed.substr(printed.rfind("{\"kind\":\"command\""));
	EXPECT_EQ(printed.substr(0, printed.size() - last.size()), json_dump);
	EXPECT_EQ(last, "{\"kind\":\"command\",\"command\":\"ls\",\"pid\":201,\"status\":\"exit 0\",\"exit_status\":0,"
			"\"output\":\"bin\\n\"}\n");
	// Only the tree's two events.
	EXPECT_NE(json_dump.find("\"tid\":201,\"comm\":null,\"type\":203"), std::string::npos) << json_dump;
	EXPECT_NE(json_dump.find("\"tid\":202,\"comm\":null,\"type\":207"), std::string::npos) << json_dump;
	EXPECT_EQ(json_dump.find("\"tid\":300"), std::string::npos) << json_dump;
}

// --- the JSON lines as the README describes them ---------------------------------------------

// The keys of each kind of line, in their order; optional ones may be left out.
struct LineKey {
	// An optional key may be missing from a line, but if it is there it has to stand in its place.
	const char* name;
	bool optional;
};
struct LineKind {
	const char* kind;
	std::vector<LineKey> keys;
};
// The order inside each list is checked, not just the names. A key added to the output has to be
// added here at the place where it is printed, or check_line fails on it.
const LineKind kLineKinds[] = {
	{"event",
	 {{"kind", false}, {"ts", false}, {"rel_ns", false}, {"cpu", false}, {"pid", false}, {"tid", false},
	  {"comm", false}, {"type", false}, {"name", false}, {"dir", false}, {"res", true}, {"errno", true},
	  {"params", false}, {"b64", true}, {"error", true}}},
	{"counters", {{"kind", false}, {"cpu", false}, {"events_read", false}, {"malformed", true}, {"counters", false}}},
	{"summary", {{"kind", false}, {"events_printed", false}, {"events_read", false}, {"pid_tree", true}}},
	{"command",
	 {{"kind", false}, {"command", false}, {"pid", false}, {"status", false}, {"exit_status", true}, {"output", false},
	  {"b64", true}}},
};

// Checks one line against its kind; the kind's name, or "" after a failure.
std::string check_line(const std::string& line)
{
	// The ordered variant keeps the keys as they stand on the line; the plain json type would sort
	// them and hide a wrong order.
	nlohmann::ordered_json j = nlohmann::ordered_json::parse(line);
	if (!j.is_object() || !j.contains("kind") || !j["kind"].is_string()) {
		ADD_FAILURE() << "no kind: " << line;
		return "";
	}
	const LineKind* kind = nullptr;
	for (const LineKind& k : kLineKinds)
		if (j["kind"] == k.kind)
			kind = &k;
	if (!kind) {
		ADD_FAILURE() << "a kind the README does not describe: " << line;
		return "";
	}
	// Walks the line's keys and the described ones together, passing over described keys the line
	// lacks if they are optional. On a counters line without "malformed", the index is 3 after
	// events_read; the key "counters" does not match there, so malformed is skipped and the match
	// comes at 4.
	size_t at = 0;
	for (auto& [key, value] : j.items()) {
		while (at < kind->keys.size() && key != kind->keys[at].name) {
			EXPECT_TRUE(kind->keys[at].optional) << "no " << kind->keys[at].name << ": " << line;
			++at;
		}
		// The described keys ran out, so this key is unknown, repeated or came too late.
		if (at == kind->keys.size()) {
			ADD_FAILURE() << "key " << key << " out of its place or not described: " << line;
			return "";
		}
		++at;
	}
	// What is left over after the line's last key may only be optional.
	for (; at < kind->keys.size(); ++at)
		EXPECT_TRUE(kind->keys[at].optional) << "no " << kind->keys[at].name << ": " << line;
	if (j["kind"] == "event") {
		// Times that survive any JSON parser: a string of digits, and a
		// relative time well below 2^53.
		EXPECT_TRUE(j["ts"].is_string() && !j["ts"].get<std::string>().empty() &&
			    j["ts"].get<std::string>().find_first_not_of("0123456789") == std::string::npos)
			<< line;
		// Beyond 2^53, about 9.0e15, a double no longer holds every whole number. Nanoseconds
		// since 1970 are near 1.8e18 and would be rounded, which is why ts is a string and only
		// the relative time is a number.
		EXPECT_TRUE(j["rel_ns"].is_number_unsigned() && j["rel_ns"].get<uint64_t>() < (1ull << 53)) << line;
		EXPECT_TRUE(j["pid"].is_null() || j["pid"].is_number_integer()) << line;
		EXPECT_TRUE(j["comm"].is_null() || j["comm"].is_string()) << line;
		EXPECT_TRUE(j["dir"] == "enter" || j["dir"] == "exit") << line;
		EXPECT_TRUE(j["params"].is_object()) << line;
		// An errno comes only with a failed call, so the result has to be there and be negative.
		if (j.contains("errno")) {
			EXPECT_TRUE(j["res"].is_number_integer() && j["res"].get<int64_t>() < 0) << line;
		}
	}
	return kind->kind;
}

std::vector<std::string> kinds_of(const std::string& out)
{
	std::vector<std::string> kinds;
	std::istringstream in(out);
	// A line that fails its check yields an empty kind, so the comparison in the caller fails too
	// and shows its position.
	for (std::string line; std::getline(in, line);)
		kinds.push_back(check_line(line));
	return kinds;
}

TEST(ToolsJsonLines, WhatDumpReadAndVmPrintHoldsTheDocumentedFormat)
{
	char name[] = "/tmp/ovrix-json-lines-XXXXXX";
	int fd = mkstemp(name);
	ASSERT_GE(fd, 0);
	::close(fd);
	std::vector<std::string> dumped = kinds_of(dump_of_model(DumpFormat::json));
	// One event for each call inside the tree, then a counters line for each of the two CPUs, then
	// the summary.
	EXPECT_EQ(dumped, (std::vector<std::string>{"event", "event", "counters", "counters", "summary"}));
	// With a file to write to, the events go there and stdout keeps the counters and the summary.
	// Reading the file back gives the events and counters but no summary.
	std::string written = dump_of_model(DumpFormat::json, name);
	EXPECT_EQ(kinds_of(written), (std::vector<std::string>{"counters", "counters", "summary"}));
	ReadOptions read;
	read.path = name;
	read.json = true;
	std::ostringstream rout, rerr;
	ASSERT_EQ(run_read(read, rout, rerr), 0) << rerr.str();
	EXPECT_EQ(kinds_of(rout.str()), (std::vector<std::string>{"event", "event", "counters", "counters"}));
	::unlink(name);

	std::string text = "@@ovrix-vm begin\n@@ovrix-vm pid 201\n@@ovrix-vm events\n" + dump_of_model(DumpFormat::raw) +
			   "@@ovrix-vm output\n" + base64_encode({reinterpret_cast<const uint8_t*>("bin\n"), 4}) +
			   "\n@@ovrix-vm status exit 0\n@@ovrix-vm end\n";
	std::string why;
	auto report = parse_vm_report(text, &why);
	ASSERT_TRUE(report) << why;
	VmOptions options;
	options.json = true;
	options.all = true;
	options.command = {"ls"};
	std::ostringstream out, err;
	EXPECT_EQ(print_vm_report(*report, options, out, err), 0);
	// The same lines as the direct JSON dump, with the command's record added at the end.
	EXPECT_EQ(kinds_of(out.str()), (std::vector<std::string>{"event", "event", "counters", "counters", "summary", "command"}));
}

// A shell command's opens and execve as vm --json prints them, read by the
// README's jq line and by examples/opens_and_execs.py, which know nothing of
// the schema.
TEST(ToolsJsonLines, JqAndAShortPythonScriptReadVmJsonWithoutTheSchema)
{
	// Builds an event from parameter names and values, looking up each position in the event
	// table. Parameters that are not given stay empty, and a name the table does not have is
	// ignored.
	auto with = [](uint16_t type, std::vector<std::pair<std::string_view, std::vector<uint8_t>>> values, uint64_t ts) {
		const ppm_event_row& row = g_event_info[type];
		std::vector<std::vector<uint8_t>> params(row.nparams);
		for (auto& [name, bytes] : values)
			for (uint32_t i = 0; i < row.nparams; ++i)
				if (name == row.params[i].name)
					params[i] = bytes;
		return ovrix_test::event_frame(type, params, ts, 99);
	};
	// The terminating zero is part of the parameter's bytes, hence the one added to the size.
	auto cstr = [](std::string s) { return std::vector<uint8_t>(s.c_str(), s.c_str() + s.size() + 1); };
	// The args text gives its length, 25, because a string built from the bare literal would stop
	// at the first zero: 11 + 1 + 12 + 1 bytes. A dirfd of -100 is AT_FDCWD, the fd of -2 is
	// -ENOENT, and native call 172 is AArch64's getpid, which the last query expects by name.
	std::vector<std::vector<uint8_t>> frames = {
		with(PPME_EXECVE_8_X,
		     {{"res", le(int64_t(0))},
		      {"exe", cstr("cat")},
		      {"args", ovrix_test::text(std::string("/etc/passwd\0/nonexistent\0", 25))},
		      {"pid", le(int64_t(99))},
		      {"comm", cstr("cat")}},
		     1000),
		with(PPME_OPENAT_2_X, {{"fd", le(int64_t(3))}, {"dirfd", le(int64_t(-100))}, {"name", cstr("/etc/passwd")}}, 2000),
		with(PPME_OPENAT_2_X, {{"fd", le(int64_t(-2))}, {"dirfd", le(int64_t(-100))}, {"name", cstr("/nonexistent")}},
		     3000),
		with(PPME_SYSCALL_X, {{"ID", le(uint16_t(0))}, {"nativeID", le(uint16_t(172))}}, 4000),
	};
	VmReport r;
	r.pid = 99;
	for (const auto& f : frames) {
		EventView v;
		ASSERT_TRUE(v.parse(f.data(), uint32_t(f.size())));
		r.lines.push_back(format_raw(0, v));
	}
	r.status = "exit 1";
	VmOptions options;
	options.json = true;
	options.command = {"cat /etc/passwd /nonexistent"};
	std::ostringstream out, err;
	EXPECT_EQ(print_vm_report(r, options, out, err), 1);
	char name[] = "/tmp/ovrix-vm-json-XXXXXX";
	int fd = mkstemp(name);
	ASSERT_GE(fd, 0);
	// The output goes through a file because the script and jq read it by redirection, as a user
	// would feed them.
	ASSERT_EQ(::write(fd, out.str().data(), out.str().size()), ssize_t(out.str().size()));
	::close(fd);
	auto run = [](const std::string& cmd) {
		std::string got;
		FILE* p = ::popen(cmd.c_str(), "r");
		char buf[4096];
		for (size_t n; p && (n = std::fread(buf, 1, sizeof(buf), p)) > 0;)
			got.append(buf, n);
		EXPECT_TRUE(p && ::pclose(p) == 0) << cmd;
		return got;
	};
	// Both programs are optional on the machine, so each is tried once, and its checks run only
	// when that succeeds.
	bool python = std::system("python3 -c '' 2>/dev/null") == 0;
	bool jq = std::system("jq --version >/dev/null 2>&1") == 0;
	if (python) {
		// The script turns the args into a list, names the error of the failed open, and says
		// nothing of the getpid event.
		EXPECT_EQ(run("python3 " + shell_quote(std::string(OVRIX_SOURCE_DIR) + "/examples/opens_and_execs.py") + " < " +
			      name),
			  "execve cat ['/etc/passwd', '/nonexistent']\nopen /etc/passwd ok\nopen /nonexistent ENOENT\n");
	}
	if (jq) {
		// A key that is absent reads as null in jq and counts as false, so only the failed open
		// gets through.
		EXPECT_EQ(run(std::string("jq -r 'select(.kind==\"event\" and .errno) | \"\\(.name) \\(.errno)\"' < ") + name),
			  "openat ENOENT\n");
		// jq orders null before all numbers, so .res<0 alone would also let through events without
		// a result; the second condition keeps them out.
		EXPECT_EQ(run(std::string("jq -r 'select(.kind==\"event\" and .res<0 and .res!=null) | .errno' < ") + name),
			  "ENOENT\n");
		EXPECT_EQ(run(std::string("jq -r 'select(.kind==\"event\") | .name' < ") + name),
			  "execve\nopenat\nopenat\ngetpid\n");
	}
	::unlink(name);
	// The skip comes last, so whatever is installed has been checked by then, and the test still
	// shows that part of it did not run.
	if (!python || !jq)
		GTEST_SKIP() << "python3 or jq is not installed: " << (python ? "jq" : "python3") << " not run";
}

} // namespace

// The VM's events carry its machine's call numbers: the generic event of
// native call 39 is x86-64's getpid and AArch64's umount2, in the lines
// and in the capture file written beside them.
TEST(ToolsVmPrint, GenericCallsAreNamedByTheVmsMachine)
{
	// The first parameter, 0, names no specific call, so the native number 39 is all there is to
	// go by, and its meaning depends on the machine.
	std::vector<std::vector<uint8_t>> params = {le(uint16_t(0)), le(uint16_t(39))};
	std::vector<uint8_t> generic = ovrix_test::event_frame(PPME_SYSCALL_X, params, 1766262400000001000ull, 7);
	EventView view;
	ASSERT_TRUE(view.parse(generic.data(), uint32_t(generic.size())));
	struct Case {
		const char* arch;
		// An empty arch is the default and has to behave as aarch64 does.
		const char* name;
	} cases[] = {{"x86_64", "getpid"}, {"aarch64", "umount2"}, {"", "umount2"}};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.arch);
		char name[] = "/tmp/ovrix-vm-machine-XXXXXX";
		int fd = mkstemp(name);
		ASSERT_GE(fd, 0);
		::close(fd);
		VmReport r;
		r.pid = 7;
		r.lines = {format_raw(0, view)};
		r.status = "exit 0";
		VmOptions options;
		options.command = {"true"};
		options.arch = c.arch;
		// The event is of the command's own thread and no execve precedes it, so without this it
		// would be left out as the harness's.
		options.all = true;
		options.write = name;
		std::ostringstream out, err;
		ASSERT_EQ(print_vm_report(r, options, out, err), 0) << err.str();
		EXPECT_TRUE(out.str().starts_with(std::string("1766262400.000001000 cpu0 ?[?/7] ") + c.name + " <\n"))
			<< out.str();
		std::string why;
		auto reader = CaptureFileReader::open(name, &why);
		ASSERT_TRUE(reader) << why;
		// The machine is recorded in the file, so a later reader can name the calls without
		// knowing which VM they came from.
		EXPECT_EQ((*reader)->info().events_machine, std::string_view(c.arch) == "x86_64" ? machine::x86_64 : machine::aarch64);
		std::remove(name);
	}
}
