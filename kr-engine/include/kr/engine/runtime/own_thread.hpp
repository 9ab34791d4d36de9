#pragma once
#include <functional>

namespace kr::engine {

// Runs `task` at once on a thread of its own, as a detached std::thread
// would, but on a thread that finished an earlier task and waits idle when
// there is one: starting a thread costs more than a control-channel round
// trip. Tasks never wait for each other; idle threads end after 10 s.
// False when no thread could be started (the task is dropped unrun).
// `task` must not throw.
bool run_on_own_thread(std::move_only_function<void()> task);

}  // namespace kr::engine
