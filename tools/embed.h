#pragma once
// Build-time embedding of the page files and the configuration data into a generated source.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tallowick::embed {

struct EmbeddedFile {
    std::string request_path;             // "/index.html", "/assets/index-x.js"
    std::vector<std::uint8_t> brotli;     // one complete Brotli stream
    std::size_t original_size = 0;
    std::string script_digest;            // scripts only
};

struct PageBundle {
    std::vector<EmbeddedFile> files;      // sorted by request path
    std::vector<std::string> script_digests;  // "'sha256-...'" of each script, in file order
};

// Reads every regular file under `dist`. Fails (with a text) when the folder or its
// "/index.html" is missing, or a file cannot be read.
bool read_pages(const std::filesystem::path& dist, PageBundle& out, std::string& error);

std::vector<std::uint8_t> brotli_compress(const std::vector<std::uint8_t>& bytes);
std::string sha256_hash_source(const std::vector<std::uint8_t>& bytes);

// Decodes a PNG to 8-bit RGBA rows from the top.
bool decode_png_rgba(const std::filesystem::path& png, std::uint32_t& width, std::uint32_t& height,
                     std::vector<std::uint8_t>& rgba, std::string& error);

struct GeneratedInputs {
    PageBundle pages;
    std::string app_json;
    std::string permissions_json;
    std::uint32_t icon_width = 0, icon_height = 0;
    std::vector<std::uint8_t> icon_rgba;
};

// The C++ source defining the symbols of config/embedded.h.
std::string generate_source(const GeneratedInputs& in);

}  // namespace tallowick::embed
