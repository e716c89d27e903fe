/*
 * Gives a test a fresh temporary HOME. The constructor saves HOME, XDG_CONFIG_HOME and
 * XDG_DATA_HOME, creates a unique directory with mkdtemp, points HOME at it and unsets both XDG
 * variables. The destructor restores each saved variable, unsetting any that was absent, and
 * deletes the directory. config_dir and data_dir give the per-user folder paths under that HOME.
 */
#pragma once
// Test helper: a fresh temporary HOME for the scope, with XDG_CONFIG_HOME and XDG_DATA_HOME
// unset, so per-user folders land inside it; the old environment comes back afterwards.
#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

namespace tallowick::platform {

class ScopedTempHome {
public:
    ScopedTempHome() {
        for (auto& v : saved_) {
            if (const char* old = std::getenv(v.name)) v.value = old;
        }
        std::string templ = (std::filesystem::temp_directory_path() / "tw-home-XXXXXX").string();
        // mkdtemp replaces the XXXXXX in place, so templ then names the created directory; on
        // failure the constructor throws before the environment is changed.
        if (!::mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
        home_ = templ;
        ::setenv("HOME", home_.c_str(), 1);
        ::unsetenv("XDG_CONFIG_HOME");
        ::unsetenv("XDG_DATA_HOME");
    }
    ~ScopedTempHome() {
        for (const auto& v : saved_) {
            if (v.value) ::setenv(v.name, v.value->c_str(), 1);
            else ::unsetenv(v.name);
        }
        std::error_code ec;
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::filesystem::remove_all(home_, ec);
    }
    ScopedTempHome(const ScopedTempHome&) = delete;
    ScopedTempHome& operator=(const ScopedTempHome&) = delete;

    const std::filesystem::path& path() const { return home_; }
    std::filesystem::path config_dir() const { return home_ / ".config" / "tallowick"; }
    std::filesystem::path data_dir() const { return home_ / ".local" / "share" / "tallowick"; }

private:
    struct Saved {
        const char* name;
        std::optional<std::string> value;
    };
    // An empty optional marks a variable that was unset before the scope began.
    Saved saved_[3] = {{"HOME", {}}, {"XDG_CONFIG_HOME", {}}, {"XDG_DATA_HOME", {}}};
    std::filesystem::path home_;
};

}  // namespace tallowick::platform
