#pragma once
// The application configuration: built once at start, handed to the shell, never changed.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "config/embedded.h"
#include "config/permissions.h"
#include "shell/shell.h"

namespace tallowick {

struct SemVer {
    std::uint64_t major = 0, minor = 0, patch = 0;
    std::string pre_release, build;
    std::string text() const;
};

struct Identity {
    std::string product_name;
    SemVer version;
    std::string identifier;
    std::string description;
    std::vector<std::string> authors;
};

// Settings of a declared window that the shell contract's options do not carry.
struct WindowTraits {
    std::string label;
    bool shadow = true;
    bool maximizable = true;
    bool minimizable = true;
    bool closable = true;
    bool skip_taskbar = false;
    bool zoom_hotkeys = false;
    bool drag_drop = true;
};

struct SecuritySettings {
    std::optional<std::string> csp;  // none: no policy added to the page's responses
    std::optional<std::string> dev_csp;
    bool freeze_prototype = false;
    bool global_script_interface = false;
    bool asset_protocol = false;
};

struct AppConfig {
    Identity identity;
    std::vector<shell::WindowOptions> windows;  // created by the shell when its loop is ready
    std::vector<WindowTraits> window_traits;    // same order as windows
    SecuritySettings security;
    config::PermissionTable permissions;
    config::UrlScope opener_scope;
    std::span<const config::PageFile> page_files;
    std::vector<std::string> script_digests;
    shell::RgbaImage default_icon;
};

// The whole configuration from the embedded constants.
AppConfig make_app_context();
// The identity's identifier ("com.orvel.tallowick"), read without building the configuration.
std::string app_identifier();
// The configuration thread's body.
AppConfig build_context();
// Runs build_context on a thread with an 8 MiB stack and waits for it. Fatal
// "unable to create thread with 8MiB stack: ..." when the thread cannot start, and
// "error while creating the application configuration: ..." when building fails.
AppConfig create_app_config();
// What `run` calls: create_app_config().
inline AppConfig build_app_config() { return create_app_config(); }

inline constexpr std::size_t kConfigThreadStack = 8 * 1024 * 1024;

}  // namespace tallowick
