// The bridge's message bounds, just under and just over each, and brackets inside strings.
#include "shell/bridge_message.h"

#include <gtest/gtest.h>

#include <string>

namespace tallowick::shell {
namespace {

// An invoke message whose arguments hold `levels` nested arrays: the whole text is nested
// levels + 1 deep (the message object itself is level 1).
std::string nested(std::size_t levels) {
    return R"({"kind":"invoke","cmd":"get_settings","args":)" + std::string(levels, '[') + std::string(levels, ']') +
           "}";
}

// An invoke message of exactly `bytes` bytes, its arguments padded with one string.
std::string sized(std::size_t bytes) {
    const std::string head = R"({"kind":"invoke","cmd":"get_settings","args":{"pad":")";
    const std::string tail = R"("}})";
    return head + std::string(bytes - head.size() - tail.size(), 'x') + tail;
}

TEST(BridgeMessage, BoundsJustUnderAndJustOver) {
    const std::string too_deep = "bridge message refused: nested deeper than 256 levels";
    const std::string too_large = "bridge message refused: larger than 1048576 bytes";
    struct Case {
        const char* what;
        std::string text;
        std::string error;  // empty: accepted
    } cases[] = {
        {"256 levels", nested(255), ""},
        {"257 levels", nested(256), too_deep},
        {"100,000 levels", nested(100000), too_deep},
        {"256 levels of objects", std::string(255, '{') + "{}" + std::string(255, '}'), ""},
        {"257 levels of objects", std::string(256, '{') + "{}" + std::string(256, '}'), too_deep},
        {"1 MiB", sized(kMaxBridgeMessageBytes), ""},
        {"1 MiB and a byte", sized(kMaxBridgeMessageBytes + 1), too_large},
        {"5 MiB", sized(5 * kMaxBridgeMessageBytes), too_large},
        // Brackets inside strings are text, escaped quotes do not end a string.
        {"brackets in a string", R"({"args":{"pad":")" + std::string(1000, '[') + R"("}})", ""},
        {"escaped quote", R"({"args":{"pad":"\")" + std::string(1000, '{') + R"("}})", ""},
        {"escaped backslash ends the string", R"({"a":"\\")" + std::string(300, '[') + std::string(300, ']') + "}",
         too_deep},
        // Closings beyond the openings do not earn depth for later openings.
        {"stray closings", std::string(1000, ']') + nested(255), ""},
        {"empty", "", ""},
    };
    for (const auto& c : cases) {
        const Status st = check_bridge_message(c.text);
        if (c.error.empty()) {
            EXPECT_TRUE(st) << c.what << ": " << (st ? "" : st.error());
        } else {
            ASSERT_FALSE(st) << c.what;
            EXPECT_EQ(st.error(), c.error) << c.what;
        }
    }
}

}  // namespace
}  // namespace tallowick::shell
