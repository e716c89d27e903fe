/*
 * Tests how the project folders follow HOME, XDG_CONFIG_HOME and XDG_DATA_HOME, and that
 * project_dirs_or_die reports a fatal error when neither gives a path. EnvGuard saves each
 * variable when constructed, lets a test set or unset it, and puts it back on destruction. The
 * fatal test switches fatal errors to exceptions so the failure can be caught and its text
 * checked.
 */
#include "platform/dirs.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "common/fatal.h"

namespace tallowick::platform {
namespace {

// name_ is kept as a raw pointer, so the name must outlive the guard; string literals do here.
class EnvGuard {
public:
    explicit EnvGuard(const char* name) : name_(name) {
        if (const char* v = std::getenv(name)) old_ = v;
    }
    ~EnvGuard() {
        if (old_) ::setenv(name_, old_->c_str(), 1);
        else ::unsetenv(name_);
    }
    // nullptr unsets the variable, which differs from setting it to "".
    void set(const char* v) {
        if (v) ::setenv(name_, v, 1);
        else ::unsetenv(name_);
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

// Empty and relative values count as unset. Without an absolute HOME, both XDG variables must be
// absolute for any result.
TEST(ProjectDirs, XdgRules) {
    struct Case {
        const char* home;
        const char* config;
        const char* data;
        std::optional<std::pair<std::string, std::string>> want;
    } cases[] = {
        {"/home/u", nullptr, nullptr, {{"/home/u/.config/tallowick", "/home/u/.local/share/tallowick"}}},
        {"/home/u", "/cfg", "/dat", {{"/cfg/tallowick", "/dat/tallowick"}}},
        {"/home/u", "", "", {{"/home/u/.config/tallowick", "/home/u/.local/share/tallowick"}}},
        // Relative XDG values are ignored.
        {"/home/u", "cfg", "rel/data", {{"/home/u/.config/tallowick", "/home/u/.local/share/tallowick"}}},
        {nullptr, nullptr, nullptr, std::nullopt},
        {"", nullptr, nullptr, std::nullopt},
        {"relative/home", nullptr, nullptr, std::nullopt},
        {"relative/home", "cfg", "dat", std::nullopt},
        // Without a home both XDG variables are needed.
        {nullptr, "/cfg", "/dat", {{"/cfg/tallowick", "/dat/tallowick"}}},
        {nullptr, "/cfg", nullptr, std::nullopt},
        {"rel", nullptr, "/dat", std::nullopt},
    };
    // The guards live across the whole loop, so every case overwrites all three variables and the
    // originals return only once the test ends.
    EnvGuard home("HOME"), config("XDG_CONFIG_HOME"), data("XDG_DATA_HOME");
    for (const auto& c : cases) {
        home.set(c.home);
        config.set(c.config);
        data.set(c.data);
        auto got = project_dirs();
        SCOPED_TRACE(std::string("HOME=") + (c.home ? c.home : "<unset>") + " CONFIG=" +
                     (c.config ? c.config : "<unset>") + " DATA=" + (c.data ? c.data : "<unset>"));
        // Stops at the first case whose presence differs, before dereferencing an absent want.
        ASSERT_EQ(got.has_value(), c.want.has_value());
        if (got) {
            EXPECT_EQ(got->config_dir.string(), c.want->first);
            EXPECT_EQ(got->data_dir.string(), c.want->second);
        }
    }
}

TEST(ProjectDirs, OrDieIsFatalWithoutHome) {
    EnvGuard home("HOME"), config("XDG_CONFIG_HOME"), data("XDG_DATA_HOME");
    home.set(nullptr);
    config.set(nullptr);
    data.set(nullptr);
    // Makes fatal throw FatalError instead of ending the process. It is switched back after the
    // catch.
    set_fatal_throws(true);
    try {
        (void)project_dirs_or_die();
        ADD_FAILURE() << "expected a fatal error";
    } catch (const FatalError& e) {
        EXPECT_EQ(e.text, "Failed to get project directories");
    }
    set_fatal_throws(false);
}

}  // namespace
}  // namespace tallowick::platform
