/*
 * Gets the project folders, creates the configuration folder along with any missing parents, and
 * returns its path; a creation error goes to fatal with the system's message.
 */
#include "settings/config_dir.h"

#include <system_error>

#include "common/fatal.h"
#include "platform/dirs.h"

namespace tallowick {

std::filesystem::path config_dir() {
    const platform::ProjectDirs dirs = platform::project_dirs_or_die();
    std::error_code ec;
    std::filesystem::create_directories(dirs.config_dir, ec);
    if (ec) fatal("Failed to create config directory: " + ec.message());
    return dirs.config_dir;
}

}  // namespace tallowick
