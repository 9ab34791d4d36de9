#pragma once

namespace kr::app {

// The process entry: picks the role from the command line and runs it.
// Returns the process exit code.
int choose_role(int argc, char** argv);

}  // namespace kr::app
