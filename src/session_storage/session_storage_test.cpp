/*
 * Tests the session folder, id-to-file naming, cookie sealing and the four session-file operations
 * against a temporary home and a test clock. Each test starts with no data folder, so the tests
 * also show what session_data_dir creates and when. Failure hooks in the platform layer stand in
 * for full disks, read-only systems and refused removals, and TearDown clears them after every
 * test. The assertions check error messages, file contents, permission bits and folder listings,
 * not only the return values.
 */
#include "session_storage/session_storage.h"

#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "platform/fs.h"
#include "platform/protect.h"
#include "platform/test_clock.h"
#include "platform/test_home.h"
#include "session_storage/session_data.h"

namespace tallowick {
namespace {

namespace fs = std::filesystem;
using platform::ScopedTempHome;
using platform::ScopedTestClock;

// Repeats the storage code's private prefix so the tests can check stored values from outside.
const std::string kMarker = "tallowick-sealed-v1:";
const std::string kRefusal = "Failed to resolve session file: the session id is not a valid file name";

// Encodes bytes the same way protect_cookies does, so the tests can build sealed values that skip
// its UTF-8 handling.
std::string b64(std::string_view bytes) {
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    // sodium_base64_ENCODED_LEN counts the terminating NUL, so dropping one character leaves
    // exactly the encoded text.
    out.resize(out.size() - 1);
    return out;
}

std::string repeat(std::string_view s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

class SessionStorageTest : public ::testing::Test {
protected:
    // Clearing the hooks here, not only at the end of a test, keeps a hook from a failed assertion
    // out of the next test.
    void TearDown() override {
        platform::set_write_failure_hook(nullptr);
        platform::set_remove_failure_hook(nullptr);
    }
    fs::path folder() const { return home_.data_dir() / "leetcode_session"; }
    static std::string read(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    static void put(const fs::path& p, const std::string& text) {
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << text;
    }
    // Expects the file to parse. Use it only where a valid record is certain.
    static SessionData record(const fs::path& p) { return SessionData::deserialize(read(p)).value(); }
    // Counts every entry in the session folder, folders and temporary files included.
    std::size_t entries() const {
        return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder()), fs::directory_iterator()));
    }

    ScopedTempHome home_;
    // All timestamp expectations start from this clock value and move forward only through
    // advance.
    ScopedTestClock clock_{1'700'000'000};
};

TEST_F(SessionStorageTest, SessionFolderIsMadeOnFirstUse) {
    // Nothing exists before the first call, so the folder and its parent are made by
    // session_data_dir itself.
    EXPECT_FALSE(fs::exists(home_.data_dir()));
    EXPECT_EQ(session_data_dir(), folder());
    EXPECT_TRUE(fs::is_directory(folder()));
    struct stat st {};
    ASSERT_EQ(::stat(home_.data_dir().c_str(), &st), 0);
    // Only the data folder's mode is checked, at owner-only 0700.
    EXPECT_EQ(st.st_mode & 0777, 0700u);  // holds the key and the service's browser profile
}

// A file in place of the folder does not stop session_data_dir from returning the path. The
// failure shows up later, at the write.
TEST_F(SessionStorageTest, SessionFolderBlockedByAFileIsStillAnswered) {
    put(home_.data_dir() / "leetcode_session", "in the way");
    EXPECT_EQ(session_data_dir(), folder());
    EXPECT_TRUE(fs::is_regular_file(folder()));
    // The commands then meet the problem at their own next step.
    Status st = store_encrypted_session("abc", "c=1");
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error(), "Failed to write session file: Not a directory");
}

// Ids are checked as file-name stems. The check requires valid UTF-8, 1 to 250 UTF-16 units, no
// byte below 32, none of the listed punctuation, and no reserved device name before the first dot.
// The folded stem must also fit in 250 bytes. For example, 62 four-byte characters count as 124
// units and take 248 bytes, so they pass. 126 two-byte characters are 126 units but 252 bytes, and
// file_stem refuses them. 125 characters that pass as 250 bytes fold to 375 bytes and are refused
// too. COM10 passes because a two-byte tail is neither one digit nor one of the three accepted
// two-byte tails, and byte 0x7F passes because only bytes below 32 are refused.
TEST_F(SessionStorageTest, SessionIdRules) {
    struct Case {
        std::string id;
        bool accepted;
    } cases[] = {
        {"abc", true},
        {"user-1_2.session", true},
        {"two..dots", true},
        {"inner blank", true},
        {".hidden", true},
        {"x.CON", true},       // a device name only counts before the first dot
        {"CONSOLE", true},
        {"COM10", true},
        {"COM", true},
        {"LPT", true},
        {"COM\xC2\xB9x", true},
        {"\xC3\xA9t\xC3\xA9 \xF0\x9F\x98\x80", true},
        {"del\x7F", true},
        {repeat("a", 250), true},
        {repeat("\xF0\x9F\x98\x80", 62), true},  // 124 UTF-16 units, 248 bytes
        {"", false},
        {repeat("a", 251), false},
        {repeat("\xC3\xA9", 126), false},         // 126 units but 252 bytes: too long a name here
        {repeat("\xC4\xB0", 125), false},         // 250 bytes, but folded to lower case 375
        {"a/b", false},
        {"../up", false},
        {"a\\b", false},
        {"C:name", false},
        {"what?", false},
        {"star*", false},
        {"<lt", false},
        {"gt>", false},
        {"pipe|", false},
        {"quote\"", false},
        {"tab\tin", false},
        {"nl\n", false},
        {std::string("nul\0byte", 8), false},
        {"\x1F", false},
        {"CON", false},
        {"nul", false},
        {"Prn", false},
        {"aux.json", false},
        {"COM1.txt", false},
        {"com0", false},
        {"lpt9.a.b", false},
        {"COM\xC2\xB9", false},
        {"lpt\xC2\xB2", false},
        {"Com\xC2\xB3.log", false},
        {"bad\xFF", false},
        {"\xED\xA0\x80", false},  // a lone surrogate is not UTF-8
    };
    for (const auto& c : cases) {
        auto got = session_file_path(c.id);
        EXPECT_EQ(got.ok(), c.accepted) << testing::PrintToString(c.id);
        if (got) {
            EXPECT_EQ(got->parent_path(), folder());
        } else {
            // Every refusal, whether from the stem rules or from the folded length, gives the same
            // message.
            EXPECT_EQ(got.error(), kRefusal);
        }
    }
}

// The file name is the id's Unicode case folding. ASCII just goes to lower case, while full
// folding can change length, as the pair that both map to strasse.json shows.
TEST_F(SessionStorageTest, IdsDifferingInLetterCaseShareAFile) {
    struct Case {
        std::string id;
        std::string file;
    } cases[] = {
        {"User-ABC", "user-abc.json"},  // ASCII ids keep the names they always had
        {"user-abc", "user-abc.json"},
        {"A.B_c-9 x", "a.b_c-9 x.json"},
        {"\xC3\x89t\xC3\xA9", "\xC3\xA9t\xC3\xA9.json"},   // Été
        {"\xC3\x89T\xC3\x89", "\xC3\xA9t\xC3\xA9.json"},   // ÉTÉ
        {"\xCE\xA3\xCE\x91\xCE\xA3", "\xCF\x83\xCE\xB1\xCF\x83.json"},  // ΣΑΣ
        {"\xD0\x9C\xD0\xB8\xD1\x80", "\xD0\xBC\xD0\xB8\xD1\x80.json"},  // Мир
        {"Stra\xC3\x9F" "e", "strasse.json"},
        {"STRASSE", "strasse.json"},
        {"\xE2\x84\xAA", "k.json"},  // the Kelvin sign
    };
    for (const auto& c : cases) EXPECT_EQ(session_file_path(c.id).value(), folder() / c.file) << c.id;

    // Stores and reads under different letter cases reach the same file. A later store under a
    // third form replaces the earlier cookies.
    ASSERT_TRUE(store_encrypted_session("MyUser", "c=upper"));
    EXPECT_EQ(retrieve_encrypted_session("myuser").value(), "c=upper");
    ASSERT_TRUE(store_encrypted_session("MYUSER", "c=again"));
    EXPECT_EQ(retrieve_encrypted_session("MyUser").value(), "c=again");
    ASSERT_TRUE(store_encrypted_session("\xC3\x89t\xC3\xA9", "c=summer"));
    EXPECT_EQ(retrieve_encrypted_session("\xC3\xA9t\xC3\xA9").value(), "c=summer");
    // Two files remain, one per folded stem, and either case form can delete each one.
    EXPECT_EQ(entries(), 2u);
    ASSERT_TRUE(delete_encrypted_session("myUSER"));
    ASSERT_TRUE(delete_encrypted_session("\xC3\xA9T\xC3\x89"));
    EXPECT_EQ(entries(), 0u);
}

// The three ids at the limit give stems of 250, 250 and 248 bytes that folding leaves unchanged.
// Each makes a file name of at most 255 bytes, and the file is named by the id itself.
TEST_F(SessionStorageTest, LongestIdsAreStoredAndRetrieved) {
    for (const std::string& id : {repeat("a", 250), repeat("\xC3\xA9", 125), repeat("\xF0\x9F\x98\x80", 62)}) {
        Status st = store_encrypted_session(id, "c=" + id);
        ASSERT_TRUE(st) << id.size() << ": " << st.error();
        EXPECT_TRUE(fs::exists(folder() / (id + ".json")));
        auto got = retrieve_encrypted_session(id);
        ASSERT_TRUE(got) << got.error();
        EXPECT_EQ(got->value(), "c=" + id);
        ASSERT_TRUE(delete_encrypted_session(id));
    }
    EXPECT_EQ(entries(), 0u);
}

// The forked child exits at once and is reaped, so the pid in these names belongs to a process
// that no longer runs.
TEST_F(SessionStorageTest, NoLeftoverOutlivesADelete) {
    // What stores killed half-way leave: a temporary file with sealed cookies, from a process
    // that has ended; one as this version names it, one as earlier versions did.
    pid_t gone = ::fork();
    if (gone == 0) ::_exit(0);
    ::waitpid(gone, nullptr, 0);
    const std::string pid = std::to_string(gone);
    ASSERT_TRUE(store_encrypted_session("alice", "c=1"));
    // Both leftovers copy a real sealed file and use the two temporary-name patterns the test
    // expects delete to clear.
    put(folder() / (".tallowick." + pid + ".00000000000000aa.tmp"), read(folder() / "alice.json"));
    put(folder() / ("bob.json." + pid + ".00000000000000bb.tmp"), read(folder() / "alice.json"));

    // A delete for an id with no session file still clears the folder's leftovers and succeeds.
    ASSERT_TRUE(delete_encrypted_session("bob"));  // bob has no file, only the leftover
    ASSERT_TRUE(delete_encrypted_session("alice"));
    EXPECT_EQ(entries(), 0u);
}

// Ids are checked before session_data_dir runs, so a refused id creates no part of the data
// folder.
TEST_F(SessionStorageTest, RefusedIdsTouchNothing) {
    for (const std::string id : {"a/b", "C:x", "..\\x", ""}) {
        Status store = store_encrypted_session(id, "c=1");
        ASSERT_FALSE(store);
        EXPECT_EQ(store.error(), kRefusal);
        auto got = retrieve_encrypted_session(id);
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error(), kRefusal);
        Status del = delete_encrypted_session(id);
        ASSERT_FALSE(del);
        EXPECT_EQ(del.error(), kRefusal);
    }
    EXPECT_FALSE(fs::exists(home_.path() / ".local"));
}

// Each case must come back as a marker, then padded single-line standard Base64, and decode to the
// same text. The empty text is included.
TEST_F(SessionStorageTest, ProtectionRoundTrip) {
    const std::string cases[] = {"", "LEETCODE_SESSION=eyJhbGciOi; csrftoken=AbC123",
                                 "\xD0\xBA\xD0\xBB\xD1\x8E\xD1\x87=\xE2\x9C\x93 \xF0\x9F\x98\x80"};
    for (const auto& text : cases) {
        auto stored = protect_cookies(text);
        ASSERT_TRUE(stored) << stored.error();
        ASSERT_EQ(stored->rfind(kMarker, 0), 0u);
        const std::string base = stored->substr(kMarker.size());
        // A multiple of four shows the padding is present, and the alphabet check rules out line
        // breaks and URL-safe characters.
        EXPECT_EQ(base.size() % 4, 0u);  // padded, one line
        EXPECT_EQ(base.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
                  std::string::npos);
        auto back = unprotect_cookies(*stored);
        ASSERT_TRUE(back) << back.error();
        EXPECT_EQ(*back, text);
    }
}

// Only values starting with the exact, case-sensitive marker and its colon are decoded; anything
// else comes back unchanged. Decoding refuses Base64 that is not whole and padded. Four Base64
// characters give only three bytes, and the marker alone gives none, so both reach unprotect_data
// and fail as too short. The sealed_bad_utf8 value is sealed by protect_data directly, so it opens
// fine and only the final UTF-8 check refuses it.
TEST_F(SessionStorageTest, UnprotectTable) {
    const std::string sealed_bad_utf8 = kMarker + b64(platform::protect_data("\xFF\xFE").value());
    const std::string good = protect_cookies("c=1").value();
    struct Case {
        const char* what;
        std::string stored;
        std::optional<std::string> text;  // none: fails with `error`
        std::string error;
    } cases[] = {
        {"plain", "a=1; b=2", "a=1; b=2", ""},
        {"plain empty", "", "", ""},
        {"marker without colon", "tallowick-sealed-v1", "tallowick-sealed-v1", ""},
        {"marker in other case", "TALLOWICK-SEALED-V1:abc", "TALLOWICK-SEALED-V1:abc", ""},
        {"not Base64", kMarker + "!!!!", std::nullopt,
         "Failed to decode session cookies: the stored value is not valid Base64"},
        {"missing padding", good.substr(0, good.size() - 1), std::nullopt,
         "Failed to decode session cookies: the stored value is not valid Base64"},
        {"line break inside", good.substr(0, 30) + "\n" + good.substr(30), std::nullopt,
         "Failed to decode session cookies: the stored value is not valid Base64"},
        {"too short to be sealed", kMarker + "QUJD", std::nullopt,
         "Failed to unprotect data: the protected data is too short"},
        {"marker only", kMarker, std::nullopt, "Failed to unprotect data: the protected data is too short"},
        {"not UTF-8 inside", sealed_bad_utf8, std::nullopt,
         "Failed to decode session cookies: stream did not contain valid UTF-8"},
    };
    for (const auto& c : cases) {
        auto got = unprotect_cookies(c.stored);
        ASSERT_EQ(got.ok(), c.text.has_value()) << c.what;
        if (got) {
            EXPECT_EQ(*got, *c.text) << c.what;
        } else {
            EXPECT_EQ(got.error(), c.error) << c.what;
        }
    }
}

// The file must hold no cookie text in plain form, exactly three fields, both stamps at the
// clock's value, and mode 0600.
TEST_F(SessionStorageTest, StoreThenRetrieve) {
    const std::string cookies = "LEETCODE_SESSION=s3cr3t-value; csrftoken=\xC3\xA9t\xC3\xA9";
    ASSERT_TRUE(store_encrypted_session("alice", cookies));
    const fs::path file = folder() / "alice.json";
    const std::string on_disk = read(file);
    EXPECT_EQ(on_disk.find("s3cr3t"), std::string::npos);
    EXPECT_EQ(on_disk.find("csrftoken"), std::string::npos);
    auto json = nlohmann::json::parse(on_disk);
    EXPECT_EQ(json.size(), 3u);
    EXPECT_EQ(json["cookies"].get<std::string>().rfind(kMarker, 0), 0u);
    EXPECT_EQ(json["created_at"], 1'700'000'000u);
    EXPECT_EQ(json["last_accessed"], 1'700'000'000u);
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // A retrieve 60 seconds later moves only last_accessed and keeps the cookies sealed.
    clock_->advance(60);
    auto got = retrieve_encrypted_session("alice");
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(got->value(), cookies);
    SessionData after = record(file);
    EXPECT_EQ(after.created_at, 1'700'000'000u);
    EXPECT_EQ(after.last_accessed, 1'700'000'060u);
    EXPECT_EQ(after.cookies.rfind(kMarker, 0), 0u);

    // Storing again replaces the record whole.
    clock_->advance(60);
    // A second store writes a fresh record, so created_at takes the new time, and an empty cookie
    // text round-trips.
    ASSERT_TRUE(store_encrypted_session("alice", ""));
    EXPECT_EQ(record(file).created_at, 1'700'000'120u);
    EXPECT_EQ(retrieve_encrypted_session("alice").value(), "");
}

// A missing file gives success with no value. Deleting it also succeeds, and neither call creates
// a file.
TEST_F(SessionStorageTest, MissingFilesAreNoneAndStayMissing) {
    auto got = retrieve_encrypted_session("nobody");
    ASSERT_TRUE(got) << got.error();
    EXPECT_FALSE(got->has_value());
    EXPECT_TRUE(delete_encrypted_session("nobody"));
    EXPECT_EQ(entries(), 0u);
}

// A value without the marker is returned as it is and then rewritten sealed. created_at keeps 100,
// and last_accessed takes the clock's value.
TEST_F(SessionStorageTest, PlainValueIsAnsweredAndRewrittenProtected) {
    const fs::path file = folder() / "old.json";
    put(file, SessionData{"a=1; b=2", 100, 200}.serialize().value());
    auto got = retrieve_encrypted_session("old");
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(got->value(), "a=1; b=2");
    SessionData after = record(file);
    EXPECT_EQ(after.cookies.rfind(kMarker, 0), 0u);
    EXPECT_EQ(read(file).find("a=1"), std::string::npos);
    EXPECT_EQ(after.created_at, 100u);
    EXPECT_EQ(after.last_accessed, 1'700'000'000u);
    EXPECT_EQ(unprotect_cookies(after.cookies).value(), "a=1; b=2");
}

// With writes failing, retrieve still returns the cookies and leaves the file byte for byte as it
// was.
TEST_F(SessionStorageTest, FailedWriteBackStillAnswers) {
    const fs::path file = folder() / "old.json";
    const std::string before = SessionData{"a=1", 100, 200}.serialize().value();
    put(file, before);
    platform::set_write_failure_hook([](const fs::path&) { return std::string("Read-only file system"); });
    auto got = retrieve_encrypted_session("old");
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(got->value(), "a=1");
    EXPECT_EQ(read(file), before);  // old last_accessed, still plain
    platform::set_write_failure_hook(nullptr);

    // A file the user made read-only is left as it is, whoever runs the program.
    ASSERT_TRUE(store_encrypted_session("kept", "c=2"));
    const fs::path kept = folder() / "kept.json";
    // After the file is made read-only, the write-back must leave its content, last_accessed and
    // mode unchanged, and retrieve must still return the cookies.
    ASSERT_EQ(::chmod(kept.c_str(), 0400), 0);
    const std::string sealed = read(kept);
    clock_->advance(60);
    auto again = retrieve_encrypted_session("kept");
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(again->value(), "c=2");
    EXPECT_EQ(read(kept), sealed);
    EXPECT_EQ(record(kept).last_accessed, 1'700'000'000u);
    struct stat st {};
    ASSERT_EQ(::stat(kept.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0400u);
}

TEST_F(SessionStorageTest, ReadFailuresLeaveTheFile) {
    // A second temporary home gives a different key, so this value cannot be opened under the
    // test's own home.
    const std::string foreign = [] {
        ScopedTempHome other;  // another user: another key
        return protect_cookies("theirs=1").value();
    }();
    struct Case {
        const char* what;
        std::string content;
        std::string error_prefix;
    } cases[] = {
        {"damaged JSON", "{\"cookies\": \"x\",", "Failed to deserialize session data: "},
        {"missing field", "{}", "Failed to deserialize session data: missing field `cookies`"},
        {"not UTF-8", "{\"cookies\":\"\xFF\"}", "Failed to read session file: stream did not contain valid UTF-8"},
        {"damaged Base64", SessionData{kMarker + "@@@@", 1, 2}.serialize().value(),
         "Failed to decode session cookies: the stored value is not valid Base64"},
        {"another user's key", SessionData{foreign, 1, 2}.serialize().value(),
         "Failed to unprotect data: the data was protected with another key or is damaged"},
    };
    // Gives this home its own key before the foreign value is read.
    ASSERT_TRUE(platform::protect_data("make our key"));
    const fs::path file = folder() / "s.json";
    for (const auto& c : cases) {
        put(file, c.content);
        auto got = retrieve_encrypted_session("s");
        ASSERT_FALSE(got) << c.what;
        // Each failure stage has its own prefix. Invalid UTF-8 is caught when the file is read,
        // before any JSON parsing.
        EXPECT_EQ(got.error().rfind(c.error_prefix, 0), 0u) << c.what << ": " << got.error();
        // No failed read may rewrite or remove the file.
        EXPECT_EQ(read(file), c.content) << c.what;
    }
    // A damaged file can still be deleted.
    EXPECT_TRUE(delete_encrypted_session("s"));
    EXPECT_FALSE(fs::exists(file));
}

TEST_F(SessionStorageTest, FileOperationFailures) {
    // With the write refused, no session file may appear.
    platform::set_write_failure_hook([](const fs::path&) { return std::string("No space left on device"); });
    Status full = store_encrypted_session("a", "c=1");
    ASSERT_FALSE(full);
    EXPECT_EQ(full.error(), "Failed to write session file: No space left on device");
    EXPECT_FALSE(fs::exists(folder() / "a.json"));
    platform::set_write_failure_hook(nullptr);

    // A folder where the file should be.
    fs::create_directories(folder() / "dir.json");
    auto got = retrieve_encrypted_session("dir");
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), "Failed to read session file: Is a directory");
    Status del = delete_encrypted_session("dir");
    ASSERT_FALSE(del);
    EXPECT_EQ(del.error(), "Failed to delete session file: Is a directory");
    EXPECT_TRUE(fs::is_directory(folder() / "dir.json"));
}

// The first call runs on a folder that session_data_dir has just made and finds nothing to remove.
TEST_F(SessionStorageTest, ClearAllRemovesFilesOnly) {
    EXPECT_TRUE(clear_all_encrypted_sessions());  // empty (and just created) folder

    ASSERT_TRUE(store_encrypted_session("a", "1"));
    ASSERT_TRUE(store_encrypted_session("b", "2"));
    put(folder() / "notes.txt", "any file goes");
    put(folder() / "Profile" / "cookies.sqlite", "browser data");
    put(home_.path() / "target", "outside");
    // stat follows links, so a link to a file counts as a file and only the link is removed. The
    // dangling link fails stat and stays, like the Profile folder.
    fs::create_symlink(home_.path() / "target", folder() / "link-to-file");
    fs::create_symlink(home_.path() / "gone", folder() / "dangling");

    ASSERT_TRUE(clear_all_encrypted_sessions());
    std::set<std::string> left;
    for (const auto& e : fs::directory_iterator(folder())) left.insert(e.path().filename().string());
    EXPECT_EQ(left, (std::set<std::string>{"Profile", "dangling"}));
    EXPECT_TRUE(fs::exists(folder() / "Profile" / "cookies.sqlite"));
    EXPECT_TRUE(fs::exists(home_.path() / "target"));  // the link went, not what it named
    // The key lives one level above the session folder and is never touched.
    EXPECT_TRUE(fs::exists(home_.data_dir() / "protection.key"));
}

// Folder order is not fixed, so the hook records the names in the order removal tries them. The
// third attempt fails.
TEST_F(SessionStorageTest, ClearAllStopsAtTheFirstFailedRemoval) {
    for (const char* id : {"a", "b", "c", "d", "e"}) ASSERT_TRUE(store_encrypted_session(id, id));
    std::vector<std::string> tried;
    platform::set_remove_failure_hook([&](const fs::path& p) {
        tried.push_back(p.filename().string());
        return tried.size() == 3 ? std::string("Operation not permitted") : std::string();
    });
    Status st = clear_all_encrypted_sessions();
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error(), "Failed to delete session file: Operation not permitted");
    ASSERT_EQ(tried.size(), 3u);
    EXPECT_FALSE(fs::exists(folder() / tried[0]));
    EXPECT_FALSE(fs::exists(folder() / tried[1]));
    // The first two tried are gone, and the failed one and the two never reached remain.
    EXPECT_EQ(entries(), 3u);  // the failed one and the two never looked at
}

TEST_F(SessionStorageTest, ClearAllWithoutAFolderSucceeds) {
    // With a file at the session folder's path, stat succeeds but opendir fails, giving an error.
    put(home_.data_dir() / "leetcode_session", "a file, not a folder");
    Status st = clear_all_encrypted_sessions();
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error(), "Failed to read session directory: Not a directory");

    fs::remove(home_.data_dir() / "leetcode_session");
    // With a file blocking the data folder's parent, the session folder cannot exist, stat fails,
    // and clearing succeeds with nothing to do.
    put(home_.path() / ".local" / "share", "blocks every folder below");
    EXPECT_TRUE(clear_all_encrypted_sessions());
}

}  // namespace
}  // namespace tallowick
