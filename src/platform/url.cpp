#include "platform/url.h"

#include <glib.h>

#include <string>

namespace tallowick::platform {
namespace {

std::optional<std::string> opt(const char* s) {
    if (!s) return std::nullopt;
    return std::string(s);
}

}  // namespace

Result<Url> parse_url(std::string_view text) {
    // GUri needs a C string; an embedded NUL cannot be part of a valid URL.
    if (text.find('\0') != std::string_view::npos) return err("URI contains a NUL character");
    const std::string owned(text);
    GError* error = nullptr;
    // ENCODED keeps path, query and fragment as written, so a percent-escape that decodes to
    // a NUL or to invalid UTF-8 does not make a valid address unparsable.
    GUri* uri = g_uri_parse(owned.c_str(), G_URI_FLAGS_ENCODED, &error);
    if (!uri) {
        std::string message = error ? error->message : "Invalid URI";
        if (error) g_error_free(error);
        return err(std::move(message));
    }
    Url url;
    url.scheme = g_uri_get_scheme(uri);  // GUri lower-cases the scheme
    url.host = opt(g_uri_get_host(uri));
    if (int port = g_uri_get_port(uri); port >= 0) url.port = port;
    url.path = g_uri_get_path(uri);
    url.query = opt(g_uri_get_query(uri));
    url.fragment = opt(g_uri_get_fragment(uri));
    g_uri_unref(uri);
    return url;
}

}  // namespace tallowick::platform
