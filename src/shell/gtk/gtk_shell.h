#pragma once
// The shell contract on GTK 3 + WebKitGTK 4.1: the real program's desktop.
#include <memory>

#include "shell/shell.h"

namespace tallowick::shell::gtk {

class GtkShell final : public Shell {
public:
    GtkShell();
    ~GtkShell() override;

    void set_command_handler(CommandHandler handler) override;
    void set_window_event_handler(WindowEventHandler handler) override;
    void set_setup(SetupHook setup) override;
    int run(const AppConfig& config) override;
    void exit(int code) override;
    bool exited() const override;
    void post(std::function<void()> work) override;
    bool run_on_loop(std::function<void()> work) override;
    Result<WindowPtr> build_window(WindowOptions options) override;
    WindowPtr get_window(const std::string& label) override;
    Result<std::vector<Monitor>> monitors() override;
    void emit(const std::string& event, const Json& payload) override;
    std::uint64_t listen(const std::string& event, EventListener listener) override;
    Status build_tray(TrayOptions options) override;

    struct Core;

private:
    std::shared_ptr<Core> core_;
};

}  // namespace tallowick::shell::gtk
