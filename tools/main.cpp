// ovrix: the project's one program, with a subcommand per job.
#include "tools/cli.h"

int main(int argc, char** argv) { return ovrix::tools::run_cli(argc, argv); }
