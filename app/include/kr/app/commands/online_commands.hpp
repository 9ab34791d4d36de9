#pragma once
#include "kr/app/commands/command_services.hpp"

namespace kr::app {

// The account, feedback, catalog and telemetry rows of the online services.
void register_online_commands(CommandTable& table, const CommandServices& services);

}  // namespace kr::app
