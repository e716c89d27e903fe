#include "embed.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>

#include <brotli/encode.h>
#include <png.h>
#include <sodium.h>

namespace tallowick::embed {
namespace fs = std::filesystem;

namespace {

bool read_file(const fs::path& p, std::vector<std::uint8_t>& out) {
    std::ifstream in(p, std::ios::binary);
    if (!in) return false;
    out.assign(std::istreambuf_iterator<char>(in), {});
    return !in.bad();
}

bool ends_with(const std::string& s, const std::string& suffix) {
    return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

void append_bytes(std::ostringstream& o, const std::vector<std::uint8_t>& bytes) {
    static const char* hex = "0123456789abcdef";
    std::string line;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        line += "0x";
        line += hex[bytes[i] >> 4];
        line += hex[bytes[i] & 15];
        line += ',';
        if (i % 20 == 19) {
            o << line << '\n';
            line.clear();
        }
    }
    o << line << '\n';
}

// A C++ string literal of any text (no raw literal: the text may hold any delimiter).
std::string literal(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n\"\n\""; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20 || c == '?') {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\%03o", c);
                out += buf;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    return out + "\"";
}

}  // namespace

std::vector<std::uint8_t> brotli_compress(const std::vector<std::uint8_t>& bytes) {
    std::size_t size = BrotliEncoderMaxCompressedSize(bytes.size());
    if (size == 0) size = bytes.size() + 1024;
    std::vector<std::uint8_t> out(size);
    if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(),
                               bytes.data(), &size, out.data())) {
        return {};
    }
    out.resize(size);
    return out;
}

std::string sha256_hash_source(const std::vector<std::uint8_t>& bytes) {
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, bytes.data(), bytes.size());
    char b64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
    sodium_bin2base64(b64, sizeof b64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
    return std::string("'sha256-") + b64 + "'";
}

bool read_pages(const fs::path& dist, PageBundle& out, std::string& error) {
    std::error_code ec;
    if (!fs::is_directory(dist, ec)) {
        error = "page folder " + dist.string() + " does not exist (build the page first)";
        return false;
    }
    out = {};
    for (auto it = fs::recursive_directory_iterator(dist, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        if (!it->is_regular_file()) continue;
        EmbeddedFile f;
        f.request_path = "/" + fs::relative(it->path(), dist).generic_string();
        std::vector<std::uint8_t> bytes;
        if (!read_file(it->path(), bytes)) {
            error = "cannot read " + it->path().string();
            return false;
        }
        f.original_size = bytes.size();
        f.brotli = brotli_compress(bytes);
        if (f.brotli.empty()) {
            error = "cannot compress " + it->path().string();
            return false;
        }
        if (ends_with(f.request_path, ".js")) f.script_digest = sha256_hash_source(bytes);
        out.files.push_back(std::move(f));
    }
    if (ec) {
        error = "cannot list " + dist.string() + ": " + ec.message();
        return false;
    }
    std::sort(out.files.begin(), out.files.end(),
              [](const EmbeddedFile& a, const EmbeddedFile& b) { return a.request_path < b.request_path; });
    for (const auto& f : out.files) {
        if (!f.script_digest.empty()) out.script_digests.push_back(f.script_digest);
    }
    if (std::none_of(out.files.begin(), out.files.end(),
                     [](const EmbeddedFile& f) { return f.request_path == "/index.html"; })) {
        error = "page folder " + dist.string() + " has no index.html";
        return false;
    }
    return true;
}

bool decode_png_rgba(const fs::path& png, std::uint32_t& width, std::uint32_t& height,
                     std::vector<std::uint8_t>& rgba, std::string& error) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, png.c_str())) {
        error = "cannot read " + png.string() + ": " + image.message;
        return false;
    }
    image.format = PNG_FORMAT_RGBA;
    rgba.assign(PNG_IMAGE_SIZE(image), 0);
    if (!png_image_finish_read(&image, nullptr, rgba.data(), 0, nullptr)) {
        error = "cannot decode " + png.string() + ": " + image.message;
        png_image_free(&image);
        return false;
    }
    width = image.width;
    height = image.height;
    return true;
}

std::string generate_source(const GeneratedInputs& in) {
    std::ostringstream o;
    o << "// Generated at build time from the page build and config/. Do not edit.\n"
         "#include \"config/embedded.h\"\n\n"
         "namespace tallowick::config::embedded {\nnamespace {\n";
    for (std::size_t i = 0; i < in.pages.files.size(); ++i) {
        o << "// " << in.pages.files[i].request_path << " (" << in.pages.files[i].original_size << " bytes)\n";
        o << "const unsigned char file" << i << "[] = {\n";
        append_bytes(o, in.pages.files[i].brotli);
        o << "};\n";
    }
    o << "const PageFile files[] = {\n";
    for (std::size_t i = 0; i < in.pages.files.size(); ++i) {
        o << "    {" << literal(in.pages.files[i].request_path) << ", {file" << i << ", sizeof file" << i << "}},\n";
    }
    o << "};\n";
    o << "const char* const digests[] = {\n";
    for (const auto& d : in.pages.script_digests) o << "    " << literal(d) << ",\n";
    o << "    nullptr,\n};\n";
    o << "const unsigned char icon[] = {\n";
    append_bytes(o, in.icon_rgba);
    o << "0};\n";
    o << "}  // namespace\n\n";
    o << "std::span<const PageFile> page_files() { return files; }\n";
    o << "std::span<const char* const> script_digests() { return {digests, " << in.pages.script_digests.size()
      << "}; }\n";
    o << "std::string_view app_json() {\n    return " << literal(in.app_json) << ";\n}\n";
    o << "std::string_view permissions_json() {\n    return " << literal(in.permissions_json) << ";\n}\n";
    o << "IconData default_icon() { return {" << in.icon_width << ", " << in.icon_height << ", {icon, "
      << in.icon_rgba.size() << "}}; }\n";
    o << "}  // namespace tallowick::config::embedded\n";
    return o.str();
}

}  // namespace tallowick::embed
