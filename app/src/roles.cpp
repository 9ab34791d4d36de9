#include "kr/app/roles.hpp"

#include <cstdio>

namespace kr::app {

int choose_role(int, char**) {
  std::fputs("Korvendal: the UI role is not built yet\n", stderr);
  return 2;
}

}  // namespace kr::app
