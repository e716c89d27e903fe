/*
 * Serves the program's embedded pages. find_page maps a request path to a table entry through a
 * fixed list of candidates, and brotli_decode expands that entry's stored stream. serve_page
 * combines both with a content type chosen by file extension. The two origin checks decide which
 * addresses count as the program's own pages.
 */
#include "config/pages.h"

#include <brotli/decode.h>

namespace tallowick::config {

namespace {
bool ends_with(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}
// Linear scan by exact string comparison; the first equal entry wins.
const PageFile* lookup(std::span<const PageFile> table, std::string_view path) {
    for (const auto& f : table) {
        if (f.request_path == path) return &f;
    }
    return nullptr;
}
}  // namespace

// Suffixes are compared case-sensitively, so "/X.HTML" gets application/octet-stream.
std::string content_type_for(std::string_view path) {
    static constexpr std::pair<std::string_view, std::string_view> types[] = {
        {".html", "text/html"},   {".css", "text/css"},      {".js", "text/javascript"},
        {".mjs", "text/javascript"}, {".json", "application/json"}, {".svg", "image/svg+xml"},
        {".png", "image/png"},    {".ico", "image/x-icon"},  {".woff2", "font/woff2"},
        {".txt", "text/plain"},
    };
    for (const auto& [ext, type] : types) {
        if (ends_with(path, ext)) return std::string(type);
    }
    return "application/octet-stream";
}

const PageFile* find_page(std::span<const PageFile> table, std::string_view request_path) {
    std::string path(request_path);
    // Only one trailing slash is removed: "/docs//" becomes "/docs/" and is answered only by the
    // final "/index.html" candidate.
    if (!path.empty() && path.back() == '/') path.pop_back();
    if (path.empty()) path = "/index.html";
    for (const std::string& candidate : {path, path + ".html", path + "/index.html", std::string("/index.html")}) {
        if (const PageFile* f = lookup(table, candidate)) return f;
    }
    return nullptr;
}

std::optional<std::vector<std::uint8_t>> brotli_decode(std::span<const unsigned char> stream) {
    BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    if (!state) return std::nullopt;
    std::vector<std::uint8_t> out;
    std::size_t avail_in = stream.size();
    const std::uint8_t* next_in = stream.data();
    BrotliDecoderResult r = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
    std::uint8_t buf[64 * 1024];
    // Keeps going while the decoder reports a full 64 KiB buffer, appending each chunk; any other
    // result ends the loop.
    while (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
        std::size_t avail_out = sizeof buf;
        std::uint8_t* next_out = buf;
        r = BrotliDecoderDecompressStream(state, &avail_in, &next_in, &avail_out, &next_out, nullptr);
        out.insert(out.end(), buf, next_out);
    }
    BrotliDecoderDestroyInstance(state);
    // A truncated stream asks for more input; bytes after its end are damage too.
    if (r != BROTLI_DECODER_RESULT_SUCCESS || avail_in != 0) return std::nullopt;
    return out;
}

std::optional<PageResponse> serve_page(std::span<const PageFile> table, std::string_view request_path) {
    const PageFile* f = find_page(table, request_path);
    if (!f) return std::nullopt;
    auto body = brotli_decode(f->brotli);
    if (!body) return std::nullopt;
    // The reported path is the matched entry's, so "/about" is answered as "/about.html" with
    // text/html.
    return PageResponse{std::string(f->request_path), content_type_for(f->request_path), std::move(*body)};
}

bool is_own_origin(std::string_view url) {
    if (url.substr(0, kPageOrigin.size()) != kPageOrigin) return false;
    // "tallowick://localhost.example/" or "...localhost:8080" name another origin.
    return url.size() == kPageOrigin.size() || url[kPageOrigin.size()] == '/';
}

bool own_pages_may_load(std::string_view url) {
    return is_own_origin(url) || url == "about:blank" || url == "about:srcdoc";
}

}  // namespace tallowick::config
