/*
 * Exercises the per-user sealing functions inside a scoped temporary HOME, so each test gets its
 * own data folder and key. The tests check that arbitrary bytes round-trip with a fixed 40-byte
 * overhead. They check that the first seal creates a 32-byte key file with private modes, and that
 * later calls reuse it. Threads and forked processes racing on the first seal must all end up with
 * one key. The exact error texts are checked for damaged input, a foreign or absent key, a damaged
 * key file and a missing HOME.
 */
#include "platform/protect.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/fs.h"
#include "platform/test_home.h"

namespace tallowick::platform {
namespace {

namespace fs = std::filesystem;

// Permission bits of p with the file-type bits masked off; 0 when stat fails, which matches no
// expected mode, so a missing file fails the comparison instead of the test crashing.
unsigned mode_of(const fs::path& p) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

TEST(Protect, RoundTripsAnyBytes) {
    ScopedTempHome home;
    // The cases cover the empty text, one byte, embedded NUL and 0xFF bytes, and a 100000-byte
    // text, so both extremes of size and content are sealed.
    const std::string cases[] = {"", "a", "LEETCODE_SESSION=abc; csrftoken=xyz", "caf\xC3\xA9 \xF0\x9F\x98\x80",
                                 std::string("\0\xFF\x01", 3), std::string(100000, 'x')};
    for (const auto& plain : cases) {
        auto sealed = protect_data(plain);
        ASSERT_TRUE(sealed) << sealed.error();
        EXPECT_EQ(sealed->size(), plain.size() + 40);  // 24-byte nonce + 16-byte tag
        if (plain.size() >= 8) {  // shorter texts may occur in random bytes by chance
            // A sealed text that held its plain text verbatim would not be encrypted; for 100000
            // 'x' the search runs over 100040 bytes.
            EXPECT_EQ(sealed->find(plain), std::string::npos);
        }
        auto opened = unprotect_data(*sealed);
        ASSERT_TRUE(opened) << opened.error();
        EXPECT_EQ(*opened, plain);
    }
    // A fresh nonce each time: the same text never seals the same way twice.
    EXPECT_NE(*protect_data("same"), *protect_data("same"));
}

TEST(Protect, KeyIsMadeOnFirstUseWithPrivateModes) {
    ScopedTempHome home;
    const fs::path key = home.data_dir() / "protection.key";
    // protection_key_path only reports where the key goes; the file must not exist until a seal
    // needs it.
    ASSERT_EQ(protection_key_path(), key);
    EXPECT_FALSE(fs::exists(key));
    auto sealed = protect_data("x");
    ASSERT_TRUE(sealed) << sealed.error();
    ASSERT_TRUE(fs::exists(key));
    EXPECT_EQ(fs::file_size(key), 32u);
    EXPECT_EQ(mode_of(key), 0600u);
    EXPECT_EQ(mode_of(home.data_dir()), 0700u);
    // The key is kept: later calls reuse it and open what earlier ones sealed.
    auto before = fs::last_write_time(key);
    ASSERT_TRUE(protect_data("y"));
    // An unchanged write time shows that the second seal read the existing key instead of
    // rewriting it.
    EXPECT_EQ(fs::last_write_time(key), before);
    // Opening the first seal after the second one proves that both used the same key.
    EXPECT_EQ(*unprotect_data(*sealed), "x");
    // Only the key lives there: no temporary files are left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(home.data_dir()), fs::directory_iterator()), 1);
}

// Eight threads seal at once in a fresh home; if two of them created different keys, a seal made
// with the replaced key would fail to open in the final loop.
TEST(Protect, RacingFirstUsesAgreeOnOneKey) {
    ScopedTempHome home;
    std::vector<std::string> sealed(8);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < sealed.size(); ++i)
        threads.emplace_back([&, i] { sealed[i] = protect_data("t" + std::to_string(i)).value(); });
    for (auto& t : threads) t.join();
    // Every seal must open with whatever key is on disk now.
    for (std::size_t i = 0; i < sealed.size(); ++i) EXPECT_EQ(*unprotect_data(sealed[i]), "t" + std::to_string(i));
}

// Forked children race on key creation across processes, not only threads; each writes its seal to
// a file that the parent opens afterwards.
TEST(Protect, RacingProcessesAgreeOnOneKey) {
    ScopedTempHome home;
    // The pipe is a start gate: each child blocks on reading it until the parent closes the write
    // end, which makes the read return end-of-file in every child at once.
    int gate[2];
    ASSERT_EQ(::pipe(gate), 0);
    std::vector<pid_t> children;
    for (int i = 0; i < 6; ++i) {
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        // The child first closes its own copy of the write end; otherwise the pipe would stay open
        // and its read would never return.
        if (pid == 0) {
            ::close(gate[1]);
            char c;
            (void)!::read(gate[0], &c, 1);  // all start together once the parent closes the pipe
            auto sealed = protect_data("p" + std::to_string(i));
            // _exit skips the exit handlers the child inherited from the parent; the exit codes 2
            // and 3 tell whether sealing or saving failed.
            if (!sealed) ::_exit(2);
            Status st = write_file_atomic(home.path() / ("sealed" + std::to_string(i)), *sealed);
            ::_exit(st ? 0 : 3);
        }
        children.push_back(pid);
    }
    ::close(gate[0]);
    ::close(gate[1]);
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        // A nonzero code or a death by signal means that child could not seal or save its text.
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    for (int i = 0; i < 6; ++i) {
        std::ifstream in(home.path() / ("sealed" + std::to_string(i)), std::ios::binary);
        std::string sealed((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        auto opened = unprotect_data(sealed);
        ASSERT_TRUE(opened) << i << ": " << opened.error();
        EXPECT_EQ(*opened, "p" + std::to_string(i));
    }
    // A single entry means the racing creators left no temporary files beside the key.
    EXPECT_EQ(std::distance(fs::directory_iterator(home.data_dir()), fs::directory_iterator()), 1);
}

TEST(Protect, FailuresSayWhy) {
    ScopedTempHome home;
    auto sealed = protect_data("cookie").value();

    // "cookie" seals to 6 + 40 = 46 bytes. Cutting to 39 is below the 40-byte minimum, so the
    // length check catches it. Cutting to 45 passes the length check and fails only at
    // authentication, as does a bit flipped at offset 30, past the 24-byte nonce.
    struct Case {
        const char* what;
        std::string input;
        std::string error;
    } cases[] = {
        {"too short", sealed.substr(0, 39), "Failed to unprotect data: the protected data is too short"},
        {"flipped bit", [&] { auto s = sealed; s[30] ^= 1; return s; }(),
         "Failed to unprotect data: the data was protected with another key or is damaged"},
        {"cut tail", sealed.substr(0, sealed.size() - 1),
         "Failed to unprotect data: the data was protected with another key or is damaged"},
    };
    for (const auto& c : cases) {
        auto got = unprotect_data(c.input);
        ASSERT_FALSE(got) << c.what;
        EXPECT_EQ(got.error(), c.error) << c.what;
    }

    // Another user (another HOME, another key) cannot open it.
    {
        // The nested ScopedTempHome points HOME elsewhere, so sealing there makes a different
        // random key.
        ScopedTempHome other;
        ASSERT_TRUE(protect_data("make their key"));
        auto got = unprotect_data(sealed);
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error(), "Failed to unprotect data: the data was protected with another key or is damaged");
    }

    // No key at all: opening does not invent one.
    {
        // A fresh home has no key file; unprotect reports the read error, and the existence check
        // below confirms that no key was created.
        ScopedTempHome fresh;
        auto got = unprotect_data(sealed);
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error(), "Failed to unprotect data: cannot read key file " +
                                   (fresh.data_dir() / "protection.key").string() + ": No such file or directory");
        EXPECT_FALSE(fs::exists(fresh.data_dir() / "protection.key"));
    }
}

// A five-byte key file is not 32 bytes, so sealing fails; its size stays 5, showing that it was
// not overwritten.
TEST(Protect, DamagedKeyIsReportedNotReplaced) {
    ScopedTempHome home;
    fs::create_directories(home.data_dir());
    const fs::path key = home.data_dir() / "protection.key";
    std::ofstream(key) << "short";
    auto got = protect_data("x");
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), "Failed to protect data: key file " + key.string() + " is damaged");
    EXPECT_EQ(fs::file_size(key), 5u);
}

// With HOME unset and both XDG variables already cleared by ScopedTempHome, no data folder can be
// derived; the destructor still restores the saved HOME afterwards.
TEST(Protect, NoDataFolderNoKey) {
    ScopedTempHome home;
    ::unsetenv("HOME");
    auto got = protect_data("x");
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), "Failed to protect data: the per-user data folder cannot be determined");
}

}  // namespace
}  // namespace tallowick::platform
