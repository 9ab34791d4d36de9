#pragma once
#include <string_view>

#include "kr/app/commands/command_services.hpp"

namespace kr::app {

// The app event the page hears while an installer downloads, with the
// payload {"bytesDone":n,"bytesTotal":n} (bytesTotal 0 when the server did
// not say): once at the start, every MiB and at the end.
inline constexpr std::string_view update_progress_event = "kr://update-progress";

// The account, feedback, catalog, telemetry, update and LAN share rows of the
// online services.
void register_online_commands(CommandTable& table, const CommandServices& services);

}  // namespace kr::app
