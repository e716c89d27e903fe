#pragma once
// The three scripts evaluated in the service's pages, as constant texts embedded at build time.
#include <string_view>

namespace tallowick::scripts {

std::string_view submission_monitor();
std::string_view emergency_exit();
std::string_view signin_monitor();

}  // namespace tallowick::scripts
