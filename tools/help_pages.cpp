/*
 * Reads the text of --help into entries and writes man pages and a bash completion script from
 * them. parse_help walks the lines once and sorts them into a HelpText; man_page and
 * bash_completion each build one string from such values and touch no files. An entry's name stays
 * as printed, so its spellings, value type and choices are picked out of it later, when the script
 * is written. completion_words supplies the words that help text does not list, from the event
 * table and the tools' own lists.
 */
#include "tools/help_pages.h"

#include <algorithm>
#include <set>
#include <sstream>

#include "consumer/category_names.h"
#include "consumer/syscall_names.h"
#include "schema/event_row.h"
#include "tools/event_lists.h"
#include "tools/text_join.h"

namespace ovrix::tools {

namespace {

// parse_help cuts names from descriptions at this offset, so it must match the width the help was
// printed with.
constexpr size_t kNameColumns = 30; // CLI11's column of the descriptions

std::string trim(std::string_view s)
{
	// Only the tail is stripped of \r, where getline leaves it in text with CRLF line ends.
	size_t b = s.find_first_not_of(" \t"), e = s.find_last_not_of(" \t\r");
	return b == std::string_view::npos ? "" : std::string(s.substr(b, e - b + 1));
}

std::vector<std::string> lines_of(std::string_view text)
{
	// Empty lines between others are kept, since parse_help ends a section at them; a final
	// newline adds no extra line.
	std::vector<std::string> out;
	std::istringstream in{std::string(text)};
	for (std::string line; std::getline(in, line);)
		out.push_back(line);
	return out;
}

// Text for roff: backslashes doubled as \e, a leading . or ' kept literal.
std::string roff(std::string_view s)
{
	std::string out;
	// Works character by character, so the backslash of an inserted \e is not escaped again.
	for (char c : s)
		out += c == '\\' ? std::string("\\e") : std::string(1, c);
	// At the start of a line roff takes . and ' for requests. Only the first character is looked
	// at, so callers pass one line at a time. The \& goes in after the loop, or its backslash
	// would be escaped too.
	if (!out.empty() && (out[0] == '.' || out[0] == '\''))
		out = "\\&" + out;
	return out;
}

// An option's name for roff: its dashes as \- (the minus sign, which man
// pages search and copy as ASCII).
std::string roff_option(std::string_view s)
{
	// "--json" becomes "\-\-json". A leading dot is not guarded here, so this suits names but not
	// free text.
	std::string out;
	for (char c : s)
		out += c == '-' ? std::string("\\-") : c == '\\' ? std::string("\\e") : std::string(1, c);
	return out;
}

std::string upper(std::string s)
{
	// toupper is undefined for negative values, which a plain char may hold; hence the cast.
	for (char& c : s)
		c = char(std::toupper(static_cast<unsigned char>(c)));
	return s;
}

std::string joined(const std::vector<std::string>& words)
{
	std::string out;
	for (const std::string& w : words)
		append(out, " ", w);
	return out;
}

// The {a,b,c} of "--format FORMAT:{a,b,c}".
std::vector<std::string> choices_of(const HelpEntry& e)
{
	size_t open = e.name.find(":{"), close = e.name.rfind('}');
	std::vector<std::string> out;
	// An empty result tells bash_completion that the option has no fixed choices.
	if (open == std::string::npos || close == std::string::npos || close < open)
		return out;
	// In "--format FORMAT:{text,json}" open is 15 and close 26, so 9 characters from 17 on are
	// taken: "text,json".
	std::string list = e.name.substr(open + 2, close - open - 2);
	std::istringstream in(list);
	for (std::string item; std::getline(in, item, ',');)
		out.push_back(item);
	return out;
}

} // namespace

std::vector<std::string> HelpEntry::words() const
{
	// "-w,--write FILE" is cut to "-w,--write" and then split at the comma. The printed order is
	// kept; bash_completion goes by the last spelling.
	std::string first = name.substr(0, name.find(' '));
	std::vector<std::string> out;
	std::istringstream in(first);
	for (std::string w; std::getline(in, w, ',');)
		out.push_back(w);
	return out;
}

// Counts on a trimmed name: a trailing space would make a flag look like an option with a value.
bool HelpEntry::takes_value() const { return name.find(' ') != std::string::npos; }

HelpText parse_help(std::string_view text)
{
	// The tests below run in order and each ends its line's handling, so a line reaches the
	// description or footer only when it is no usage line, heading, blank or entry.
	HelpText h;
	std::vector<std::string> lines = lines_of(text);
	std::vector<HelpEntry>* section = nullptr;
	bool after_sections = false;
	for (size_t i = 0; i < lines.size(); ++i) {
		const std::string& line = lines[i];
		if (line.starts_with("Usage: ")) {
			// "Usage: bin/ovrix read [OPTIONS] file" leaves "read [OPTIONS] file"; a path with
			// nothing after it leaves an empty usage.
			std::string rest = line.substr(7);
			size_t space = rest.find(' ');
			h.usage = space == std::string::npos ? "" : rest.substr(space + 1);
			continue;
		}
		if (line == "Positionals:" || line == "Options:" || line == "Subcommands:") {
			section = line == "Positionals:" ? &h.positionals : line == "Options:" ? &h.options : &h.subcommands;
			continue;
		}
		if (trim(line).empty()) {
			// Set only if a section was open, so the blank lines before the first heading do not
			// count.
			if (section)
				after_sections = true;
			section = nullptr;
			continue;
		}
		if (section && line.starts_with("  ")) {
			// Text that begins at column 30 or later belongs to the entry above; without an entry
			// yet it is dropped.
			if (line.size() > kNameColumns && line.find_first_not_of(' ') >= kNameColumns) {
				// The description of a name too long to share its line.
				if (!section->empty())
					append(section->back().description, " ", trim(line));
				continue;
			}
			// Looks one line ahead: if that line holds only a description, this whole line is the
			// name, even where it runs past column 30. The next pass then adds the description.
			bool alone = i + 1 < lines.size() && lines[i + 1].size() > kNameColumns &&
			             lines[i + 1].find_first_not_of(' ') >= kNameColumns;
			HelpEntry e;
			// A line of 30 characters or fewer has no room for a description; a longer one is cut
			// at column 30 and both halves trimmed.
			if (alone || line.size() <= kNameColumns) {
				e.name = trim(line);
			} else {
				e.name = trim(line.substr(0, kNameColumns));
				e.description = trim(line.substr(kNameColumns));
			}
			section->push_back(std::move(e));
			continue;
		}
		// Lines ahead of the usage line form the description, joined into one paragraph.
		if (!after_sections && h.usage.empty()) {
			append(h.description, " ", trim(line));
			continue;
		}
		// The newlines stay because man_page splits the footer into lines again. Blank lines were
		// skipped above, so the footer has none.
		append(h.footer, "\n", trim(line));
	}
	return h;
}

std::string man_page(const std::string& command, const HelpText& help, const std::string& version,
                     const std::vector<std::string>& see_also)
{
	std::string page_name = command;
	// "ovrix read" becomes the page name "ovrix-read"; the synopsis below keeps the space, as the
	// user types it.
	std::replace(page_name.begin(), page_name.end(), ' ', '-');
	std::string out;
	out += ".\\\" Made by ovrix_docs from `" + command + " --help`; edit the program's help instead.\n";
	// The date field is left empty, so the page depends on the arguments alone.
	out += ".TH " + upper(page_name) + " 1 \"\" \"ovrix " + version + "\" \"ovrix\"\n";
	// Tools such as whatis and apropos read this "name \- description" form.
	out += ".SH NAME\n" + roff_option(page_name) + " \\- " + roff(help.description) + "\n";
	// The usage line names the subcommand after the program's path.
	std::string usage = help.usage;
	std::string sub = command.find(' ') == std::string::npos ? "" : command.substr(command.find(' ') + 1);
	// For "ovrix read" the usage "read [OPTIONS] file" is cut to "[OPTIONS] file", or the synopsis
	// would show "read" twice. The space in the test keeps a longer word that merely starts with
	// the subcommand's name whole.
	if (!sub.empty() && usage.starts_with(sub + " "))
		usage = usage.substr(sub.size() + 1);
	out += ".SH SYNOPSIS\n.B " + command + "\n" + roff(usage) + "\n";
	out += ".SH DESCRIPTION\n" + roff(help.description) + "\n";
	auto entries = [&](const char* title, const std::vector<HelpEntry>& list, bool options) {
		// An empty list gets no heading.
		if (list.empty())
			return;
		out += std::string(".SH ") + title + "\n";
		for (const HelpEntry& e : list) {
			out += ".TP\n.B " + (options ? roff_option(e.name) : roff(e.name)) + "\n";
			// The text in brackets keeps a line of body under every .TP tag.
			out += roff(e.description.empty() ? "(no description)" : e.description) + "\n";
		}
	};
	entries("ARGUMENTS", help.positionals, false);
	entries("OPTIONS", help.options, true);
	if (!help.subcommands.empty()) {
		out += ".SH COMMANDS\n";
		// .BR sets its arguments in bold and roman by turns: the page's name bold, "(1)" roman.
		for (const HelpEntry& e : help.subcommands)
			out += ".TP\n.BR ovrix\\-" + roff_option(e.name) + " (1)\n" + roff(e.description) + "\n";
	}
	if (!help.footer.empty()) {
		out += ".SH NOTES\n";
		for (const std::string& line : lines_of(help.footer))
			out += roff(line) + "\n";
	}
	if (!see_also.empty()) {
		out += ".SH SEE ALSO\n";
		for (size_t i = 0; i < see_also.size(); ++i)
			out += ".BR " + roff_option(see_also[i]) + " (1)" + (i + 1 < see_also.size() ? "," : "") + "\n";
	}
	return out;
}

CompletionWords completion_words()
{
	CompletionWords w;
	// Sets, so that a name found in several rows is offered once, and in sorted order.
	std::set<std::string> events, params;
	for (unsigned id = 0; id < PPM_EVENT_MAX; ++id) {
		const ppm_event_row& row = g_event_info[id];
		// Rows without a name or named "NA" give no event to offer, but their parameters are still
		// collected below.
		if (row.name[0] && std::string_view(row.name) != "NA")
			events.insert(row.name);
		for (uint32_t i = 0; i < row.nparams; ++i)
			params.insert(row.params[i].name);
	}
	w.events.assign(events.begin(), events.end());
	w.filter_keys = {"event", "category", "tid", "pid"};
	// A parameter that shares its name with one of the four fixed keys, such as "pid", must not be
	// listed twice.
	for (const std::string& p : params)
		if (std::find(w.filter_keys.begin(), w.filter_keys.end(), p) == w.filter_keys.end())
			w.filter_keys.push_back(p);
	for (const code_name& c : category_source_names())
		w.categories.push_back(c.name);
	for (const code_name& c : category_class_names())
		w.categories.push_back(c.name);
	for (const TracepointName& t : probed_tracepoints())
		w.tracepoints.push_back(t.name);
	// dump's calls with events of their own, by the names of the machine it
	// reads (the one this program was built for).
	std::set<std::string> calls;
	const machine m = build_machine();
	// Tries the numbers 0 to 511; a call numbered higher would not be offered. A number counts
	// only if it has a name on this machine and syscalls_named() finds something for that name.
	for (unsigned nr = 0; nr < 512; ++nr)
		if (std::string_view name = syscall_name(m, nr); !name.empty() && !syscalls_named(name, m).empty())
			calls.insert(std::string(name));
	w.syscalls.assign(calls.begin(), calls.end());
	return w;
}

std::string bash_completion(const HelpText& main, const std::vector<std::pair<std::string, HelpText>>& subcommands,
                            const CompletionWords& words)
{
	std::vector<std::string> subs, main_opts;
	for (const auto& [name, help] : subcommands)
		subs.push_back(name);
	for (const HelpEntry& e : main.options)
		for (const std::string& w : e.words())
			main_opts.push_back(w);

	// The script is raw literals with the lists spliced in between. A literal ends at the first
	// closing parenthesis followed by a double quote, so the script's own text must not hold that
	// pair. The words go in unescaped and bash splits them at blanks, so none may contain a blank,
	// a quote or a dollar sign.
	std::string out = R"(# bash completion for ovrix: made by ovrix_docs from the program's --help and its
# schema; edit those instead.

_ovrix_events=")" + joined(words.events) + R"("
_ovrix_filter_keys=")" + joined(words.filter_keys) + R"("
_ovrix_categories=")" + joined(words.categories) + R"("
_ovrix_tracepoints=")" + joined(words.tracepoints) + R"("
_ovrix_syscalls=")" + joined(words.syscalls) + R"("

# COMPREPLY from the words of $2 that start with $1, each with the prefix $3.
_ovrix_offer()
{
	local w
	COMPREPLY=()
	for w in $2; do
		[[ $w == "$1"* ]] && COMPREPLY+=("$3$w")
	done
}

# A filter: NAME, then NAME=VALUE, NAME!=VALUE or NAME~GLOB.
_ovrix_filter()
{
	local cur=$1 key op value
	key=${cur%%[=!~]*}
	if [[ $key == "$cur" ]]; then
		_ovrix_offer "$cur" "$_ovrix_filter_keys"
		local i
		for i in "${!COMPREPLY[@]}"; do COMPREPLY[i]+="="; done
		return
	fi
	op=${cur:${#key}:1}
	[[ $op == "!" ]] && op="!="
	value=${cur:$((${#key} + ${#op}))}
	case $key in
	event) _ovrix_offer "$value" "$_ovrix_events" "$key$op" ;;
	category) _ovrix_offer "$value" "$_ovrix_categories" "$key$op" ;;
	*) COMPREPLY=() ;;
	esac
}

# An item of a comma-separated list $2.
_ovrix_list()
{
	local cur=$1 head=""
	[[ $cur == *,* ]] && head=${cur%,*},
	_ovrix_offer "${cur##*,}" "$2" "$head"
}

_ovrix()
{
	local line cur prev sub="" w
	if [[ -n ${COMP_LINE-} ]]; then
		line=${COMP_LINE:0:${COMP_POINT:-${#COMP_LINE}}}
	else
		line="${COMP_WORDS[*]:0:$((COMP_CWORD + 1))}"
	fi
	cur=${line##*[[:space:]]}
	local before=${line%"$cur"}
	read -ra _ovrix_words <<<"$before"
	prev=${_ovrix_words[${#_ovrix_words[@]}-1]}
	for w in "${_ovrix_words[@]:1}"; do
		case $w in
		)" + [&] {
		// Makes a case pattern such as dump|read. Bash accepts no empty pattern here, so there
		// must be at least one subcommand.
		std::string alts;
		for (const std::string& s : subs)
			append(alts, "|", s);
		return alts;
	}() + R"() sub=$w; break ;;
		esac
	done

	if [[ -z $sub ]]; then
		if [[ $cur == -* ]]; then
			_ovrix_offer "$cur" ")" + joined(main_opts) + R"("
		else
			_ovrix_offer "$cur" ")" + joined(subs) + R"("
		fi
	else
		_ovrix_complete_in "$sub" "$prev" "$cur"
	fi

	# Readline replaces only the text after the last word-break character
	# (= and : among them): hand it the rest of each word.
	local word=$cur wb=${COMP_WORDBREAKS//[[:space:]]/}
	while [[ -n $wb && $word == *["$wb"]* ]]; do word=${word#*["$wb"]}; done
	local cut=$((${#cur} - ${#word})) i
	if ((cut > 0)); then
		for i in "${!COMPREPLY[@]}"; do COMPREPLY[i]=${COMPREPLY[i]:cut}; done
	fi
	if [[ ${#COMPREPLY[@]} -eq 1 && ${COMPREPLY[0]} == *= ]]; then
		compopt -o nospace 2>/dev/null
	fi
	return 0
}

_ovrix_complete_in()
{
	local sub=$1 prev=$2 cur=$3
	case "$sub $prev" in
)";
	// The values of the options that take one.
	for (const auto& [name, help] : subcommands) {
		for (const HelpEntry& e : help.options) {
			// A flag gets no arm: the word after it is completed as if the flag were not there.
			if (!e.takes_value())
				continue;
			// Matched against "$sub $prev", so both are in one quoted word: "dump -w"|"dump
			// --write".
			std::string pattern;
			for (const std::string& w : e.words())
				append(pattern, "|", "\"" + name + " " + w + "\"");
			std::string action;
			std::vector<std::string> choices = choices_of(e);
			// words() is not empty here: the name was trimmed and holds a space, so text stands
			// before it. Choices printed in the help win over the option's spelling, and the
			// spelling over the value's type; an option that fits none offers nothing.
			std::string first = e.words().back();
			if (!choices.empty())
				action = "_ovrix_offer \"$cur\" \"" + joined(choices) + "\"";
			else if (first == "--filter")
				action = "_ovrix_filter \"$cur\"";
			else if (first == "--tracepoints")
				action = "_ovrix_list \"$cur\" \"$_ovrix_tracepoints\"";
			else if (first == "--syscalls")
				action = "_ovrix_list \"$cur\" \"$_ovrix_syscalls\"";
			else if (e.name.find("FILE") != std::string::npos || e.name.find("DIR") != std::string::npos ||
			         e.name.find("PATH") != std::string::npos)
				action = "COMPREPLY=($(compgen -f -- \"$cur\"))";
			else
				action = "COMPREPLY=()";
			// The return keeps a value's completion from running on into the options and
			// positionals below.
			out += "\t" + pattern + ") " + action + "; return ;;\n";
		}
	}
	// Option names are offered only once the word starts with a dash; otherwise the positional's
	// case follows.
	out += "\tesac\n\tif [[ $cur == -* ]]; then\n\t\tcase $sub in\n";
	for (const auto& [name, help] : subcommands) {
		std::vector<std::string> opts;
		for (const HelpEntry& e : help.options)
			for (const std::string& w : e.words())
				opts.push_back(w);
		out += "\t\t" + name + ") _ovrix_offer \"$cur\" \"" + joined(opts) + "\" ;;\n";
	}
	out += "\t\tesac\n\t\treturn\n\tfi\n\tcase $sub in\n";
	for (const auto& [name, help] : subcommands) {
		if (help.positionals.empty())
			continue;
		// Only the first positional decides: COMMAND in its text offers programs, anything else
		// file names. Subcommands without positionals fall to the last arm, which offers nothing.
		std::string kind = help.positionals.front().name;
		if (kind.find("COMMAND") != std::string::npos)
			out += "\t" + name + ") COMPREPLY=($(compgen -c -- \"$cur\")) ;;\n";
		else
			out += "\t" + name + ") COMPREPLY=($(compgen -f -- \"$cur\")) ;;\n";
	}
	out += "\t*) COMPREPLY=() ;;\n\tesac\n}\n\ncomplete -F _ovrix ovrix\n";
	return out;
}

} // namespace ovrix::tools
