#pragma once
// URL parsing for navigation targets: the scheme in ASCII lower case. The host of an http,
// https, ws, wss, ftp or file address is GUri's reading of it; every other scheme's host (our
// own signals') is exactly as written: no escape decoded, no letter case changed.
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace tallowick::platform {

struct Url {
    std::string scheme;                 // lower case
    std::optional<std::string> host;    // none without "//"; empty for "scheme://"
    std::optional<int> port;
    std::string path;                   // escapes of reserved characters kept
    std::optional<std::string> query;
    std::optional<std::string> fragment;
};

// An absolute URL; the error is the parser's message.
Result<Url> parse_url(std::string_view text);

}  // namespace tallowick::platform
