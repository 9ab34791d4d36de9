/*
 * Accepts a URL only when it starts with one of four listed prefixes, in any letter case, and has
 * at least one more character after it.
 */
#include "kr/app/platform/opener.hpp"

#include <array>
#include <cctype>

namespace kr::app {

bool is_openable_url(std::string_view url) {
  static constexpr std::array<std::string_view, 4> prefixes{"http://", "https://", "mailto:", "tel:"};
  for (std::string_view p : prefixes) {
    if (url.size() < p.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < p.size() && same; ++i) {
      // The cast matters for bytes above 127: a negative char passed to tolower is undefined
      // behaviour.
      same = std::tolower(static_cast<unsigned char>(url[i])) == p[i];
    }
    if (same && url.size() > p.size()) return true;
  }
  return false;
}

}  // namespace kr::app
