/*
 * Builds the command tree, runs it, and rewords the parser's errors for the user. run_cli looks at
 * the first word itself before parsing, since a wrong one gets a better message that way; what
 * fails later arrives as an exception and goes through usage_error. That finds the subcommand the
 * parse had reached, so that the path, the suggestions and the exit status all fit it. The names
 * suggested are read from the live CLI11 objects and so follow the commands this build has.
 */
#include "tools/cli.h"

#include <iostream>
#include <sstream>
#include <vector>

#include "consumer/nearest_name.h"
#include "ovrix/consumer.h"
#include "ovrix/ovrix.h"
#include "tools/commands.h"
#include "tools/vm.h"

namespace ovrix::tools {

namespace {

// The subcommand the parse reached: the deepest one parsed so far.
const CLI::App* reached(const CLI::App& app)
{
	const CLI::App* at = &app;
	for (;;) {
		// The filter accepts everything, so this lists subcommands whether parsed or not, and the
		// loop below picks out the parsed one. If several siblings were parsed, the last listed
		// wins.
		std::vector<const CLI::App*> parsed = at->get_subcommands([](const CLI::App*) { return true; });
		const CLI::App* next = nullptr;
		for (const CLI::App* sub : parsed)
			if (sub->parsed())
				next = sub;
		if (!next)
			return at;
		at = next;
	}
}

// "ovrix", "ovrix dump", "ovrix schema event".
std::string path_of(const CLI::App* app)
{
	std::string path;
	// Walks from the leaf to the root, putting each name in front: " event", " schema event",
	// "ovrix schema event". The root is the one app without a parent and gets its name here, as it
	// was built with a description only.
	for (const CLI::App* a = app; a; a = a->get_parent())
		path = a->get_parent() ? " " + a->get_name() + path : "ovrix" + path;
	return path;
}

std::vector<std::string> subcommand_names(const CLI::App* app)
{
	std::vector<std::string> names;
	for (const CLI::App* sub : app->get_subcommands([](const CLI::App*) { return true; }))
		names.push_back(sub->get_name());
	return names;
}

std::vector<std::string> option_names(const CLI::App* app)
{
	std::vector<std::string> names;
	for (const CLI::Option* o : app->get_options()) {
		for (const std::string& l : o->get_lnames())
			names.push_back("--" + l);
		for (const std::string& s : o->get_snames())
			names.push_back("-" + s);
	}
	return names;
}

std::string joined(const std::vector<std::string>& names)
{
	std::string out;
	// Three names give "a, b or c", two give "a or b", and one stands alone.
	for (size_t i = 0; i < names.size(); ++i)
		out += (i == 0 ? "" : i + 1 == names.size() ? " or " : ", ") + names[i];
	return out;
}

// What each argument CLI11 did not expect is, in words.
std::string unexpected_text(const CLI::App* at, const std::string& what)
{
	// "The following argument(s) was (were) not expected: A B"
	size_t colon = what.find(": ");
	std::istringstream words(colon == std::string::npos ? what : what.substr(colon + 2));
	// CLI11 lists them last first, and with the "--" that ends the options.
	std::vector<std::string> args;
	// Inserting at the front turns the list back into the order the user typed.
	for (std::string w; words >> w;)
		if (w != "--")
			args.insert(args.begin(), w);
	std::string out;
	for (const std::string& arg : args) {
		if (!out.empty())
			out += "; ";
		// A lone "-" is not taken for an option. Of "--cuont=5" only "--cuont" is looked up, since
		// the known names carry no value.
		if (arg.size() > 1 && arg[0] == '-') {
			std::string name = arg.substr(0, arg.find('='));
			out += "unknown option '" + name + "'" + did_you_mean(nearest_name(name, option_names(at)));
		} else if (!at->get_subcommands([](const CLI::App*) { return true; }).empty()) {
			out += "unknown subcommand '" + arg + "'" + did_you_mean(nearest_name(arg, subcommand_names(at)));
		} else {
			out += "unexpected argument '" + arg + "'";
		}
	}
	// With no words left to explain, the parser's own message is better than an empty one.
	return out.empty() ? what : out;
}

// "Could not convert: --count = x" as "--count: 'x' is not a number (N)".
std::string conversion_text(const CLI::App* at, const std::string& what)
{
	constexpr std::string_view kPrefix = "Could not convert: ";
	size_t eq = what.find(" = ");
	// Text of another shape is passed through unchanged, so a differently worded message from
	// CLI11 is still shown. The first " = " is the split, so the value may contain another.
	if (what.rfind(kPrefix, 0) != 0 || eq == std::string::npos)
		return what;
	std::string name = what.substr(kPrefix.size(), eq - kPrefix.size());
	std::string value = what.substr(eq + 3);
	// This wording stays when the option is not found by name or has no type name.
	std::string kind = "a value it takes";
	if (const CLI::Option* o = at->get_option_no_throw(name); o && !o->get_type_name().empty())
		kind = "a " + o->get_type_name();
	return name + ": '" + value + "' is not " + kind;
}

// "--filter: 1 required EXPR missing" as "--filter needs a value (EXPR)".
std::string mismatch_text(const std::string& what)
{
	size_t colon = what.find(": ");
	size_t required = what.find(" required ");
	if (colon == std::string::npos || required == std::string::npos || !what.ends_with(" missing"))
		return what;
	// 10 is the length of " required " and 8 that of " missing". In "--filter: 1 required EXPR
	// missing", 33 characters long, " required " starts at 11, so the type starts at 21 and is 33
	// - 8 - 11 - 10 = 4 long: "EXPR".
	std::string type = what.substr(required + 10, what.size() - 8 - required - 10);
	return what.substr(0, colon) + " needs a value (" + type + ")";
}

int usage_error(const CLI::App& app, const CLI::ParseError& e)
{
	const CLI::App* at = reached(app);
	std::string what = e.what();
	std::string message;
	if (dynamic_cast<const CLI::ExtrasError*>(&e))
		message = unexpected_text(at, what);
	else if (dynamic_cast<const CLI::ConversionError*>(&e))
		message = conversion_text(at, what);
	else if (dynamic_cast<const CLI::ArgumentMismatch*>(&e))
		message = mismatch_text(what);
	else if (at == &app && what.find("subcommand is required") != std::string::npos)
		message = "a subcommand is required: " + joined(subcommand_names(at));
	else
		message = what;
	std::cerr << path_of(at) << ": " << message << "\nRun '" << path_of(at) << " --help' for what it takes.\n";
	// Only an error in `vm` itself gets its special status. A misspelt "vm" is caught in run_cli
	// before the parse and returns kUsageError.
	return at->get_name() == "vm" ? kVmFailure : kUsageError;
}

} // namespace

std::string version_text()
{
	return std::string("ovrix ") + OVRIX_CONSUMER_VERSION_TEXT + " (schema " + OVRIX_SCHEMA_VERSION_TEXT + ", api " +
	       OVRIX_API_VERSION_TEXT + ", driver " + OVRIX_DRIVER_VERSION + ")";
}

int run_cli(int argc, const char* const* argv)
{
	CLI::App app{"ovrix: system call and scheduler event capture"};
	app.require_subcommand(1);
	app.set_version_flag("--version", version_text(), "Print the program's version and the schema's, and exit");
	// The subcommands hold a reference to this and store their result during app.parse, so it has
	// to outlive the parse.
	int status = 0;
#if OVRIX_WITH_SIM
	add_demo_command(app, status);
	add_schema_command(app, status);
#endif
	add_dump_command(app, status);
	add_vm_command(app, status);
	add_read_command(app, status);
	// The first word must be a subcommand or one of the program's own
	// options (CLI11 would only say that a subcommand is required).
	if (argc > 1 && argv[1][0] == '-') {
		// Cutting at '=' lets an option given with its value match its bare name.
		std::string name = std::string(argv[1]).substr(0, std::string(argv[1]).find('='));
		std::vector<std::string> names = option_names(&app);
		bool known = false;
		for (const std::string& n : names)
			known |= n == name;
		if (!known) {
			std::cerr << "ovrix: unknown option '" << name << "'" << did_you_mean(nearest_name(name, names))
				  << "; a subcommand comes first (ovrix dump --json)\nRun 'ovrix --help' for what it takes.\n";
			return kUsageError;
		}
	} else if (argc > 1) {
		std::vector<std::string> names = subcommand_names(&app);
		bool known = false;
		for (const std::string& n : names)
			known |= n == argv[1];
		if (!known) {
			std::cerr << "ovrix: unknown subcommand '" << argv[1] << "'" << did_you_mean(nearest_name(argv[1], names))
				  << "; the subcommands are " << joined(names) << "\nRun 'ovrix --help' for what each does.\n";
			return kUsageError;
		}
	}
	try {
		// The help and version exceptions derive from ParseError, so their handlers must come
		// before it; otherwise asking for help would be reported as a usage error. app.exit prints
		// the text and returns the status.
		app.parse(argc, argv);
	} catch (const CLI::CallForHelp& e) {
		return app.exit(e);
	} catch (const CLI::CallForAllHelp& e) {
		return app.exit(e);
	} catch (const CLI::CallForVersion& e) {
		return app.exit(e);
	} catch (const CLI::ParseError& e) {
		return usage_error(app, e);
	}
	return status;
}

} // namespace ovrix::tools
