/*
 * Keeps the shell's state registry, keyed by type, and its two platform service slots behind one
 * mutex, so any thread may register or read them; it also makes a type's name readable for the
 * duplicate-state error.
 */
#include "shell/shell.h"

#include <cxxabi.h>

#include <cstdlib>

#include "common/fatal.h"

namespace tallowick::shell {

std::string Shell::demangle(const char* mangled) {
    int status = 0;
    // When demangling fails, status is nonzero and the mangled text is kept; `readable` may be
    // null, which std::free accepts.
    char* readable = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
    std::string name = status == 0 && readable ? readable : mangled;
    std::free(readable);
    return name;
}

void Shell::manage_erased(std::type_index type, const std::string& name, std::shared_ptr<void> value) {
    std::lock_guard lock(state_mutex_);
    // emplace never replaces an existing entry, so a second value for the same type is fatal
    // rather than overwriting the first.
    if (!states_.emplace(type, std::move(value)).second) {
        fatal("state for type '" + name + "' is already being managed");
    }
}

std::shared_ptr<void> Shell::find_state(std::type_index type) const {
    std::lock_guard lock(state_mutex_);
    auto it = states_.find(type);
    // An unregistered type yields null, which try_state passes on as an empty pointer.
    return it == states_.end() ? nullptr : it->second;
}

void Shell::set_launch_at_login(std::shared_ptr<platform::LaunchAtLogin> service) {
    std::lock_guard lock(state_mutex_);
    launch_at_login_ = std::move(service);
}
std::shared_ptr<platform::LaunchAtLogin> Shell::launch_at_login() const {
    std::lock_guard lock(state_mutex_);
    return launch_at_login_;
}
void Shell::set_url_opener(std::shared_ptr<UrlOpener> opener) {
    std::lock_guard lock(state_mutex_);
    url_opener_ = std::move(opener);
}
std::shared_ptr<UrlOpener> Shell::url_opener() const {
    std::lock_guard lock(state_mutex_);
    return url_opener_;
}

}  // namespace tallowick::shell
