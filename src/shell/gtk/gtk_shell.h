#pragma once
// The shell contract on GTK 3 + WebKitGTK 4.1: the real program's desktop. The loop semantics
// are the loop core's (shell/loop_core.h); posted work drains through the GLib main loop.
#include <memory>

#include "shell/loop_core.h"

namespace tallowick::shell::gtk {

class GtkShell final : public LoopShell {
public:
    GtkShell();

    int run(const AppConfig& config) override;
    Result<std::vector<Monitor>> monitors() override;
    Status build_tray(TrayOptions options) override;
    std::optional<std::chrono::milliseconds> ctrl_alt_shift_held_for() override;

    // One running program per user: registers `app_id` on the session bus. When another start
    // holds it already, asks that one to show its main window (unless `minimized`) and answers
    // true: this start is to end. False for the first start, and without a session bus.
    bool hand_over_to_running(const std::string& app_id, bool minimized);

    struct Core;

private:
    explicit GtkShell(std::shared_ptr<Core> core);
    std::shared_ptr<Core> core_;
};

}  // namespace tallowick::shell::gtk
