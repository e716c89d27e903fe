/*
 * Tests config_dir, and the stores built on it, under a temporary home. The fixture makes fatal
 * throw FatalError during each test. That lets fatal_text catch the error, so the tests compare
 * exact messages, including those raised through the settings and app state loaders and savers.
 */
#include "settings/config_dir.h"

#include <gtest/gtest.h>

#include <fstream>

#include "common/fatal.h"
#include "platform/test_home.h"
#include "settings/app_state.h"
#include "settings/user_settings.h"

namespace tallowick {
namespace {

namespace fs = std::filesystem;

class ConfigDir : public ::testing::Test {
protected:
    // TearDown switches fatal back, so the throwing mode lasts only for this fixture's tests.
    void SetUp() override { set_fatal_throws(true); }
    void TearDown() override { set_fatal_throws(false); }

    // The fatal text of f(), or "" when it does not end the program.
    template <class F>
    static std::string fatal_text(F f) {
        try {
            f();
        } catch (const FatalError& e) {
            return e.text;
        }
        return "";
    }

    platform::ScopedTempHome home;
};

TEST_F(ConfigDir, CreatedWithItsParents) {
    ASSERT_FALSE(fs::exists(home.path() / ".config"));
    EXPECT_EQ(config_dir(), home.config_dir());
    EXPECT_TRUE(fs::is_directory(home.config_dir()));
    EXPECT_EQ(config_dir(), home.config_dir());  // an existing folder is fine
}

TEST_F(ConfigDir, FollowsXdgConfigHome) {
    ::setenv("XDG_CONFIG_HOME", (home.path() / "elsewhere").c_str(), 1);
    EXPECT_EQ(config_dir(), home.path() / "elsewhere" / "tallowick");
    EXPECT_EQ(settings_file_path(), home.path() / "elsewhere" / "tallowick" / "settings.json");
}

TEST_F(ConfigDir, FatalWhenTheFoldersAreUnknown) {
    ::unsetenv("HOME");
    // Unary plus turns each captureless lambda into a plain function pointer, so all five share
    // one type and fit in one initializer list.
    for (const auto& f : {+[] { (void)config_dir(); }, +[] { (void)load_app_state(); },
                          +[] { (void)save_app_state(AppState{}); }, +[] { (void)load_settings(); },
                          +[] { (void)save_settings(UserSettings{}); }}) {
        // With HOME unset, each of the five calls fails with the same message from looking up the
        // project folders.
        EXPECT_EQ(fatal_text(f), "Failed to get project directories");
    }
}

TEST_F(ConfigDir, FatalWhenTheFolderCannotBeCreated) {
    fs::create_directories(home.path() / ".config");
    // A plain file where the folder belongs makes create_directories fail with Not a directory.
    std::ofstream(home.config_dir()) << "a file where the folder belongs";
    EXPECT_EQ(fatal_text([] { (void)config_dir(); }), "Failed to create config directory: Not a directory");
    EXPECT_EQ(fatal_text([] { (void)load_app_state(); }), "Failed to create config directory: Not a directory");
    EXPECT_EQ(fatal_text([] { (void)load_settings(); }), "Failed to create config directory: Not a directory");
}

}  // namespace
}  // namespace tallowick
