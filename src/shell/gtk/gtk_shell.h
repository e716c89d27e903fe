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

    struct Core;

private:
    explicit GtkShell(std::shared_ptr<Core> core);
    std::shared_ptr<Core> core_;
};

}  // namespace tallowick::shell::gtk
