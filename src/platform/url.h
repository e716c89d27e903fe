#pragma once
// URL parsing for navigation targets: the scheme in ASCII lower case, every other part as
// written (the host of our own scheme is not lower-cased).
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace tallowick::platform {

struct Url {
    std::string scheme;                 // lower case
    std::optional<std::string> host;    // none without "//"; empty for "scheme://"
    std::optional<int> port;
    std::string path;                   // percent-escapes kept as written
    std::optional<std::string> query;
    std::optional<std::string> fragment;
};

// An absolute URL; the error is the parser's message.
Result<Url> parse_url(std::string_view text);

}  // namespace tallowick::platform
