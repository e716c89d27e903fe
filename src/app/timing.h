#pragma once
// Every duration of the core's flows in one record. run() registers it in the shell's state
// registry; tests register shorter ones. Without a registered record the defaults hold.
#include <chrono>

#include "shell/shell.h"

namespace tallowick {

struct Timing {
    using Duration = std::chrono::steady_clock::duration;
    Duration scheduler_period = std::chrono::seconds(30);
    Duration startup_wait = std::chrono::seconds(5);
    Duration delayed_show = std::chrono::seconds(4);
    Duration respawn_delay = std::chrono::milliseconds(500);
    Duration problem_scripts_first = std::chrono::seconds(1);
    Duration problem_scripts_period = std::chrono::seconds(3);
    Duration signin_script_first = std::chrono::seconds(2);
    Duration signin_script_period = std::chrono::seconds(3);
    Duration focus_period = std::chrono::seconds(1);
};

// The registered Timing, or the defaults.
Timing timing_of(const shell::Shell& app);

}  // namespace tallowick
