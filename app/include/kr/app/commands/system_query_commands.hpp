#pragma once
#include "kr/app/bridge/dispatcher.hpp"
#include "kr/app/commands/command_services.hpp"

namespace kr::app {

// list_running_apps and media_now_playing: read-only queries of the desktop
// that never answer an error (a failed worker gives [] or the empty record).
void register_system_query_commands(CommandTable& table, const CommandServices& services);

}  // namespace kr::app
