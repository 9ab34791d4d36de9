// The command table: every family's rows, and the real services they use.
// A command family adds its register_*_commands call here.
#include "kr/app/commands/accent_commands.hpp"
#include "kr/app/commands/backup_commands.hpp"
#include "kr/app/commands/command_services.hpp"
#include "kr/app/commands/config_commands.hpp"
#include "kr/app/commands/diagnostics_commands.hpp"
#include "kr/app/commands/engine_commands.hpp"
#include "kr/app/commands/library_commands.hpp"
#include "kr/app/commands/lighting_commands.hpp"
#include "kr/app/commands/lockscreen_commands.hpp"
#include "kr/app/commands/online_commands.hpp"
#include "kr/app/commands/package_commands.hpp"
#include "kr/app/commands/registration_commands.hpp"
#include "kr/app/commands/schedule_commands.hpp"
#include "kr/app/commands/studio_commands.hpp"
#include "kr/app/commands/system_query_commands.hpp"
#include "kr/engine/control/ipc_client.hpp"

namespace kr::app {

// Fills the services with the real engine, launcher, opener and monitor calls. Command bodies
// reach these through function members, so a caller of build_command_table can pass different
// ones.
CommandServices default_command_services() {
  CommandServices s;
  // The timeout comes from the caller for each request, since a quick ping and a long operation
  // need different waits.
  s.engine = [](std::string_view method, kr::core::json::Value params, std::chrono::milliseconds timeout) {
    return kr::engine::send_engine_request(method, std::move(params), timeout);
  };
  s.launcher = make_launcher();
  s.opener = make_opener();
  s.monitors = [] { return kr::engine::enumerate_monitors(); };
  return s;
}

// Lets each family add its rows to one table. CommandTable::add throws on a repeated name or a
// missing body, so such a mistake stops the build here and no table is returned. Because names are
// unique, the order of the calls does not change which row a name finds; it only sets the order of
// names().
CommandTable build_command_table(const CommandServices& services) {
  CommandTable table;
  register_engine_commands(table, services);
  register_config_commands(table, services);
  register_package_commands(table, services);
  register_library_commands(table, services);
  register_online_commands(table, services);
  register_diagnostics_commands(table, services);
  register_registration_commands(table, services);
  register_backup_commands(table, services);
  register_studio_commands(table, services);
  register_schedule_commands(table, services);
  register_lockscreen_commands(table, services);
  register_system_query_commands(table, services);
  register_accent_commands(table, services);
  register_lighting_commands(table, services);
  return table;
}

}  // namespace kr::app
