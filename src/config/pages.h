#pragma once
// Answering the main window's requests for the program's own pages.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "config/embedded.h"

namespace tallowick::config {

// The page origin: the scheme registered on the main window's web context.
inline constexpr std::string_view kPageScheme = "tallowick";
inline constexpr std::string_view kPageOrigin = "tallowick://localhost";

struct PageResponse {
    std::string path;          // the table entry that answered
    std::string content_type;  // "text/html", "text/css", "text/javascript", ...
    std::vector<std::uint8_t> body;
};

// "text/html" for ".html" etc.; "application/octet-stream" for unknown extensions.
std::string content_type_for(std::string_view path);

// The table entry answering a request path: one trailing "/" dropped, "" and "/" mean
// "/index.html", then the path itself, path + ".html", path + "/index.html", "/index.html".
// None only when the table has no "/index.html".
const PageFile* find_page(std::span<const PageFile> table, std::string_view request_path);

// find_page, then the entry's Brotli stream decoded. None when nothing answers or the stream
// is damaged.
std::optional<PageResponse> serve_page(std::span<const PageFile> table, std::string_view request_path);

std::optional<std::vector<std::uint8_t>> brotli_decode(std::span<const unsigned char> stream);

// True for an address of the program's own pages ("tallowick://localhost" and its paths).
bool is_own_origin(std::string_view url);

// True for an address the main window's frames may load: the program's own pages, and the
// blank and inline documents whose content the page itself writes ("about:blank",
// "about:srcdoc"). Everything else would replace or embed a page that is not the program's.
bool own_pages_may_load(std::string_view url);

}  // namespace tallowick::config
