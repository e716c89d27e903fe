/*
 * Tests the desktop Exec quoting pair as a round trip over a table, then runs XdgAutostart against
 * a temporary home with a stub executable made in SetUp. The fixture checks queries on
 * hand-written entries and what enable writes. It confirms that an awkward path survives GLib's
 * key-file reader and shell split, that the folder follows an absolute XDG_CONFIG_HOME, and the
 * exact error texts for unreadable, undecodable and unwritable entries and for a missing HOME.
 * Each fixture test builds fresh services, so no state carries over between calls except the files
 * on disk.
 */
#include "platform/autostart.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include "platform/fs.h"
#include "platform/test_home.h"

namespace tallowick::platform {
namespace {

namespace fs = std::filesystem;

// Each row must hold both ways: desktop_exec_line gives exactly `line`, and parsing `line` gives
// back `argv`. The program is always quoted, plain arguments such as "--minimized" stay bare, and
// '%' is doubled even outside quotes. Inside quotes '"', '$', '`' and '\' get a backslash, so
// a"b$c`d\e becomes a\"b\$c\`d\\e.
TEST(DesktopExec, QuotingTable) {
    struct Case {
        std::vector<std::string> argv;
        std::string line;  // before the file's string escapes
    } cases[] = {
        {{"/usr/bin/tallowick", "--minimized"}, "\"/usr/bin/tallowick\" --minimized"},
        {{"/opt/My Apps/tallowick", "--minimized"}, "\"/opt/My Apps/tallowick\" --minimized"},
        {{"/opt/a\"b$c`d\\e/t"}, "\"/opt/a\\\"b\\$c\\`d\\\\e/t\""},
        {{"/opt/100%/t", "50%"}, "\"/opt/100%%/t\" 50%%"},
        {{"/x", "a b", "", "it's"}, "\"/x\" \"a b\" \"\" \"it's\""},
        {{"/x", "semi;colon", "~home"}, "\"/x\" \"semi;colon\" \"~home\""},
    };
    // The same row drives both directions, so a quoting change must keep the parser able to read
    // it back.
    for (const auto& c : cases) {
        EXPECT_EQ(desktop_exec_line(c.argv), c.line);
        auto back = parse_desktop_exec(c.line);
        ASSERT_TRUE(back) << c.line;
        EXPECT_EQ(*back, c.argv) << c.line;
    }
}

// Lines written by other tools: bare words and extra blanks split on whitespace. Empty or blank
// lines, an open quote, a backslash before a character that needs no escape, text glued to a
// closing quote and an unquoted '$' all give no argv.
TEST(DesktopExec, ParsesOtherWritersAndRefusesBrokenLines) {
    struct Case {
        std::string line;
        std::optional<std::vector<std::string>> argv;
    } cases[] = {
        {"/usr/bin/tallowick --minimized", {{"/usr/bin/tallowick", "--minimized"}}},
        {"  /usr/bin/tallowick   --minimized  ", {{"/usr/bin/tallowick", "--minimized"}}},
        {"\"/usr/bin/tallowick\"", {{"/usr/bin/tallowick"}}},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"\"/unterminated", std::nullopt},
        {"\"/bad\\escape\"", std::nullopt},
        {"\"/a\"b", std::nullopt},         // text glued to a closing quote
        {"/has$dollar", std::nullopt},     // reserved character outside quotes
    };
    // The optionals are compared whole, so a refused line must give nullopt, not an empty vector.
    for (const auto& c : cases) EXPECT_EQ(parse_desktop_exec(c.line), c.argv) << c.line;
}

// Every test gets a fresh temporary home, so the entry folder starts absent.
class AutostartTest : public ::testing::Test {
protected:
    // A real file stands in for the program, so the service has a concrete path of its own to
    // match against Exec.
    void SetUp() override {
        exe_ = home_.path() / "bin" / "tallowick";
        fs::create_directories(exe_.parent_path());
        std::ofstream(exe_) << "#!/bin/sh\n";
    }
    // Clears the write hook even when a test stopped on a failed ASSERT before it could reset the
    // hook itself.
    void TearDown() override { set_write_failure_hook(nullptr); }

    // The default location under the temporary home, which holds while XDG_CONFIG_HOME is unset or
    // relative.
    fs::path entry() const { return home_.path() / ".config" / "autostart" / "tallowick.desktop"; }
    // Binary mode writes the text byte for byte, so the CRLF case reaches the parser as written.
    void put_entry(const std::string& text) const {
        fs::create_directories(entry().parent_path());
        std::ofstream(entry(), std::ios::binary) << text;
    }
    // Passing the executable explicitly keeps the service from using /proc/self/exe, which here is
    // the test binary.
    XdgAutostart service() const { return XdgAutostart({"--minimized"}, exe_); }
    // value() throws on a read failure, which fails the test instead of comparing against empty
    // text.
    static std::string read(const fs::path& p) { return read_text_file(p).value(); }

    ScopedTempHome home_;
    fs::path exe_;
};

// A first query answers false without creating the folder. Enable then writes exactly these six
// lines with mode 0644, and a second query on the same object answers true.
TEST_F(AutostartTest, EnableWritesAnEntryThatStartsThisProgramMinimized) {
    auto svc = service();
    auto before = svc.is_enabled();
    ASSERT_TRUE(before) << before.error();
    EXPECT_FALSE(*before);
    EXPECT_FALSE(fs::exists(entry().parent_path()));  // a query creates nothing

    ASSERT_TRUE(svc.enable());
    EXPECT_EQ(read(entry()),
              "[Desktop Entry]\n"
              "Type=Application\n"
              "Name=Tallowick\n"
              "Exec=\"" + exe_.string() + "\" --minimized\n"
              "Terminal=false\n"
              "X-GNOME-Autostart-enabled=true\n");
    // Only the permission bits are compared, so file-type bits in st_mode do not matter.
    struct stat st {};
    ASSERT_EQ(::stat(entry().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    auto after = svc.is_enabled();
    ASSERT_TRUE(after) << after.error();
    EXPECT_TRUE(*after);
}

// Only Exec and Hidden in the [Desktop Entry] group count, and only the first Exec word is matched
// against our program, also through a symlink. A relative program or broken quoting gives false,
// not an error, and comments and CRLF endings are tolerated.
TEST_F(AutostartTest, QueryReadsExistingEntries) {
    const std::string exe = exe_.string();
    fs::create_symlink(exe_, home_.path() / "link");
    struct Case {
        const char* what;
        std::string text;
        bool enabled;
    } cases[] = {
        {"plain", "[Desktop Entry]\nExec=" + exe + " --minimized\n", true},
        {"no arguments", "[Desktop Entry]\nExec=" + exe + "\n", true},
        {"blanks around =", "[Desktop Entry]\nType = Application\nExec = \"" + exe + "\" --minimized\n", true},
        {"hidden", "[Desktop Entry]\nExec=" + exe + "\nHidden=true\n", false},
        {"hidden false", "[Desktop Entry]\nHidden=false\nExec=" + exe + "\n", true},
        {"via a link", "[Desktop Entry]\nExec=" + (home_.path() / "link").string() + " --minimized\n", true},
        {"another program", "[Desktop Entry]\nExec=/usr/bin/other --minimized\n", false},
        {"our path as an argument", "[Desktop Entry]\nExec=/usr/bin/env " + exe + "\n", false},
        {"relative program", "[Desktop Entry]\nExec=tallowick --minimized\n", false},
        {"exec in another group", "[Desktop Action x]\nExec=" + exe + "\n[Desktop Entry]\nType=Application\n", false},
        {"hidden in another group", "[Desktop Entry]\nExec=" + exe + "\n[Other]\nHidden=true\n", true},
        {"no exec", "[Desktop Entry]\nType=Application\n", false},
        {"broken quoting", "[Desktop Entry]\nExec=\"" + exe + "\n", false},
        {"comments and CRLF", "# made by hand\r\n[Desktop Entry]\r\nExec=" + exe + "\r\n", true},
        {"empty file", "", false},
    };
    // Each round overwrites the same entry file and asks a new service, so no case sees an earlier
    // one.
    for (const auto& c : cases) {
        put_entry(c.text);
        auto got = service().is_enabled();
        ASSERT_TRUE(got) << c.what << ": " << got.error();
        EXPECT_EQ(*got, c.enabled) << c.what;
    }
}

// A hidden entry and one that points at an old path both read as off. Enable overwrites either,
// and the next query answers true.
TEST_F(AutostartTest, EnableRepairsAnEntryThatIsOffOrForeign) {
    for (const std::string& text : {"[Desktop Entry]\nExec=" + exe_.string() + "\nHidden=true\n",
                                   std::string("[Desktop Entry]\nExec=/old/place/tallowick --minimized\n")}) {
        put_entry(text);
        EXPECT_FALSE(*service().is_enabled());
        ASSERT_TRUE(service().enable());
        EXPECT_TRUE(*service().is_enabled());
    }
}

TEST_F(AutostartTest, AwkwardExecutablePathsRoundTrip) {
    // A blank, a dollar, a backslash and a percent sign: quoting, then the file's own escapes.
    exe_ = home_.path() / "My $App\\dir" / "tall%wick";
    fs::create_directories(exe_.parent_path());
    std::ofstream(exe_) << "x";
    ASSERT_TRUE(service().enable());
    const std::string text = read(entry());
    const std::string want = "Exec=\"" + home_.path().string() + "/My \\\\$App\\\\\\\\dir/tall%%wick\" --minimized\n";
    EXPECT_NE(text.find(want), std::string::npos) << text;
    EXPECT_TRUE(*service().is_enabled());

    // What a desktop launcher makes of it: GLib's key-file reader, "%%" expansion, shell split.
    GKeyFile* kf = g_key_file_new();
    ASSERT_TRUE(g_key_file_load_from_file(kf, entry().c_str(), G_KEY_FILE_NONE, nullptr));
    gchar* exec = g_key_file_get_string(kf, "Desktop Entry", "Exec", nullptr);
    ASSERT_NE(exec, nullptr);
    std::string expanded;
    // Undoes the field-code escape as a launcher would: the first '%' of a pair is kept and the
    // second is skipped.
    for (const char* p = exec; *p; ++p) {
        expanded += *p;
        if (p[0] == '%' && p[1] == '%') ++p;
    }
    gchar** argv = nullptr;
    // A shell-style split that yields exactly two words proves the quoting kept the blank inside
    // the first argument.
    ASSERT_TRUE(g_shell_parse_argv(expanded.c_str(), nullptr, &argv, nullptr));
    ASSERT_EQ(g_strv_length(argv), 2u);
    EXPECT_EQ(std::string(argv[0]), exe_.string());
    EXPECT_EQ(std::string(argv[1]), "--minimized");
    g_strfreev(argv);
    g_free(exec);
    g_key_file_free(kf);
}

// An absolute XDG_CONFIG_HOME moves the entry, and enable writes it there. A relative value is
// ignored, so the path falls back to the one under HOME.
TEST_F(AutostartTest, FolderFollowsXdgConfigHome) {
    const fs::path xdg = home_.path() / "xdg-config";
    ::setenv("XDG_CONFIG_HOME", xdg.c_str(), 1);
    EXPECT_EQ(XdgAutostart::entry_path(), xdg / "autostart" / "tallowick.desktop");
    ASSERT_TRUE(service().enable());
    EXPECT_TRUE(fs::exists(xdg / "autostart" / "tallowick.desktop"));
    ::setenv("XDG_CONFIG_HOME", "relative", 1);  // ignored, as XDG says
    EXPECT_EQ(XdgAutostart::entry_path(), entry());
}

TEST_F(AutostartTest, Errors) {
    // An unreadable entry: the query is an error, not a no.
    fs::create_directories(entry());
    auto dir = service().is_enabled();
    ASSERT_FALSE(dir);
    EXPECT_EQ(dir.error(), "Failed to read autostart entry: Is a directory");
    fs::remove(entry());

    // The byte 0xFF never appears in UTF-8, so reading the entry must fail rather than answer no.
    put_entry("[Desktop Entry]\nName=\xFF\n");
    auto bad = service().is_enabled();
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), "Failed to read autostart entry: stream did not contain valid UTF-8");

    // The hook's text becomes the reason after "Failed to write autostart entry: ", which
    // simulates a full disk without filling one.
    set_write_failure_hook([](const fs::path&) { return std::string("No space left on device"); });
    Status full = service().enable();
    ASSERT_FALSE(full);
    EXPECT_EQ(full.error(), "Failed to write autostart entry: No space left on device");
    set_write_failure_hook(nullptr);

    ::unsetenv("HOME");
    // With HOME gone, querying and enabling both fail with the same text before touching any file.
    const std::string none = "Failed to find the autostart folder: neither XDG_CONFIG_HOME nor HOME is an absolute path";
    auto q = service().is_enabled();
    ASSERT_FALSE(q);
    EXPECT_EQ(q.error(), none);
    Status e = service().enable();
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error(), none);
}

TEST(CurrentExecutable, IsThisTestBinary) {
    auto exe = current_executable();
    ASSERT_TRUE(exe) << exe.error();
    EXPECT_TRUE(exe->is_absolute());
    // Ties the test to the build's binary name, so renaming that target breaks this check.
    EXPECT_EQ(exe->filename(), "platform_test");
}

}  // namespace
}  // namespace tallowick::platform
