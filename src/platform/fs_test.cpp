/*
 * Tests the whole-file reading and atomic writing helpers against a real folder under the system's
 * temporary directory. Each FsTest case gets a fresh folder named by process id and test name, and
 * TearDown clears both process-wide failure hooks, so an injected failure cannot reach later
 * tests. Results are judged by the system's error texts, by file modes under chosen umasks, by
 * symbolic-link chains, and by counting what is left in the folder, since a stray temporary file
 * is the visible sign of a broken write. Some cases fork children or run threads to show that
 * sweeps never take a live write's temporary file.
 */
#include "platform/fs.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace tallowick::platform {
namespace {

namespace fs = std::filesystem;

class FsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps concurrent runs of the suite apart and the test name keeps cases
        // apart; remove_all first clears whatever an aborted earlier run with the same name left
        // behind.
        dir_ = fs::temp_directory_path() / ("tw-fs-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override {
        // The hooks live in fs.cpp as process-wide state; resetting them here means a test that
        // fails midway still leaves writes and removals working for the tests after it.
        set_write_failure_hook(nullptr);
        set_remove_failure_hook(nullptr);
        fs::remove_all(dir_);
    }
    static void put(const fs::path& p, const std::string& bytes) {
        // Written with a plain stream rather than write_file_atomic, so a test can place exact
        // bytes and odd file names without the sweep or mode handling of the code under test.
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
    // PrintToString prints a failing case's bytes escaped, so unprintable input still shows which
    // case failed.
    for (const auto& c : cases) EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << testing::PrintToString(c.bytes);
}

TEST_F(FsTest, ReadsBackWhatWasWritten) {
    const fs::path p = dir_ / "state.json";
    // The first write creates the file and the second replaces it, so both the new-file path and
    // the replacing path run before the read-back.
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
    // The error is only strerror's text, without the path, so callers add their own context around
    // it.
    EXPECT_EQ(missing.error(), "No such file or directory");

    auto folder = read_text_file(dir_);
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error(), "Is a directory");

    put(dir_ / "bad.json", "{\"a\":\"\xFF\"}");
    auto bad = read_text_file(dir_ / "bad.json");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), "stream did not contain valid UTF-8");
}

// Answers 0 when stat fails, so a missing file shows up as a mode mismatch; the 07777 mask keeps
// the setuid, setgid and sticky bits that the 04755 case needs.
unsigned mode_of(const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// A new file gets the requested mode with the umask's bits cleared, e.g. 0666 under 0022 gives
// 0644; an existing file's mode is copied over by fchmod, so 0664 stays 0664 even under umask 0077
// with 0600 asked for.
TEST_F(FsTest, NewFilesTakeTheUmaskReplacedOnesKeepTheirMode) {
    struct Case {
        mode_t umask;
        unsigned existing;  // 0: no file yet
        unsigned mode;      // asked for
        unsigned expected;
    } cases[] = {
        {0022, 0, 0666, 0644},    {0077, 0, 0666, 0600}, {0002, 0, 0666, 0664},
        {0022, 0, 0600, 0600},    {0022, 0640, 0666, 0640}, {0077, 0664, 0600, 0664},
        {0022, 04755, 0666, 04755},
    };
    int i = 0;
    for (const auto& c : cases) {
        const fs::path p = dir_ / ("f" + std::to_string(i++));
        if (c.existing) {
            put(p, "old");
            ASSERT_EQ(::chmod(p.c_str(), c.existing), 0);
        }
        // The umask is process-wide, so it is changed only around the one call and restored before
        // the ASSERT below can leave the loop.
        const mode_t old = ::umask(c.umask);
        Status st = write_file_atomic(p, "new", c.mode);
        ::umask(old);
        ASSERT_TRUE(st) << st.error();
        EXPECT_EQ(mode_of(p), c.expected) << std::oct << c.umask << " " << c.existing << " " << c.mode;
        EXPECT_EQ(*read_text_file(p), "new");
    }
}

TEST_F(FsTest, LinksAreWrittenThrough) {
    fs::create_directory(dir_ / "real");
    put(dir_ / "real" / "state.json", "old");
    ASSERT_EQ(::chmod((dir_ / "real" / "state.json").c_str(), 0600), 0);
    // The target is relative, so link_target must resolve it against the link's own folder, not
    // against the current directory.
    fs::create_symlink("real/state.json", dir_ / "hop");       // relative to the link's folder
    fs::create_symlink(dir_ / "hop", dir_ / "state.json");     // a chain of two
    fs::create_symlink(dir_ / "real" / "later.json", dir_ / "dangling");
    // A link to itself: link_target gives up after 40 hops with ELOOP, whose system text is
    // checked below.
    fs::create_symlink("loop", dir_ / "loop");

    ASSERT_TRUE(write_file_atomic(dir_ / "state.json", "new"));
    // The links stay links; only the file at the end of the chain is replaced by the rename.
    EXPECT_TRUE(fs::is_symlink(dir_ / "state.json"));
    EXPECT_TRUE(fs::is_symlink(dir_ / "hop"));
    EXPECT_EQ(*read_text_file(dir_ / "real" / "state.json"), "new");
    // The target's 0600 survives, showing the mode is taken from the file at the end of the chain,
    // not from a link.
    EXPECT_EQ(mode_of(dir_ / "real" / "state.json"), 0600u);

    // The dangling link's target does not exist yet, so it is made as a new file through the link.
    ASSERT_TRUE(write_file_atomic(dir_ / "dangling", "made"));
    EXPECT_TRUE(fs::is_symlink(dir_ / "dangling"));
    EXPECT_EQ(*read_text_file(dir_ / "real" / "later.json"), "made");

    Status loop = write_file_atomic(dir_ / "loop", "x");
    ASSERT_FALSE(loop);
    EXPECT_EQ(loop.error(), "Too many levels of symbolic links");
    // Only state.json and later.json remain in real: neither the refused loop write nor the sweeps
    // left a temporary file there.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / "real"), fs::directory_iterator()), 2);
}

TEST_F(FsTest, ReadOnlyFilesAreNotReplaced) {
    // Judged by the mode: these tests may run as root, whom access() lets write anything.
    for (unsigned mode : {0444u, 0400u, 0500u}) {
        const fs::path p = dir_ / "session.json";
        put(p, "kept");
        ASSERT_EQ(::chmod(p.c_str(), mode), 0);
        Status st = write_file_atomic(p, "new");
        ASSERT_FALSE(st) << std::oct << mode;
        EXPECT_EQ(st.error(), "Permission denied");
        EXPECT_EQ(*read_text_file(p), "kept");
        // The refused write left the mode untouched as well as the content.
        EXPECT_EQ(mode_of(p), mode);
        ASSERT_EQ(::chmod(p.c_str(), 0200), 0);  // any write bit will do
        EXPECT_TRUE(write_file_atomic(p, "new"));
        fs::remove(p);
    }
}

TEST_F(FsTest, TemporaryNamesDoNotGrowWithTheTarget) {
    // This succeeds only because the temporary name is a fixed prefix, the pid and 16 hex digits,
    // and does not include the target's own maximum-length name.
    const fs::path p = dir_ / (std::string(250, 'a') + ".json");  // 255 bytes, the most a name may have
    ASSERT_TRUE(write_file_atomic(p, "first"));
    ASSERT_TRUE(write_file_atomic(p, "second"));
    EXPECT_EQ(*read_text_file(p), "second");
    auto made = create_file_atomic(dir_ / (std::string(251, 'k') + ".new"), "key", 0600);
    ASSERT_TRUE(made) << made.error();
    EXPECT_TRUE(*made);
    // Two names and no temporary file: the create links its temporary file in, and TempFile's
    // destructor then unlinks the temporary name.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 2);
}

TEST_F(FsTest, CreateNeverReplaces) {
    const fs::path p = dir_ / "protection.key";
    auto first = create_file_atomic(p, "one", 0600);
    ASSERT_TRUE(first) << first.error();
    EXPECT_TRUE(*first);
    EXPECT_EQ(mode_of(p), 0600u);
    // A second create answers false, not an error, and the check below shows the first content is
    // kept.
    auto second = create_file_atomic(p, "two", 0600);
    ASSERT_TRUE(second) << second.error();
    EXPECT_FALSE(*second);
    EXPECT_EQ(*read_text_file(p), "one");
    // The missing folder makes creating the temporary file fail, so no link is ever tried.
    auto gone = create_file_atomic(dir_ / "missing" / "k", "x", 0600);
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error(), "No such file or directory");
    // One entry: both the winning and the refused create removed their temporary files.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

// A process id that no process has: a child that has ended and been reaped.
pid_t ended_process() {
    pid_t pid = ::fork();
    // _exit ends the child at once, without running the test framework's or static destructors in
    // the copied process.
    if (pid == 0) ::_exit(0);
    ::waitpid(pid, nullptr, 0);
    return pid;
}

std::set<std::string> names_in(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
    return names;
}

TEST_F(FsTest, LeftoversOfEndedWritesAreRemoved) {
    const std::string dead = std::to_string(ended_process());
    // The parent is alive while the test runs, so kill(pid, 0) on it succeeds or fails with
    // something other than ESRCH, and its files count as live.
    const std::string live = std::to_string(::getppid());
    const std::string self = std::to_string(::getpid());
    const std::string hex = "0123456789abcdef";
    struct Case {
        std::string name;
        bool removed;
    } cases[] = {
        {".tallowick." + dead + "." + hex + ".tmp", true},
        {"state.json." + dead + "." + hex + ".tmp", true},   // as earlier versions named them
        {".tallowick." + self + "." + hex + ".tmp", true},   // an earlier process with our id
        {".tallowick." + live + "." + hex + ".tmp", false},  // its writer may still be at work
        {".tallowick." + dead + ".0123456789ABCDEF.tmp", false},
        {".tallowick." + dead + ".0123456789abcde.tmp", false},
        {".tallowick.x" + dead + "." + hex + ".tmp", false},
        {"." + dead + "." + hex + ".tmp", false},
        {".tallowick.0." + hex + ".tmp", false},
        {".tallowick." + dead + "." + hex + ".tmp.json", false},
        {"notes.tmp", false},
    };
    // The later cases probe temp_file_owner's rules: uppercase hex, 15 hex digits, a non-digit in
    // the id, nothing before the id, an id of 0 and text after ".tmp" are all rejected, so those
    // files stay.
    for (const auto& c : cases) put(dir_ / c.name, "sealed");
    // A folder with a matching name stays because the sweep removes only regular files, as lstat
    // and S_ISREG decide.
    fs::create_directory(dir_ / ("dir." + dead + "." + hex + ".tmp"));
    std::set<std::string> kept = {"dir." + dead + "." + hex + ".tmp", "settings.json"};
    for (const auto& c : cases)
        if (!c.removed) kept.insert(c.name);

    // The sweep is not called directly: this write runs it for its folder.
    ASSERT_TRUE(write_file_atomic(dir_ / "settings.json", "{}"));
    EXPECT_EQ(names_in(dir_), kept);
}

TEST_F(FsTest, KilledWritesLeaveNothingOnceTheFolderIsWrittenAgain) {
    const fs::path p = dir_ / "state.json";
    // A 1 MiB content makes each write take long enough that many of the random kills land inside
    // one.
    const std::string big(1 << 20, 'x');
    ASSERT_TRUE(write_file_atomic(p, big));
    // The fixed seed makes the kill delays the same on every run.
    std::mt19937 gen(7);
    for (int round = 0; round < 30; ++round) {
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // The child loops forever and ends only by the parent's SIGKILL, so it never returns
            // into the test framework.
            for (;;) (void)write_file_atomic(p, big);
        }
        std::this_thread::sleep_for(std::chrono::microseconds(gen() % 20000));
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        // The target always holds a whole content, never part of one, because it is replaced only
        // by a rename after fsync; value() fails the test if the file cannot be read.
        EXPECT_EQ(read_text_file(p).value().size(), big.size());
    }
    // This write's sweep finds the killed children's temporary files, whose ids now belong to
    // ended processes, and removes them.
    ASSERT_TRUE(write_file_atomic(p, "done"));
    EXPECT_EQ(names_in(dir_), std::set<std::string>{"state.json"});
}

TEST_F(FsTest, WritersNeverTakeEachOthersTemporaryFiles) {
    // Every write sweeps the folder; a sweep that took a live write's file would fail that write.
    std::vector<std::thread> writers;
    std::atomic<int> failures{0};
    for (int t = 0; t < 4; ++t)
        writers.emplace_back([&, t] {
            // Four threads of 150 writes each, to separate targets in one folder, so every write's
            // sweep runs while other threads' temporary files exist.
            for (int i = 0; i < 150; ++i)
                if (!write_file_atomic(dir_ / ("f" + std::to_string(t)), std::string(4096, 'a' + t))) ++failures;
        });
    for (auto& w : writers) w.join();
    EXPECT_EQ(failures.load(), 0);
    // One file per thread and no temporary file left over.
    EXPECT_EQ(names_in(dir_).size(), 4u);
}

TEST_F(FsTest, FailedWritesLeaveTheOldFile) {
    const fs::path p = dir_ / "settings.json";
    ASSERT_TRUE(write_file_atomic(p, "old"));

    fs::path seen;
    // The hook sees the path exactly as passed, before any link is followed.
    set_write_failure_hook([&](const fs::path& target) {
        seen = target;
        return std::string("No space left on device");
    });
    // The hook runs before anything on disk is touched, so the old file stays as it was.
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
    // One entry: the failed writes left no temporary file behind.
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
    // The hook fails only b.json, showing a hook can choose which paths to fail.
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
    // The missing parents x and y get the usual mode; only the last folder is made with 0700.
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
    // mkdir answers EEXIST for the file, and since it is not a folder that is reported as ENOTDIR.
    Status blocked = create_private_dir(dir_ / "file");
    ASSERT_FALSE(blocked);
    EXPECT_EQ(blocked.error(), "Not a directory");
}

}  // namespace
}  // namespace tallowick::platform
