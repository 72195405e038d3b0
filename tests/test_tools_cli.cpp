// The program's command line: a table of command lines and the message and
// exit status each gives, all refused before anything is opened or run.
#include <gtest/gtest.h>

#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "consumer/machine.h"
#include "tools/cli.h"

namespace {

using namespace ovrix::tools;

// Keeps the exit status and the two streams apart, so that a test can require a message in stderr
// and, for the same run, an empty stdout.
struct Outcome {
	int status = 0;
	std::string out, err;
};

// Runs `ovrix ARGS...` in this process with its stdout and stderr caught.
Outcome run(const std::vector<std::string>& args)
{
	// The array is laid out as main() receives it, with the program's name first. The pointers
	// added below come from c_str() on the caller's strings; `args` is a reference to them and is
	// not changed here, so they stay valid through the run.
	std::vector<const char*> argv = {"ovrix"};
	for (const std::string& a : args)
		argv.push_back(a.c_str());
	// The closing null ends the array as in main's argv but is no argument, hence the size() - 1
	// passed below: {"dump", "--count"} makes four entries and an argc of 3.
	argv.push_back(nullptr);
	std::ostringstream out, err;
	// rdbuf(new) installs the string's buffer and returns the one it replaces. The old pointers
	// have to be kept, since they are the only way back to the real stdout and stderr.
	std::streambuf* old_out = std::cout.rdbuf(out.rdbuf());
	std::streambuf* old_err = std::cerr.rdbuf(err.rdbuf());
	Outcome o;
	o.status = run_cli(int(argv.size() - 1), argv.data());
	// Put back before this function returns: `out` and `err` are locals, and std::cout and
	// std::cerr would otherwise keep pointing at destroyed buffers, into which the next test's
	// output would go.
	std::cout.rdbuf(old_out);
	std::cerr.rdbuf(old_err);
	o.out = out.str();
	o.err = err.str();
	return o;
}

// Joins the arguments with spaces to name the failing row in an assertion's message: {"dump",
// "--count"} gives "ovrix dump --count", and an empty list just "ovrix". Nothing is quoted, so an
// argument containing a space is not set apart.
std::string words(const std::vector<std::string>& args)
{
	std::string text = "ovrix";
	for (const std::string& a : args)
		text += " " + a;
	return text;
}

// Runs each row through run() and compares the status and a piece of stderr. The rows for vm
// expect 125 where the others expect 2, so a new row needs the status of its subcommand.
TEST(ToolsCli, UsageErrorsSayWhatIsWrongAndExitWithTwo)
{
	// A pid beyond the kernel's PID_MAX_LIMIT (4194304), which no process has.
	const std::string kNoProcess = "4194305";
	struct Case {
		std::vector<std::string> args;
		int status;
		// Matched as a substring, so a row pins only what it spells out: one starting with "ovrix
		// dump: " also checks the prefix, and one ending in "\n" also checks that the line stops
		// there, with no suggestion after it.
		std::string message; // in stderr
	} const cases[] = {
		{{"bogus"}, 2, "ovrix: unknown subcommand 'bogus'; the subcommands are demo, schema, dump, vm or read\n"},
		{{"dmp"}, 2, "ovrix: unknown subcommand 'dmp' (did you mean 'dump'?)"},
		{{}, 2, "ovrix: a subcommand is required: demo, schema, dump, vm or read\nRun 'ovrix --help'"},
		{{"--verison"}, 2, "ovrix: unknown option '--verison' (did you mean '--version'?)"},
		{{"dump", "--jsn"}, 2, "ovrix dump: unknown option '--jsn' (did you mean '--json'?)\nRun 'ovrix dump --help'"},
		{{"dump", "--fliter", "x"}, 2, "unknown option '--fliter' (did you mean '--filter'?)"},
		{{"dump", "--duration", "-1"}, 2, "ovrix dump: --duration: '-1' is below 0: a number of seconds, 0 or more\n"},
		{{"dump", "--duration", "inf"}, 2, "--duration: 'inf' is not a number of seconds (12, 0.5)"},
		{{"dump", "--pid-tree", "0"}, 2, "--pid-tree: '0' is not a process id (a whole number from 1 up)"},
		{{"dump", "--pid-tree", kNoProcess}, 2, "--pid-tree 4194305: no process 4194305 is running"},
		{{"dump", "--filter", "pid=" + kNoProcess}, 2, "filter 'pid=4194305': no process 4194305 is running"},
		{{"dump", "--filter", "tid=" + kNoProcess}, 2, "filter 'tid=4194305': no thread 4194305 is running"},
		{{"dump", "--sampling", "3"}, 2, "--sampling: '3' is not a sampling ratio: 1, 2, 4, 8, 16, 32, 64 or 128"},
		{{"dump", "--sampling", "256"}, 2, "'256' is not a sampling ratio"},
		{{"dump", "--sampling", "0"}, 2, "'0' is not a sampling ratio"},
		{{"dump", "--snaplen", "70000"}, 2, "--snaplen: '70000' is out of range: bytes from 0 to 65000"},
		{{"dump", "--count", "-3"}, 2, "--count: '-3' is not a whole number of events"},
		{{"dump", "--count"}, 2, "ovrix dump: --count needs a value (N)"},
		// dump reads the module of the machine it was built for, by its numbers and names.
		{{"dump", "--syscalls", "opnat"}, 2,
		 "'opnat' is no system call of " + std::string(ovrix::machine_title(ovrix::build_machine())) +
			 " (did you mean 'openat'?)"},
		{{"dump", "--syscalls", "56,600"}, 2, "'600' is beyond the system call numbers (0-511)"},
		{{"dump", "--syscalls", "9-3"}, 2, "'9-3' is not a range of system call numbers"},
		{{"dump", "--syscalls", "1,,2"}, 2, "an empty item"},
		{{"dump", "--tracepoints", "sys_entr"}, 2, "'sys_entr' is not a tracepoint the module probes (did you mean 'sys_enter'?)"},
		{{"dump", "--filter", "evnt=openat"}, 2, "unknown name 'evnt'"},
		{{"dump", "--filter", "event=opnat"}, 2, "no event is called 'opnat', nor any system call (did you mean 'openat'?)"},
		{{"dump", "--filter", "name~["}, 2, "'[' at 0 has no closing ']'"},
		{{"dump", "--filter", "fd=010"}, 2, "'010' has a leading zero"},
		{{"vm", "--cpus", "9", "--", "ls"}, 125, "ovrix vm: --cpus: '9' is out of range: CPUs from 1 to 8\n"},
		{{"vm", "--timeout", "0", "--", "ls"}, 125, "--timeout: '0' is out of range: seconds from 1 to 3600"},
		{{"vm", "--jsno", "--", "ls"}, 125, "ovrix vm: unknown option '--jsno' (did you mean '--json'?)\n"},
		// A --filter just before "--" takes one value, and the command keeps its own options.
		{{"vm", "--add", "/nonexistent", "--filter", "event=read", "--", "sh", "-c", "echo"}, 125,
		 "ovrix vm: --add '/nonexistent': HOSTPATH '/nonexistent' does not exist"},
		{{"schema", "evnt"}, 2, "ovrix schema: unknown subcommand 'evnt' (did you mean 'event'?)"},
		{{"schema", "event", "opnat"}, 2, "'opnat' is not an event id (0 to 453) nor the name of an event or system call (did you mean 'openat'?)"},
		{{"schema", "event", "999"}, 2, "'999' is not an event id (0 to 453) nor the name"},
		{{"schema", "--arch", "arm64"}, 2, "ovrix schema: --arch 'arm64' is no machine ovrix knows: write aarch64 or x86_64"},
		{{"read"}, 2, "ovrix read: file is required"},
		{{"read", "--filtr", "x"}, 2, "ovrix read: unknown option '--filtr' (did you mean '--filter'?)"},
	};
	// The checks in the loop are EXPECT, not ASSERT, so one wrong row does not hide the rows after
	// it.
	for (const Case& c : cases) {
		Outcome o = run(c.args);
		EXPECT_EQ(o.status, c.status) << words(c.args) << "\n" << o.err;
		EXPECT_NE(o.err.find(c.message), std::string::npos) << words(c.args) << "\n" << o.err;
		// Refused before anything ran: no device, no VM, nothing printed.
		EXPECT_EQ(o.err.find("cannot open"), std::string::npos) << words(c.args) << "\n" << o.err;
		EXPECT_EQ(o.out, "") << words(c.args);
		// Numbers print as typed, never as a range's limits.
		EXPECT_EQ(o.err.find("17976931348623157"), std::string::npos) << words(c.args) << "\n" << o.err;
	}
}

// The counterpart with accepted command lines: each must exit with 0, leave stderr empty and print
// the listed pieces in their order. The --arch option is given both before and after the `event`
// subcommand, which covers both positions.
TEST(ToolsCli, VersionAndEventsByName)
{
	struct Case {
		std::vector<std::string> args;
		// Other text may stand between two pieces, so a row lists only the lines it cares about.
		std::vector<std::string> printed; // in stdout, in this order
	} const cases[] = {
		{{"--version"}, {"ovrix 1.0.0 (schema 4.5.1, api 10.1.0, driver 10.2.0+driver)\n"}},
		{{"schema", "event", "openat"}, {"event 102: openat\n", "event 103: openat\n", "event 306: openat\n",
		                                 "event 307: openat\n"}},
		{{"schema", "event", "307"}, {"event 307: openat\n"}},
		{{"schema", "event", "set_tid_address", "--arch", "aarch64"},
		 {"set_tid_address (system call 96) has no events of its own: the generic events record it\n",
		  "event 0: syscall\n", "event 1: syscall\n"}},
		{{"schema", "--arch", "x86_64", "event", "set_tid_address"},
		 {"set_tid_address (system call 218) has no events of its own: the generic events record it\n",
		  "event 0: syscall\n", "event 1: syscall\n"}},
		{{"schema", "--arch", "x86_64", "event", "open"},
		 {"event 2: open\n", "  natives   2 (enter)\n", "event 3: open\n", "  natives   2 (exit)\n"}},
		{{"schema", "--arch", "aarch64", "event", "open"}, {"event 2: open\n", "  natives   none\n"}},
		{{"schema", "--json", "event", "close"}, {"[", "\"id\": 4", "\"id\": 5"}},
	};
	for (const Case& c : cases) {
		Outcome o = run(c.args);
		EXPECT_EQ(o.status, 0) << words(c.args) << "\n" << o.err;
		EXPECT_EQ(o.err, "") << words(c.args);
		// Where the next search starts. It only moves forward, which is what checks the order: for
		// `open` on x86_64, "natives   2 (exit)" has to come after "event 3: open", not merely
		// somewhere in the output.
		size_t at = 0;
		for (const std::string& p : c.printed) {
			size_t found = o.out.find(p, at);
			EXPECT_NE(found, std::string::npos) << words(c.args) << ": " << p << "\n" << o.out.substr(0, 400);
			// Moves past the match, so that the same text cannot serve two pieces. After a miss
			// the position stays put, because npos + p.size() would wrap round to a small number;
			// the remaining pieces are then still searched for from the last match.
			at = found == std::string::npos ? at : found + p.size();
		}
	}
}

} // namespace
