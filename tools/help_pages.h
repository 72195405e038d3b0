// Man pages and bash completion made from the program's own --help text
// (CLI11's layout), so that they say what --help says:
//
//   DESCRIPTION LINE
//   Usage: PATH [OPTIONS] SUBCOMMAND
//
//   Positionals: / Options: / Subcommands:
//     NAME TYPE                 DESCRIPTION    (the name padded to 30 columns,
//     A-LONG-NAME TYPE                          or alone on its line and the
//                               DESCRIPTION     description on the next)
//
//   FOOTER
//
// ovrix_docs (tools/docs/) runs the built program for each page at build
// time; cmake --install puts the pages in share/man/man1 and the
// completion in share/bash-completion/completions/ovrix.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ovrix::tools {

struct HelpEntry {
	std::string name;        // "--format FORMAT:{text,json,trace-event}", "-w,--write FILE", "file TEXT REQUIRED"
	std::string description;
	// The option's spellings ("-w", "--write"), or the positional's or
	// subcommand's name.
	std::vector<std::string> words() const;
	// Whether it takes a value ("--json" does not).
	bool takes_value() const;
};

struct HelpText {
	std::string description;
	std::string usage; // after "Usage: PATH "
	std::vector<HelpEntry> positionals, options, subcommands;
	std::string footer;
};

HelpText parse_help(std::string_view text);

// The man page (roff, man(7) macros) of `command` ("ovrix" or "ovrix read").
// `see_also`: the other pages, as "ovrix-read".
std::string man_page(const std::string& command, const HelpText& help, const std::string& version,
                     const std::vector<std::string>& see_also);

// The words the completion offers besides the options.
struct CompletionWords {
	std::vector<std::string> events;      // the schema's event names
	std::vector<std::string> filter_keys; // event, category, tid, pid and the parameters' names
	std::vector<std::string> categories;  // the categories' names
	std::vector<std::string> tracepoints; // dump --tracepoints
	std::vector<std::string> syscalls;    // dump --syscalls
};
// From the schema and the tools' lists.
CompletionWords completion_words();

// A bash completion script for `ovrix` with its subcommands (name, help).
std::string bash_completion(const HelpText& main, const std::vector<std::pair<std::string, HelpText>>& subcommands,
                            const CompletionWords& words);

} // namespace ovrix::tools
