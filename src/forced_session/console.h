#pragma once
// Console lines of the native core: one whole line per call, on standard output or standard
// error. Tests can listen in (set_console_sink) to read the lines without capturing the streams.
#include <functional>
#include <string>
#include <string_view>

namespace tallowick {

enum class ConsoleStream { Out, Err };

void print_line(std::string_view line);
void print_error_line(std::string_view line);

// Tests: also hands every line to `sink` (nullptr removes it). The streams are written as always.
void set_console_sink(std::function<void(ConsoleStream, const std::string&)> sink);

}  // namespace tallowick
