#include "platform/url.h"

#include <glib.h>

#include <string>

namespace tallowick::platform {
namespace {

std::optional<std::string> opt(const char* s) {
    if (!s) return std::nullopt;
    return std::string(s);
}

// The schemes whose hosts are domain names (WebKit's "special" schemes); every other scheme's
// host is an opaque name that WebKit reports unchanged.
bool has_domain_host(std::string_view scheme) {
    return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
           scheme == "file";
}

// The host exactly as written in an address GUri has accepted: GUri decodes even escapes of
// unreserved characters ("%2D" becomes "-") and turns non-ASCII names into punycode.
std::string host_as_written(std::string_view text, std::size_t scheme_length) {
    std::string_view authority = text.substr(scheme_length + 3);  // after "scheme://"
    authority = authority.substr(0, authority.find_first_of("/?#"));
    if (auto at = authority.find('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    if (authority.starts_with('[')) return std::string(authority.substr(1, authority.find(']') - 1));
    return std::string(authority.substr(0, authority.find(':')));
}

}  // namespace

Result<Url> parse_url(std::string_view text) {
    // GUri needs a C string; an embedded NUL cannot be part of a valid URL.
    if (text.find('\0') != std::string_view::npos) return err("URI contains a NUL character");
    const std::string owned(text);
    GError* error = nullptr;
    // ENCODED keeps escapes of reserved characters in path, query and fragment, so one that
    // decodes to a NUL or to invalid UTF-8 does not make a valid address unparsable; NON_DNS
    // does the same for the host of an address that is not a domain's.
    const char* peeked = g_uri_peek_scheme(owned.c_str());
    const bool domain = peeked && has_domain_host(peeked);
    const auto flags = static_cast<GUriFlags>(G_URI_FLAGS_ENCODED | (domain ? 0 : G_URI_FLAGS_NON_DNS));
    GUri* uri = g_uri_parse(owned.c_str(), flags, &error);
    if (!uri) {
        std::string message = error ? error->message : "Invalid URI";
        if (error) g_error_free(error);
        return err(std::move(message));
    }
    Url url;
    url.scheme = g_uri_get_scheme(uri);  // GUri lower-cases the scheme
    if (const char* host = g_uri_get_host(uri)) {
        const bool as_written = !domain && text.substr(url.scheme.size(), 3) == "://";
        url.host = as_written ? host_as_written(text, url.scheme.size()) : std::string(host);
    }
    if (int port = g_uri_get_port(uri); port >= 0) url.port = port;
    url.path = g_uri_get_path(uri);
    url.query = opt(g_uri_get_query(uri));
    url.fragment = opt(g_uri_get_fragment(uri));
    g_uri_unref(uri);
    return url;
}

}  // namespace tallowick::platform
