#pragma once
#include <string_view>

namespace kr::core {

// The program's version, as shown in crash reports, status replies and the UI.
inline constexpr std::string_view program_version = "1.1.13";
// Korvendal is the Windows program; this build runs it on a stand-in platform
// and reports itself as that program (crash reports, app_info).
inline constexpr std::string_view program_os = "windows";
inline constexpr std::string_view program_arch = "x86_64";

}  // namespace kr::core
