#pragma once
// Reading what a page script reported through the UI probe: one line
// "REPORT {json}" per report on the probe's standard output.
#include <string>

namespace kr::app::testing {

inline bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The report line of `kind`; empty when there is none yet.
inline std::string report_of(const std::string& out, const std::string& kind) {
  const auto at = out.find("\"kind\":\"" + kind + "\"");
  if (at == std::string::npos) return {};
  const auto start = out.rfind('\n', at);
  const auto end = out.find('\n', at);
  return out.substr(start == std::string::npos ? 0 : start + 1, end == std::string::npos ? end : end - start - 1);
}

}  // namespace kr::app::testing
