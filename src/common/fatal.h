#pragma once
#include <string>
#include <string_view>

namespace tallowick {

// Writes the text to standard error and ends the program with exit code 101.
// Tests replace the ending with a throw of FatalError (see set_fatal_throws).
[[noreturn]] void fatal(std::string_view text);

struct FatalError {
    std::string text;
};
void set_fatal_throws(bool throws);

}  // namespace tallowick
