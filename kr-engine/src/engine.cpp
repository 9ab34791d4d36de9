/*
 * Holds the engine's entry function, which starts nothing and returns a failure.
 */
#include "kr/engine/engine.hpp"

namespace kr::engine {

kr::core::Result<void> run_engine() {
  return kr::core::fail("the engine role is not built yet");
}

}  // namespace kr::engine
