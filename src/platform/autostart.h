#pragma once
// Launch at login. The core sees only LaunchAtLogin, so tests can give it a fake; the program
// uses XdgAutostart, an entry in the user's XDG autostart folder.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"

namespace tallowick::platform {

class LaunchAtLogin {
public:
    virtual ~LaunchAtLogin() = default;
    // Yes, no, or an error text when that cannot be told.
    virtual Result<bool> is_enabled() = 0;
    virtual Status enable() = 0;
};

// $XDG_CONFIG_HOME/autostart/tallowick.desktop (default ~/.config/autostart). Enabled means the
// entry exists, its Exec= starts this executable and it is not Hidden=true.
class XdgAutostart final : public LaunchAtLogin {
public:
    // `executable` defaults to the running one (/proc/self/exe).
    explicit XdgAutostart(std::vector<std::string> args,
                          std::optional<std::filesystem::path> executable = std::nullopt);

    Result<bool> is_enabled() override;
    Status enable() override;

    // The entry's path; none without an absolute XDG_CONFIG_HOME or HOME.
    static std::optional<std::filesystem::path> entry_path();

private:
    Result<std::filesystem::path> executable() const;

    std::vector<std::string> args_;
    std::optional<std::filesystem::path> executable_;
};

// The absolute path of the running executable.
Result<std::filesystem::path> current_executable();

// Desktop Entry "Exec" quoting and unquoting (after the string escapes of the file format).
std::string desktop_exec_line(const std::vector<std::string>& argv);
std::optional<std::vector<std::string>> parse_desktop_exec(std::string_view value);

}  // namespace tallowick::platform
