/*
 * Returns a copy of the shell's registered Timing, or a default one when none is registered.
 */
#include "app/timing.h"

namespace tallowick {

Timing timing_of(const shell::Shell& app) {
    if (auto t = app.try_state<Timing>()) return *t;
    return Timing{};
}

}  // namespace tallowick
