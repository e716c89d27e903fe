// tallowick-embed --dist DIR --app CONFIG --permissions CONFIG [--icon PNG] --out FILE
// Writes FILE only when its text changes, so an unchanged page build rebuilds nothing.
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>

#include <sodium.h>

#include "embed.h"

namespace {
bool read_text(const std::string& path, std::string& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream s;
    s << in.rdbuf();
    out = s.str();
    return true;
}
}  // namespace

int main(int argc, char** argv) {
    using namespace tallowick::embed;
    std::map<std::string, std::string> args;
    for (int i = 1; i + 1 < argc; i += 2) args[argv[i]] = argv[i + 1];
    for (const char* key : {"--dist", "--app", "--permissions", "--out"}) {
        if (!args.count(key)) {
            std::cerr << "tallowick-embed: missing " << key << "\n";
            return 2;
        }
    }
    if (sodium_init() < 0) {
        std::cerr << "tallowick-embed: libsodium failed to start\n";
        return 1;
    }
    GeneratedInputs in;
    std::string error;
    const bool placeholder = args.count("--placeholder-without-dist") && args["--placeholder-without-dist"] == "1" &&
                             !std::filesystem::exists(std::filesystem::path(args["--dist"]) / "index.html");
    if (placeholder) {
        // Only while the build has no page build of its own: a page that says so.
        const std::string html = "<!doctype html><title>Tallowick</title><p>The page was not built.</p>\n";
        EmbeddedFile f{"/index.html", brotli_compress({html.begin(), html.end()}), html.size(), ""};
        in.pages.files.push_back(std::move(f));
    } else if (!read_pages(args["--dist"], in.pages, error)) {
        std::cerr << "tallowick-embed: " << error << "\n";
        return 1;
    }
    if (!read_text(args["--app"], in.app_json) || !read_text(args["--permissions"], in.permissions_json)) {
        std::cerr << "tallowick-embed: cannot read the configuration files\n";
        return 1;
    }
    if (args.count("--icon") &&
        !decode_png_rgba(args["--icon"], in.icon_width, in.icon_height, in.icon_rgba, error)) {
        std::cerr << "tallowick-embed: " << error << "\n";
        return 1;
    }
    const std::string text = generate_source(in);
    std::string old;
    if (read_text(args["--out"], old) && old == text) return 0;
    std::ofstream out(args["--out"], std::ios::binary | std::ios::trunc);
    out << text;
    if (!out.flush()) {
        std::cerr << "tallowick-embed: cannot write " << args["--out"] << "\n";
        return 1;
    }
    return 0;
}
