#include "platform/folder_lock.h"

#include <gtest/gtest.h>

#include "platform/test_home.h"

namespace tallowick::platform {
namespace {

TEST(FolderLock, OneHolderAtATime) {
    ScopedTempHome home;
    using O = FolderLock::Outcome;
    {
        const auto first = FolderLock::take();
        EXPECT_EQ(first.outcome(), O::Held);
        EXPECT_TRUE(std::filesystem::exists(home.config_dir() / "tallowick.lock"));
        EXPECT_EQ(FolderLock::take().outcome(), O::HeldByOther);
    }
    EXPECT_EQ(FolderLock::take().outcome(), O::Held) << "free again once the holder is gone";
}

TEST(FolderLock, ALockFileThatCannotBeOpenedSaysWhy) {
    ScopedTempHome home;
    // Root opens any file, so a folder in the file's place stands for one it may not open.
    std::filesystem::create_directories(home.config_dir() / "tallowick.lock");
    const auto lock = FolderLock::take();
    EXPECT_EQ(lock.outcome(), FolderLock::Outcome::Unavailable);
    EXPECT_EQ(lock.cause(), (home.config_dir() / "tallowick.lock").string() + ": Is a directory");
}

}  // namespace
}  // namespace tallowick::platform
