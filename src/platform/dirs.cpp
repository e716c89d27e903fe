#include "platform/dirs.h"

#include <cstdlib>

#include "common/fatal.h"

namespace tallowick::platform {
namespace {

// XDG: a variable that is unset, empty or relative is ignored.
std::optional<std::filesystem::path> absolute_env(const char* name) {
    const char* v = std::getenv(name);
    if (!v || !*v) return std::nullopt;
    std::filesystem::path p(v);
    if (!p.is_absolute()) return std::nullopt;
    return p;
}

std::optional<std::filesystem::path> xdg_base(const char* var, const std::optional<std::filesystem::path>& home,
                                              const char* fallback) {
    if (auto p = absolute_env(var)) return p;
    if (home) return *home / fallback;
    return std::nullopt;
}

}  // namespace

std::optional<std::filesystem::path> xdg_config_home() {
    return xdg_base("XDG_CONFIG_HOME", absolute_env("HOME"), ".config");
}

std::optional<std::filesystem::path> xdg_data_home() {
    return xdg_base("XDG_DATA_HOME", absolute_env("HOME"), ".local/share");
}

std::optional<ProjectDirs> project_dirs() {
    auto config = xdg_config_home();
    auto data = xdg_data_home();
    // Both folders are needed; one usable XDG variable alone does not give the other.
    if (!config || !data) return std::nullopt;
    return ProjectDirs{*config / "tallowick", *data / "tallowick"};
}

ProjectDirs project_dirs_or_die() {
    auto dirs = project_dirs();
    if (!dirs) fatal("Failed to get project directories");
    return *dirs;
}

}  // namespace tallowick::platform
