#pragma once
// How many of the core's own threads are running: the window watchers, and the one-shot or
// endless tasks (scheduler loop, start-up check, trigger, delayed show, respawn). Lets tests
// see that a thread ended when it should and that none runs on after a shell is gone.
#include <cstddef>
#include <functional>

namespace tallowick {

enum class CoreThread { Watcher, Task };

std::size_t live_threads(CoreThread kind);

// runtime::spawn, counting the thread as `kind` from now until its body has returned.
void spawn_counted(CoreThread kind, std::function<void()> body);

}  // namespace tallowick
