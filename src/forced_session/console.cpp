/*
 * Writes whole console lines to standard output or standard error under one mutex, flushing each,
 * and then hands the line to an optional listener that set_console_sink swaps under the same
 * mutex.
 */
#include "forced_session/console.h"

#include <cstdio>
#include <mutex>

namespace tallowick {
namespace {

std::mutex& console_mutex() {
    static std::mutex m;
    return m;
}
// Never destroyed: tasks may still print while the process exits.
std::function<void(ConsoleStream, const std::string&)>& console_sink() {
    static auto& sink = *new std::function<void(ConsoleStream, const std::string&)>;
    return sink;
}

// The sink is copied under the lock and called after the lock is released, so a sink that prints
// again does not block on the non-recursive mutex.
void write_line(ConsoleStream stream, std::string_view line) {
    std::function<void(ConsoleStream, const std::string&)> sink;
    {
        std::lock_guard lk(console_mutex());
        FILE* f = stream == ConsoleStream::Out ? stdout : stderr;
        std::fwrite(line.data(), 1, line.size(), f);
        std::fputc('\n', f);
        std::fflush(f);
        sink = console_sink();
    }
    if (sink) sink(stream, std::string(line));
}

}  // namespace

void print_line(std::string_view line) { write_line(ConsoleStream::Out, line); }
void print_error_line(std::string_view line) { write_line(ConsoleStream::Err, line); }

void set_console_sink(std::function<void(ConsoleStream, const std::string&)> sink) {
    std::lock_guard lk(console_mutex());
    console_sink() = std::move(sink);
}

}  // namespace tallowick
