#include "commands/command_table.h"

namespace tallowick::commands {

// Kept apart from the other readers: only this one needs the settings store's record reader.
Result<UserSettings> read_param(const Call& call, const Arg<UserSettings>& p) {
    const auto* v = find_arg(call, p.key);
    if (!v) return err(missing_key(call.command, p.key));
    auto settings = UserSettings::deserialize(*v);
    if (!settings) return err(invalid_args(call.command, p.key, settings.error()));
    return std::move(*settings);
}

}  // namespace tallowick::commands
