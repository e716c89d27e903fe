/*
 * Checks parse_url against two tables: inputs that must parse, with every field of the result
 * compared, and inputs that must fail, with the exact error text. The first table contrasts the
 * custom scheme with http and https. The custom scheme's host must come back as written, with
 * escapes and letter case intact. http and https hosts come back as GUri reads them, with escapes
 * decoded and non-ASCII names in punycode.
 */
#include "platform/url.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace tallowick::platform {
namespace {

using std::nullopt;

TEST(ParseUrl, Table) {
    struct Case {
        std::string text;
        std::string scheme;
        std::optional<std::string> host;
        std::string path;
        // The defaulted fields let most cases give only text, scheme, host and path.
        std::optional<int> port = nullopt;
        std::optional<std::string> query = nullopt;
        std::optional<std::string> fragment = nullopt;
    } cases[] = {
        // Our own signals, as WebKit reports them: scheme lower-cased, host as written.
        {"tallow-wick://accepted", "tallow-wick", "accepted", ""},
        {"TALLOW-WICK://accepted", "tallow-wick", "accepted", ""},
        {"Tallow-Wick://emergency-exit", "tallow-wick", "emergency-exit", ""},
        {"tallow-wick://Emergency-Exit", "tallow-wick", "Emergency-Exit", ""},
        {"tallow-wick://signed-in/", "tallow-wick", "signed-in", "/"},
        {"tallow-wick:accepted", "tallow-wick", nullopt, "accepted"},
        {"tallow-wick:", "tallow-wick", nullopt, ""},
        {"tallow-wick://", "tallow-wick", "", ""},
        // Its host is compared byte for byte, so no escape in it is decoded.
        {"tallow-wick://emergency%2Dexit", "tallow-wick", "emergency%2Dexit", ""},
        {"tallow-wick://signed%2din", "tallow-wick", "signed%2din", ""},
        {"tallow-wick://%65mergency-exit", "tallow-wick", "%65mergency-exit", ""},
        {"tallow-wick://%C3%A9t%C3%A9", "tallow-wick", "%C3%A9t%C3%A9", ""},
        {"tallow-wick://\xC3\xA9t\xC3\xA9", "tallow-wick", "\xC3\xA9t\xC3\xA9", ""},
        {"tallow-wick://a%00b/x", "tallow-wick", "a%00b", "/x"},
        {"tallow-wick://me@Signed%2Din:81/p?q#f", "tallow-wick", "Signed%2Din", "/p", 81, "q", "f"},
        {"tallow-wick://[::1]:5/", "tallow-wick", "::1", "/", 5},
        // Service pages.
        {"https://leetcode.com/problems/two-sum/", "https", "leetcode.com", "/problems/two-sum/"},
        {"HTTPS://LeetCode.com/problems/x/?envType=daily#desc", "https", "LeetCode.com", "/problems/x/", nullopt,
         "envType=daily", "desc"},
        {"http://127.0.0.1:41234/problems/a%00b/", "http", "127.0.0.1", "/problems/a%00b/", 41234},
        {"http://[::1]:8080/x", "http", "::1", "/x", 8080},
        // Domain hosts as GUri reads them.
        {"https://leet%2Dcode.com/", "https", "leet-code.com", "/"},
        {"http://\xC3\xA9t\xC3\xA9.example/", "http", "xn--t-9fab.example", "/"},
        {"about:blank", "about", nullopt, "blank"},
        {"mailto:someone@example.com", "mailto", nullopt, "someone@example.com"},
    };
    // SCOPED_TRACE tags every failure below with the input text, since the cases have no names.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto got = parse_url(c.text);
        ASSERT_TRUE(got) << got.error();
        EXPECT_EQ(got->scheme, c.scheme);
        EXPECT_EQ(got->host, c.host);
        EXPECT_EQ(got->path, c.path);
        EXPECT_EQ(got->port, c.port);
        EXPECT_EQ(got->query, c.query);
        EXPECT_EQ(got->fragment, c.fragment);
    }
}

// Apart from the NUL case, each message is GUri's own text passed through. parse_url rejects the
// NUL input before GUri sees it, and that input is built with an explicit length of 23 so the NUL
// stays inside the string.
TEST(ParseUrl, ErrorsAreTheParsersMessages) {
    struct Case {
        std::string text;
        std::string message;
    } cases[] = {
        {"", "URI is not absolute, and no base URI was provided"},
        {"accepted", "URI is not absolute, and no base URI was provided"},
        {"https://leetcode.com/a%zz", "Invalid %-encoding in URI"},
        {"https://leetcode.com:99999/", "Port \u2018" "99999\u2019 in URI is out of range"},
        {std::string("tallow-wick://acc\0epted", 23), "URI contains a NUL character"},
    };
    for (const auto& c : cases) {
        auto got = parse_url(c.text);
        ASSERT_FALSE(got) << c.text;
        EXPECT_EQ(got.error(), c.message) << c.text;
    }
}

}  // namespace
}  // namespace tallowick::platform
