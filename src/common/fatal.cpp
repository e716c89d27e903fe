/*
 * Ends the program on an unrecoverable error, or throws FatalError instead once a test has set the
 * shared atomic flag.
 */
#include "common/fatal.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace tallowick {
namespace {
std::atomic<bool> g_throws{false};
}

void set_fatal_throws(bool throws) { g_throws = throws; }

void fatal(std::string_view text) {
    if (g_throws) throw FatalError{std::string(text)};
    std::fprintf(stderr, "%.*s\n", static_cast<int>(text.size()), text.data());
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(101);
}

}  // namespace tallowick
