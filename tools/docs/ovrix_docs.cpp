// ovrix_docs PROGRAM OUTDIR: the man pages of PROGRAM (the built
// ovrix) and of each of its subcommands, and its bash completion, made from
// their --help (tools/help_pages.h):
//   OUTDIR/man1/ovrix.1, OUTDIR/man1/ovrix-SUBCOMMAND.1
//   OUTDIR/bash-completion/ovrix
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include "ovrix/ovrix.h"
#include "tools/help_pages.h"
#include "tools/vm.h"

namespace {

using namespace ovrix::tools;

bool help_of(const std::string& command, std::string* text)
{
	// The command goes through a shell, so callers must quote its parts. Only standard output is
	// read; the program's error messages go straight to the terminal.
	FILE* p = ::popen((command + " --help").c_str(), "r");
	if (!p)
		return false;
	char buf[4096];
	size_t n;
	while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
		text->append(buf, n);
	// pclose comes first so that the child is waited for in every case. Its result is 0 only for a
	// normal exit with status 0. The output was appended, so callers pass an empty string.
	return ::pclose(p) == 0 && !text->empty();
}

bool write(const std::filesystem::path& path, const std::string& text)
{
	std::ofstream out(path, std::ios::trunc);
	out << text;
	// Buffered text may fail to reach the disk only at the flush, so the state is tested after it.
	// A file that could not be opened fails here too.
	return bool(out.flush());
}

} // namespace

int main(int argc, char** argv)
{
	if (argc != 3) {
		std::cerr << "usage: ovrix_docs PROGRAM OUTDIR\n";
		return 2;
	}
	std::string program = shell_quote(argv[1]);
	std::filesystem::path dir = argv[2];
	std::string version = OVRIX_DRIVER_VERSION;
	std::string text;
	if (!help_of(program, &text)) {
		std::cerr << "ovrix_docs: " << argv[1] << " --help failed; build the program first\n";
		return 1;
	}
	HelpText main_help = parse_help(text);
	std::vector<std::pair<std::string, HelpText>> subs;
	std::vector<std::string> pages = {"ovrix"};
	// The subcommands come from the program's own help, so the pages match what it was built with.
	// All help is gathered before anything is written: one failure leaves the output untouched.
	for (const HelpEntry& e : main_help.subcommands) {
		std::string sub_text;
		if (!help_of(program + " " + shell_quote(e.name), &sub_text)) {
			std::cerr << "ovrix_docs: " << argv[1] << " " << e.name << " --help failed\n";
			return 1;
		}
		subs.emplace_back(e.name, parse_help(sub_text));
		pages.push_back("ovrix-" + e.name);
	}
	// The error code is not looked at, since a missing directory makes the writes below fail.
	std::error_code ec;
	std::filesystem::create_directories(dir / "man1", ec);
	std::filesystem::create_directories(dir / "bash-completion", ec);
	// Needs the finished `pages` list, which is why no page is written inside the loop above.
	auto others = [&](const std::string& page) {
		std::vector<std::string> out;
		for (const std::string& p : pages)
			if (p != page)
				out.push_back(p);
		return out;
	};
	bool ok = write(dir / "man1/ovrix.1", man_page("ovrix", main_help, version, others("ovrix")));
	// After the first failed write the rest are skipped, though files already written stay.
	for (const auto& [name, help] : subs)
		ok = ok && write(dir / ("man1/ovrix-" + name + ".1"),
		                 man_page("ovrix " + name, help, version, others("ovrix-" + name)));
	ok = ok && write(dir / "bash-completion/ovrix", bash_completion(main_help, subs, completion_words()));
	if (!ok) {
		std::cerr << "ovrix_docs: cannot write into " << dir.string() << "\n";
		return 1;
	}
	return 0;
}
