#pragma once
#include <filesystem>

namespace tallowick {

// The configuration folder, created with missing parents; fatal "Failed to get project
// directories" or "Failed to create config directory{cause}" when that cannot be done.
std::filesystem::path config_dir();

}  // namespace tallowick
