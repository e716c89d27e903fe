#pragma once
// The project's per-user folders ("com", "orvel", "tallowick"): configuration in
// $XDG_CONFIG_HOME/tallowick (default ~/.config/tallowick), data in $XDG_DATA_HOME/tallowick
// (default ~/.local/share/tallowick). Worked out afresh at every call.
#include <filesystem>
#include <optional>

namespace tallowick::platform {

struct ProjectDirs {
    std::filesystem::path config_dir;
    std::filesystem::path data_dir;
};

// The XDG base folders: the variable when it holds an absolute path, else the default under an
// absolute HOME; none when neither is usable.
std::optional<std::filesystem::path> xdg_config_home();
std::optional<std::filesystem::path> xdg_data_home();

// None when the folders cannot be determined (no absolute HOME and no absolute XDG variable).
std::optional<ProjectDirs> project_dirs();

// project_dirs(), or the fatal "Failed to get project directories".
ProjectDirs project_dirs_or_die();

}  // namespace tallowick::platform
