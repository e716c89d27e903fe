/*
 * Each accessor returns a view of the matching page_scripts constant, so callers evaluate and
 * compare the same text without copying it.
 */
#include "app/service_scripts.h"

#include "page_scripts.h"

namespace tallowick::scripts {

std::string_view submission_monitor() { return page_scripts::submission_monitor; }
std::string_view emergency_exit() { return page_scripts::emergency_exit; }
std::string_view signin_monitor() { return page_scripts::signin_monitor; }

}  // namespace tallowick::scripts
