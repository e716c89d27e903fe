#pragma once
// Test helper: read and write whole files without going through the code under test.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace tallowick::platform {

inline std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline void write_file(const std::filesystem::path& p, const std::string& text) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

}  // namespace tallowick::platform
