#include "platform/fs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace tallowick::platform {
namespace {

namespace fs = std::filesystem;

class FsTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("tw-fs-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override {
        set_write_failure_hook(nullptr);
        set_remove_failure_hook(nullptr);
        fs::remove_all(dir_);
    }
    static void put(const fs::path& p, const std::string& bytes) {
        std::ofstream(p, std::ios::binary) << bytes;
    }
    fs::path dir_;
};

TEST(Utf8, Table) {
    struct Case {
        std::string bytes;
        bool valid;
    } cases[] = {
        {"", true},
        {"plain ascii", true},
        {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", true},  // 2, 3 and 4 byte forms
        {"\xF4\x8F\xBF\xBF", true},                           // U+10FFFF
        {std::string("a\0b", 3), true},
        {"\xC3", false},              // cut short
        {"\xC0\xAF", false},          // overlong
        {"\xE0\x80\xAF", false},      // overlong
        {"\xED\xA0\x80", false},      // surrogate
        {"\xF4\x90\x80\x80", false},  // above U+10FFFF
        {"\xFF", false},
        {"\x80", false},              // lone continuation
        {"\xE2\x82", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << testing::PrintToString(c.bytes);
}

TEST_F(FsTest, ReadsBackWhatWasWritten) {
    const fs::path p = dir_ / "state.json";
    ASSERT_TRUE(write_file_atomic(p, "first"));
    ASSERT_TRUE(write_file_atomic(p, "{\n  \"x\": \"\xC3\xA9\"\n}"));
    auto got = read_text_file(p);
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(*got, "{\n  \"x\": \"\xC3\xA9\"\n}");
    // No temporary file is left beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

TEST_F(FsTest, ReadErrorsAreTheSystemsTexts) {
    auto missing = read_text_file(dir_ / "none.json");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "No such file or directory");

    auto folder = read_text_file(dir_);
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error(), "Is a directory");

    put(dir_ / "bad.json", "{\"a\":\"\xFF\"}");
    auto bad = read_text_file(dir_ / "bad.json");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), "stream did not contain valid UTF-8");
}

TEST_F(FsTest, ModeIsAppliedDespiteUmask) {
    const fs::path p = dir_ / "key";
    mode_t old = ::umask(0077);
    ASSERT_TRUE(write_file_atomic(p, "k", 0644));
    ::umask(old);
    struct stat st {};
    ASSERT_EQ(::stat(p.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    ASSERT_TRUE(write_file_atomic(p, "k", 0600));
    ASSERT_EQ(::stat(p.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(FsTest, FailedWritesLeaveTheOldFile) {
    const fs::path p = dir_ / "settings.json";
    ASSERT_TRUE(write_file_atomic(p, "old"));

    fs::path seen;
    set_write_failure_hook([&](const fs::path& target) {
        seen = target;
        return std::string("No space left on device");
    });
    Status st = write_file_atomic(p, "new");
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error(), "No space left on device");
    EXPECT_EQ(seen, p);

    // A hook answering empty text lets the write through.
    set_write_failure_hook([](const fs::path&) { return std::string(); });
    ASSERT_TRUE(write_file_atomic(p, "newer"));
    EXPECT_EQ(*read_text_file(p), "newer");

    // A real failure: the folder is gone.
    Status gone = write_file_atomic(dir_ / "missing" / "x.json", "x");
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error(), "No such file or directory");
    EXPECT_EQ(*read_text_file(p), "newer");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

TEST_F(FsTest, RemoveFile) {
    put(dir_ / "a.json", "a");
    fs::create_directory(dir_ / "sub");
    struct Case {
        fs::path path;
        std::string error;  // empty: removed
    } cases[] = {
        {dir_ / "a.json", ""},
        {dir_ / "a.json", "No such file or directory"},
        {dir_ / "sub", "Is a directory"},
    };
    for (const auto& c : cases) {
        Status st = remove_file(c.path);
        EXPECT_EQ(st ? std::string() : st.error(), c.error) << c.path;
    }
    EXPECT_TRUE(fs::is_directory(dir_ / "sub"));

    put(dir_ / "b.json", "b");
    set_remove_failure_hook([](const fs::path& p) {
        return p.filename() == "b.json" ? std::string("Operation not permitted") : std::string();
    });
    Status st = remove_file(dir_ / "b.json");
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error(), "Operation not permitted");
    EXPECT_TRUE(fs::exists(dir_ / "b.json"));
    set_remove_failure_hook(nullptr);
    EXPECT_TRUE(remove_file(dir_ / "b.json"));
}

TEST_F(FsTest, CreatePrivateDir) {
    struct stat st {};
    const fs::path fresh = dir_ / "x" / "y" / "tallowick";
    ASSERT_TRUE(create_private_dir(fresh));
    ASSERT_EQ(::stat(fresh.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // An existing folder counts as success and keeps its mode.
    fs::create_directory(dir_ / "open");
    fs::permissions(dir_ / "open", fs::perms(0755));
    ASSERT_TRUE(create_private_dir(dir_ / "open"));
    ASSERT_EQ(::stat((dir_ / "open").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u);

    put(dir_ / "file", "f");
    Status blocked = create_private_dir(dir_ / "file");
    ASSERT_FALSE(blocked);
    EXPECT_EQ(blocked.error(), "Not a directory");
}

}  // namespace
}  // namespace tallowick::platform
