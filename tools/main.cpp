// ovrix: the project's one program, with a subcommand per job.
#include "tools/commands.h"

int main(int argc, char** argv)
{
	CLI::App app{"ovrix: system call and scheduler event capture"};
	app.require_subcommand(1);
	int status = 0;
#if OVRIX_WITH_SIM
	ovrix::tools::add_demo_command(app, status);
	ovrix::tools::add_schema_command(app, status);
#endif
	ovrix::tools::add_dump_command(app, status);
	ovrix::tools::add_vm_command(app, status);
	ovrix::tools::add_read_command(app, status);
	CLI11_PARSE(app, argc, argv);
	return status;
}
