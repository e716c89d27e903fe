
/*
 * Tests the configuration layer from start to end. A fixture writes a small page folder to a
 * temporary directory and embeds it with the build-time tool. Its tests check that each file
 * round-trips through Brotli, that the script digests match, and that serve_page follows its
 * fallback order. Other tests cover the program's embedded table, the origin and loading rules,
 * the identity and main window from the embedded app document, the permission table and its
 * checks, the opener scope and glob matching. sodium_init runs first wherever a digest is
 * computed.
 */
#include <filesystem>
#include <fstream>
#include <set>

#include <gtest/gtest.h>
#include <sodium.h>

#include "common/fatal.h"
#include "config/app_config.h"
#include "config/pages.h"
#include "config/permissions.h"
#include "embed.h"

namespace tallowick {
namespace {
namespace fs = std::filesystem;

std::vector<std::uint8_t> bytes_of(const std::string& s) { return {s.begin(), s.end()}; }
std::string text_of(const std::vector<std::uint8_t>& b) { return {b.begin(), b.end()}; }

// A page folder as the page build writes it, embedded by the build-time tool.
class PageFolder : public ::testing::Test {
protected:
    // The process id in the folder name keeps parallel test processes out of each other's
    // directories; any leftover copy is removed before writing.
    void SetUp() override {
        ASSERT_GE(sodium_init(), 0);
        dir_ = fs::temp_directory_path() / ("tw-pages-" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        write("index.html", "<!doctype html><script src=\"/assets/index-abc.js\"></script>");
        write("assets/index-abc.js", std::string(5000, 'x') + "console.log(1)");
        write("assets/index-def.css", "body{margin:0}");
        write("about.html", "about page");
        write("docs/index.html", "docs index");
        std::string error;
        ASSERT_TRUE(embed::read_pages(dir_, bundle_, error)) << error;
        // table_ holds spans into bundle_'s Brotli buffers, so bundle_ must outlive table_ and
        // stay unchanged.
        for (const auto& f : bundle_.files) table_.push_back({f.request_path, {f.brotli.data(), f.brotli.size()}});
    }
    void TearDown() override { fs::remove_all(dir_); }
    void write(const std::string& rel, const std::string& text) {
        fs::create_directories((dir_ / rel).parent_path());
        std::ofstream(dir_ / rel, std::ios::binary) << text;
    }
    fs::path dir_;
    embed::PageBundle bundle_;
    std::vector<config::PageFile> table_;
};

TEST_F(PageFolder, EmbedsEveryFileAsOneBrotliStreamWithTheScriptDigest) {
    std::vector<std::string> paths;
    for (const auto& f : bundle_.files) paths.push_back(f.request_path);
    // Expected paths are the relative file names with a leading slash, in sorted order.
    EXPECT_EQ(paths, (std::vector<std::string>{"/about.html", "/assets/index-abc.js", "/assets/index-def.css",
                                               "/docs/index.html", "/index.html"}));
    for (const auto& f : bundle_.files) {
        // substr(1) drops the leading slash to recover the file's path under the folder.
        std::ifstream in(dir_ / f.request_path.substr(1), std::ios::binary);
        const std::vector<std::uint8_t> original(std::istreambuf_iterator<char>(in), {});
        auto decoded = config::brotli_decode({f.brotli.data(), f.brotli.size()});
        ASSERT_TRUE(decoded) << f.request_path;
        EXPECT_EQ(*decoded, original) << f.request_path;
    }
    // Only one .js file exists, so exactly one digest is expected; the CSS and HTML files add
    // none.
    ASSERT_EQ(bundle_.script_digests.size(), 1u);
    // Known answer: the hash-source form of the script's SHA-256.
    EXPECT_EQ(embed::sha256_hash_source(bytes_of("abc")), "'sha256-ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0='");
    const std::string js = std::string(5000, 'x') + "console.log(1)";
    // The digest must be taken over the decoded script text, not over its Brotli stream.
    EXPECT_EQ(bundle_.script_digests[0], embed::sha256_hash_source(bytes_of(js)));
}

// Traces of the fallback: "/about" misses itself and then hits "/about.html"; "/docs" misses
// "/docs" and "/docs.html", then hits "/docs/index.html". Unknown paths, "/../../etc/passwd"
// included, fall through to "/index.html", because lookup only compares whole strings.
TEST_F(PageFolder, AnswersRequestsByTheFallbackOrder) {
    struct Case {
        std::string request, answered_by, type;
    } cases[] = {
        {"", "/index.html", "text/html"},
        {"/", "/index.html", "text/html"},
        {"/index.html", "/index.html", "text/html"},
        {"/index.html/", "/index.html", "text/html"},
        {"/assets/index-abc.js", "/assets/index-abc.js", "text/javascript"},
        {"/assets/index-def.css", "/assets/index-def.css", "text/css"},
        {"/about", "/about.html", "text/html"},
        {"/about/", "/about.html", "text/html"},
        {"/docs", "/docs/index.html", "text/html"},
        {"/favicon.ico", "/index.html", "text/html"},
        {"/assets/missing.js", "/index.html", "text/html"},
        {"/../../etc/passwd", "/index.html", "text/html"},
    };
    for (const auto& c : cases) {
        auto r = config::serve_page(table_, c.request);
        ASSERT_TRUE(r) << c.request;
        EXPECT_EQ(r->path, c.answered_by) << c.request;
        EXPECT_EQ(r->content_type, c.type) << c.request;
    }
    // "/docs/" loses its trailing slash and then resolves like "/docs".
    EXPECT_EQ(text_of(config::serve_page(table_, "/docs/")->body), "docs index");
}

// Cutting the last two bytes leaves the stream unfinished, and appending one byte leaves input
// unread; either case must yield no response.
TEST_F(PageFolder, DamagedStreamOrMissingIndexAnswersNothing) {
    auto index = std::find_if(bundle_.files.begin(), bundle_.files.end(),
                              [](const auto& f) { return f.request_path == "/index.html"; });
    std::vector<std::uint8_t> truncated(index->brotli.begin(), index->brotli.end() - 2);
    std::vector<std::uint8_t> trailing = index->brotli;
    trailing.push_back(0);
    for (const auto& damaged : {truncated, trailing}) {
        std::vector<config::PageFile> t = {{"/index.html", {damaged.data(), damaged.size()}}};
        EXPECT_FALSE(config::serve_page(t, "/")) << damaged.size();
    }
    // With the sorted order, table_[0] is "/about.html". A table without "/index.html" still
    // answers "/about" through the ".html" candidate, but has no last fallback for "/nothing".
    std::vector<config::PageFile> no_index = {table_[0]};
    EXPECT_FALSE(config::serve_page(no_index, "/nothing"));
    EXPECT_TRUE(config::serve_page(no_index, "/about"));
}

// read_pages reports a missing folder through its error text.
TEST(PageEmbedding, RefusesAFolderWithoutIndex) {
    embed::PageBundle b;
    std::string error;
    EXPECT_FALSE(embed::read_pages("/nonexistent-tallowick-dist", b, error));
    EXPECT_NE(error.find("does not exist"), std::string::npos);
}

// Runs against the program's real embedded pages: every stream must decode, and the SHA-256 hash
// sources of all .js files must equal the configured script digests as a set.
TEST(PageEmbedding, TheProgramsTableServesItsIndexAndScriptDigests) {
    ASSERT_GE(sodium_init(), 0);
    const AppConfig c = make_app_context();
    auto index = config::serve_page(c.page_files, "/");
    ASSERT_TRUE(index);
    EXPECT_EQ(index->path, "/index.html");
    std::set<std::string> digests;
    for (const auto& f : c.page_files) {
        auto body = config::brotli_decode(f.brotli);
        ASSERT_TRUE(body) << f.request_path;
        if (f.request_path.ends_with(".js")) digests.insert(embed::sha256_hash_source(*body));
    }
    EXPECT_EQ(digests, std::set<std::string>(c.script_digests.begin(), c.script_digests.end()));
}

// A bare prefix test would accept the longer host, the port and the "@" cases; the character right
// after the origin must be '/' or nothing.
TEST(PageOrigin, OnlyTheProgramsOwnSchemeAndHost) {
    struct Case {
        const char* url;
        bool own;
    } cases[] = {
        {"tallowick://localhost/index.html", true},
        {"tallowick://localhost", true},
        {"tallowick://localhost/", true},
        {"tallowick://localhost.evil.test/index.html", false},
        {"tallowick://localhost:8080/index.html", false},
        {"tallowick://localhost@evil.test/", false},
        {"http://localhost/index.html", false},
        {"https://leetcode.com/problems/two-sum/", false},
        {"about:blank", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(config::is_own_origin(c.url), c.own) << c.url;
}

// Exact comparison rejects "about:blank#x", "about:config" and every other address outside the
// program's origin.
TEST(PageOrigin, TheMainWindowLoadsOnlyItsOwnPagesAndTheDocumentsTheyWrite) {
    struct Case {
        const char* url;
        bool may;
    } cases[] = {
        {"tallowick://localhost/index.html", true},
        {"tallowick://localhost/assets/x.js", true},
        {"about:blank", true},
        {"about:srcdoc", true},
        {"about:blank#x", false},
        {"about:config", false},
        {"tallowick://localhost.evil.test/", false},
        {"http://127.0.0.1:47813/problems/two-sum/", false},
        {"https://leetcode.com/", false},
        {"file:///etc/passwd", false},
        {"data:text/html,<p>x</p>", false},
        {"tallow-wick://accepted", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(config::own_pages_may_load(c.url), c.may) << c.url;
}

// Pins the values read from the embedded app document. The icon checks run only when an icon is
// embedded: 32 × 32 pixels at four bytes each gives 4096 bytes.
TEST(AppContext, IdentityAndMainWindow) {
    const AppConfig c = make_app_context();
    EXPECT_EQ(c.identity.product_name, "tallowick");
    EXPECT_EQ(c.identity.version.text(), "0.1.0");
    EXPECT_EQ(c.identity.version.major, 0u);
    EXPECT_EQ(c.identity.version.minor, 1u);
    EXPECT_TRUE(c.identity.version.pre_release.empty());
    EXPECT_EQ(c.identity.identifier, "com.orvel.tallowick");
    EXPECT_EQ(c.identity.description, "Gamify your LeetCode practice with timed problem challenges");
    EXPECT_EQ(c.identity.authors, std::vector<std::string>{"orvel"});
    ASSERT_EQ(c.windows.size(), 1u);
    const auto& w = c.windows[0];
    EXPECT_EQ(w.label, "main");
    EXPECT_EQ(w.url.kind, shell::WindowUrl::Kind::App);
    EXPECT_EQ(w.url.value, "index.html");
    EXPECT_EQ(w.title, "");
    ASSERT_TRUE(w.inner_size && w.min_inner_size);
    EXPECT_EQ(w.inner_size->width, 650);
    EXPECT_EQ(w.inner_size->height, 900);
    EXPECT_EQ(w.min_inner_size->width, 400);
    EXPECT_EQ(w.min_inner_size->height, 500);
    EXPECT_TRUE(w.center && w.resizable && w.visible && w.focused);
    EXPECT_FALSE(w.decorations || w.fullscreen || w.always_on_top);
    EXPECT_FALSE(w.data_directory);
    ASSERT_EQ(c.window_traits.size(), 1u);
    EXPECT_TRUE(c.window_traits[0].shadow);
    EXPECT_FALSE(c.window_traits[0].skip_taskbar);
    EXPECT_FALSE(c.security.csp || c.security.dev_csp);
    EXPECT_FALSE(c.security.freeze_prototype || c.security.global_script_interface || c.security.asset_protocol);
    if (!c.default_icon.rgba.empty()) {
        EXPECT_EQ(c.default_icon.width, 32u);
        EXPECT_EQ(c.default_icon.height, 32u);
        EXPECT_EQ(c.default_icon.rgba.size(), 4096u);
    }
}

// Goes through the threaded path; the stack constant is 8 × 1024 × 1024 = 8388608 bytes.
TEST(AppContext, BuiltOnAThreadWithAnEightMebibyteStack) {
    const AppConfig c = create_app_config();
    EXPECT_EQ(c.windows.size(), 1u);
    EXPECT_EQ(c.permissions.size(), 94u);
    EXPECT_EQ(kConfigThreadStack, 8388608u);
}

// Groups operations by the text before ":allow-"; the ten family counts add up to 94. Each
// operation must have exactly one grant, for window "main" and own origin only.
TEST(Permissions, NinetyFourOperationsAllForTheMainWindowsOwnPages) {
    const AppConfig c = make_app_context();
    ASSERT_EQ(c.permissions.size(), 94u);
    std::map<std::string, int> families;
    for (const auto& [op, grants] : c.permissions.operations) {
        families[op.substr(0, op.find(":allow-"))]++;
        ASSERT_EQ(grants.size(), 1u) << op;
        EXPECT_EQ(grants[0].windows, std::vector<std::string>{"main"}) << op;
        EXPECT_TRUE(grants[0].own_origin_only) << op;
    }
    EXPECT_EQ(families, (std::map<std::string, int>{{"core:app", 7}, {"core:event", 4}, {"core:image", 5},
                                                    {"core:menu", 22}, {"opener", 2}, {"core:path", 8},
                                                    {"core:resources", 1}, {"core:tray", 11},
                                                    {"core:webview", 4}, {"core:window", 30}}));
}

// Refusals come from an operation absent from the table, a different window label, a foreign page
// origin on "main", and "mainx", which the pattern "main" does not match. Every refusal's text is
// the operation name plus " not allowed".
TEST(Permissions, ChecksOperationWindowAndOrigin) {
    const AppConfig c = make_app_context();
    const config::Caller main{"main", "tallowick://localhost/index.html"};
    struct Case {
        std::string op;
        config::Caller caller;
        bool allowed;
    } cases[] = {
        {"core:window:allow-minimize", main, true},
        {"core:window:allow-toggle-maximize", main, true},
        {"core:window:allow-close", main, true},
        {"core:window:allow-start-dragging", main, true},
        {"opener:allow-open-url", main, true},
        {"core:window:allow-set-always-on-top", main, false},
        {"core:window:allow-set-fullscreen", main, false},
        {"core:window:allow-set-size", main, false},
        {"core:window:allow-set-position", main, false},
        {"core:window:allow-show", main, false},
        {"autostart:allow-enable", main, false},
        {"autostart:allow-is-enabled", main, false},
        {"core:window:allow-minimize", {"leetcode-0", "tallowick://localhost/index.html"}, false},
        {"core:window:allow-minimize", {"leetcode-login", "https://leetcode.com/"}, false},
        {"core:window:allow-minimize", {"main", "https://leetcode.com/"}, false},
        {"core:window:allow-minimize", {"main", "tallowick://localhost.evil.test/"}, false},
        {"core:window:allow-minimize", {"mainx", "tallowick://localhost/index.html"}, false},
    };
    for (const auto& k : cases) {
        Status s = config::check_permission(c.permissions, k.op, k.caller);
        EXPECT_EQ(s.ok(), k.allowed) << k.op << " from " << k.caller.window_label << " " << k.caller.page_url;
        if (!s.ok()) {
            EXPECT_EQ(s.error(), k.op + " not allowed");
        }
    }
}

// The case with an embedded newline is refused by the control-character test before any pattern is
// tried.
TEST(Permissions, OpenerScope) {
    const AppConfig c = make_app_context();
    struct Case {
        const char* url;
        bool allowed;
    } cases[] = {
        {"https://leetcode.com/problems/two-sum/", true},
        {"http://example.test/", true},
        {"mailto:someone@example.test", true},
        {"tel:+15551234", true},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"tallowick://localhost/index.html", false},
        {"ftp://example.test/", false},
        {"https:/missing-slash", false},
        {"https://example.test/\nfile:///etc/passwd", false},
        {"", false},
    };
    for (const auto& k : cases) EXPECT_EQ(config::url_in_scope(c.opener_scope, k.url), k.allowed) << k.url;
}

// "a*c" against "abcd" fails because after the star absorbs "b" the final 'd' has no pattern
// character left to match.
TEST(Permissions, GlobMatch) {
    struct Case {
        const char *pattern, *text;
        bool match;
    } cases[] = {
        {"*", "", true},        {"a*", "a", true},        {"a*c", "abbbc", true}, {"a*c", "abcd", false},
        {"*b*", "abc", true},   {"main", "main", true},   {"main", "main2", false}, {"a*b*c", "axbyc", true},
        {"a*b*c", "axbyd", false},
    };
    for (const auto& k : cases) EXPECT_EQ(config::glob_match(k.pattern, k.text), k.match) << k.pattern << " " << k.text;
}

}  // namespace
}  // namespace tallowick
