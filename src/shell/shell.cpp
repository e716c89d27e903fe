#include "shell/shell.h"

#include "common/fatal.h"

namespace tallowick::shell {

void Shell::manage_erased(std::type_index type, const std::string& name, std::shared_ptr<void> value) {
    std::lock_guard lock(state_mutex_);
    if (!states_.emplace(type, std::move(value)).second) {
        fatal("state for type '" + name + "' is already being managed");
    }
}

std::shared_ptr<void> Shell::find_state(std::type_index type) const {
    std::lock_guard lock(state_mutex_);
    auto it = states_.find(type);
    return it == states_.end() ? nullptr : it->second;
}

}  // namespace tallowick::shell
