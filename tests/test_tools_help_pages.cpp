// The man pages and the bash completion made from --help: the help text
// parsed as CLI11 lays it out, every option of every subcommand on its page
// and offered by the completion, the pages rendered by man(1) and found
// after cmake --install, the completion run by bash as it completes.
#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "tools/commands.h"
#include "tools/help_pages.h"
#include "tools/vm.h"

namespace {

using namespace ovrix::tools;

#ifdef OVRIX_DOCS_DIR

// Root of the built documentation, with the pages under man1/ and the completion under
// bash-completion/. Without OVRIX_DOCS_DIR the preprocessor drops the tests too, so the file then
// adds none to the run.
const std::string kDocs = OVRIX_DOCS_DIR;

std::string slurp(const std::string& path)
{
	// A file that cannot be opened gives an empty string, not an error; the page test relies on
	// this to report a missing page.
	std::ifstream in(path);
	std::ostringstream s;
	s << in.rdbuf();
	return s.str();
}

// The output of a shell command, and its status.
std::pair<int, std::string> run(const std::string& command)
{
	std::string out;
	// popen passes on stdout alone, so callers that want error messages in the output append 2>&1
	// to their command.
	FILE* p = ::popen(command.c_str(), "r");
	if (!p)
		return {-1, ""};
	std::array<char, 4096> buf;
	size_t n;
	while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0)
		out.append(buf.data(), n);
	// The status is the raw wait status of pclose: 0 means the command exited with 0, but an exit
	// code of 1 arrives as 256 on Linux, so compare it with 0 rather than with an exit code.
	return {::pclose(p), out};
}

// The program's commands as main() adds them, with their --help.
struct Program {
	CLI::App app{"ovrix: system call and scheduler event capture"};
	int status = 0;
	Program()
	{
		// The commands are added in the order the completion test expects them to be offered after
		// "ovrix ".
		add_demo_command(app, status);
		add_schema_command(app, status);
		add_dump_command(app, status);
		add_vm_command(app, status);
		add_read_command(app, status);
	}
};

TEST(ToolsHelpPages, HelpTextParsesAsCli11LaysItOut)
{
	// Descriptions start after 30 characters. The --format entry is too long for that and puts its
	// description on the next line. The --add entry fills 29 characters, so a single space parts
	// it from its description, and splitting at runs of two spaces would miss it.
	const char* text = "Print things\n"
	                   "Usage: /some/where/ovrix thing [OPTIONS] file\n"
	                   "\n"
	                   "Positionals:\n"
	                   "  file TEXT REQUIRED          The file\n"
	                   "\n"
	                   "Options:\n"
	                   "  -h,--help                   Print this help message and exit\n"
	                   "  --format FORMAT:{text,json,trace-event}\n"
	                   "                              How to print\n"
	                   "  --add HOSTPATH[:VMPATH] ... A long one: repeatable\n"
	                   "\n"
	                   "What the exit status means.\n";
	HelpText h = parse_help(text);
	EXPECT_EQ(h.description, "Print things");
	// The usage starts at the subcommand: the label and the program with its path are gone, so the
	// result does not depend on where the program lies.
	EXPECT_EQ(h.usage, "thing [OPTIONS] file");
	ASSERT_EQ(h.positionals.size(), 1u);
	EXPECT_EQ(h.positionals[0].name, "file TEXT REQUIRED");
	ASSERT_EQ(h.options.size(), 3u);
	EXPECT_EQ(h.options[0].words(), (std::vector<std::string>{"-h", "--help"}));
	EXPECT_FALSE(h.options[0].takes_value());
	EXPECT_EQ(h.options[1].name, "--format FORMAT:{text,json,trace-event}");
	EXPECT_EQ(h.options[1].description, "How to print");
	EXPECT_TRUE(h.options[1].takes_value());
	EXPECT_EQ(h.options[2].name, "--add HOSTPATH[:VMPATH] ...");
	EXPECT_EQ(h.options[2].description, "A long one: repeatable");
	EXPECT_EQ(h.footer, "What the exit status means.");
}

TEST(ToolsHelpPages, EachPageHoldsEveryOptionOfItsHelpAndManRendersIt)
{
	Program p;
	// Without man(1) the pages are still checked as roff source; the rendering checks are skipped.
	bool have_man = run("command -v man >/dev/null 2>&1").first == 0;
	// An empty filter makes CLI11 return every subcommand added; the overload without an argument
	// returns those met while parsing, and nothing has been parsed here.
	for (CLI::App* sub : p.app.get_subcommands({})) {
		std::string name = sub->get_name();
		SCOPED_TRACE(name);
		HelpText help = parse_help(sub->help());
		std::string page = slurp(kDocs + "/man1/ovrix-" + name + ".1");
		ASSERT_FALSE(page.empty()) << "no page for " << name;
		EXPECT_NE(page.find(".SH NAME\novrix\\-" + name + " \\- " + sub->get_description()), std::string::npos);
		ASSERT_FALSE(help.options.empty());
		for (const HelpEntry& e : help.options)
			for (const std::string& w : e.words()) {
				std::string roff;
				// The page writes each hyphen as \-, so "--json" is looked up as "\-\-json".
				for (char c : w)
					roff += c == '-' ? std::string("\\-") : std::string(1, c);
				EXPECT_NE(page.find(roff), std::string::npos) << w;
			}
		if (!have_man)
			continue;
		// The width of 200 columns keeps lines from wrapping early, and -l makes man take a file
		// path instead of searching for a page.
		auto [status, text] = run("MANWIDTH=200 man -l " + shell_quote(kDocs + "/man1/ovrix-" + name + ".1") + " 2>&1");
		EXPECT_EQ(status, 0) << text;
		EXPECT_NE(text.find("OPTIONS"), std::string::npos) << text;
		for (const HelpEntry& e : help.options)
			EXPECT_NE(text.find(e.words().back()), std::string::npos) << e.name << " in\n" << text;
	}
	std::string main_page = slurp(kDocs + "/man1/ovrix.1");
	for (CLI::App* sub : p.app.get_subcommands({}))
		EXPECT_NE(main_page.find(".BR ovrix\\-" + sub->get_name() + " (1)"), std::string::npos) << sub->get_name();
}

TEST(ToolsHelpPages, CmakeInstallPutsThePagesWhereManFindsThemAndTheCompletionWhereBashCompletionLooks)
{
	// mkdtemp replaces the X characters in place, so this must be a writable array; the same
	// buffer then serves as the install prefix.
	char dir[] = "/tmp/ovrix-install-XXXXXX";
	ASSERT_NE(mkdtemp(dir), nullptr);
	auto [status, out] = run("cmake --install " + shell_quote(OVRIX_BINARY_DIR) + " --prefix " + dir + " 2>&1");
	ASSERT_EQ(status, 0) << out;
	std::string prefix = dir;
	EXPECT_EQ(::access((prefix + "/share/bash-completion/completions/ovrix").c_str(), R_OK), 0);
	if (run("command -v man >/dev/null 2>&1").first == 0) {
		// MANPATH takes the place of the default search path, so a page installed elsewhere on the
		// system cannot satisfy the lookup. With -w man prints the path it found, followed by a
		// newline.
		auto [found, where] = run("MANPATH=" + prefix + "/share/man man -w ovrix-read 2>&1");
		EXPECT_EQ(found, 0) << where;
		EXPECT_EQ(where, prefix + "/share/man/man1/ovrix-read.1\n");
		auto [shown, text] = run("MANPATH=" + prefix + "/share/man MANWIDTH=120 man ovrix-read 2>&1");
		EXPECT_EQ(shown, 0) << text;
		EXPECT_NE(text.find("--summary"), std::string::npos) << text;
	}
	run("rm -rf " + shell_quote(prefix));
}

// What the completion offers for the line typed so far.
std::string complete(const std::string& line)
{
	// As readline splits the line: COMP_WORDBREAKS' default, '=' apart.
	std::string script = "source " + shell_quote(kDocs + "/bash-completion/ovrix") + "; COMP_LINE=" + shell_quote(line) +
	                     "; COMP_POINT=${#COMP_LINE}; read -ra COMP_WORDS <<<\"$COMP_LINE\"; "
	                     "[[ $COMP_LINE == *' ' ]] && COMP_WORDS+=(''); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); "
	                     "COMP_WORDBREAKS=$' \\t\\n\"\\'><;|&(:'; _ovrix; echo \"${COMPREPLY[*]}\"";
	// The script is quoted twice: its path and line for bash, then the whole for the shell popen
	// starts. "read" drops a trailing blank, so an empty word is added when the line ends in a
	// space. The offers come back joined by spaces with echo's newline, and a bash error lands in
	// the same string, failing the comparison.
	return run("bash -c " + shell_quote(script) + " 2>&1").second;
}

TEST(ToolsHelpPages, TheCompletionOffersSubcommandsOptionsValuesEventsAndFilters)
{
	struct Case {
		const char* line;
		const char* offered;
	};
	// The comparison is exact, order and newline included. In a comma list the finished items stay
	// in the offer: "sys_exit,sched_sw" becomes "sys_exit,sched_switch", since the whole word is
	// replaced.
	const Case cases[] = {
		{"ovrix re", "read\n"},
		{"ovrix ", "demo schema dump vm read\n"},
		{"ovrix read --su", "--summary\n"},
		{"ovrix read f.ovrix --format t", "text trace-event\n"},
		{"ovrix vm --su", "--summary\n"},
		{"ovrix read f --filter categ", "category=\n"},
		{"ovrix read f --filter event=opena", "event=openat event=openat2\n"},
		{"ovrix read f --filter category!=ne", "category!=net\n"},
		{"ovrix dump --tracepoints sys_exit,sched_sw", "sys_exit,sched_switch\n"},
		// Only the calls with events of their own go by name (dump's rule).
		{"ovrix dump --syscalls openat,getp", "openat,getpeername\n"},
		{"ovrix dump -w", "-w\n"},
	};
	for (const Case& c : cases)
		EXPECT_EQ(complete(c.line), c.offered) << c.line;

	// Every option of every subcommand's help.
	Program p;
	for (CLI::App* sub : p.app.get_subcommands({})) {
		// A space in front and one in place of the final newline let each option be searched as a
		// whole word; otherwise a missing option could be found inside a longer one.
		std::string offered = " " + complete("ovrix " + sub->get_name() + " -");
		offered.back() = ' ';
		for (const HelpEntry& e : parse_help(sub->help()).options)
			for (const std::string& w : e.words())
				EXPECT_NE(offered.find(" " + w + " "), std::string::npos) << sub->get_name() << " " << w;
	}
}

#endif // OVRIX_DOCS_DIR

} // namespace
