/*
 * Turns one call from the page into a run of one table row. dispatch finds the row by exact name
 * and starts the row's runner on a task of its own with try_spawn. The runner's outcome then goes
 * to the call's resolve or reject. The read_param overloads supply each parameter kind from a
 * Call: JSON arguments through find_arg with strict type checks, the shell itself, or the
 * Scheduler taken from the shell's state registry. invalid_args, missing_key and invalid_type
 * build the error texts, so every argument failure reads "invalid args `key` for command `name`:
 * cause".
 */
#include "commands/command_table.h"

#include <string>

namespace tallowick::commands {

// The cause is built first and then wrapped, so command "flag" and key "consented" give "invalid
// args `consented` for command `flag`: command flag missing required key consented".
std::string missing_key(std::string_view command, std::string_view key) {
    std::string cause = "command ";
    cause.append(command).append(" missing required key ").append(key);
    return invalid_args(command, key, cause);
}

const shell::Json* find_arg(const Call& call, std::string_view key) {
    // An array, null or string as the whole argument counts as lacking every key, so [true] gets
    // the missing-key text rather than a type error.
    if (!call.args.is_object()) return nullptr;
    auto it = call.args.find(key);
    // The pointer points into call.args and is valid only while those arguments live.
    return it == call.args.end() ? nullptr : &*it;
}

std::string invalid_args(std::string_view command, std::string_view key, std::string_view cause) {
    std::string text = "invalid args `";
    text.append(key).append("` for command `").append(command).append("`: ").append(cause);
    return text;
}

std::string invalid_type(const shell::Json& found, std::string_view expected) {
    std::string what;
    switch (found.type()) {
        case shell::Json::value_t::null: what = "null"; break;
        case shell::Json::value_t::boolean: what = "boolean `" + found.dump() + "`"; break;
        case shell::Json::value_t::number_integer:
        case shell::Json::value_t::number_unsigned: what = "integer `" + found.dump() + "`"; break;
        case shell::Json::value_t::number_float: what = "floating point `" + found.dump() + "`"; break;
        case shell::Json::value_t::string:
            // Strings are dumped with their quotes and escapes and without backticks, and invalid
            // UTF-8 is replaced instead of throwing. The string true therefore shows as string
            // "true".
            what = "string " + found.dump(-1, ' ', false, shell::Json::error_handler_t::replace);
            break;
        case shell::Json::value_t::array: what = "sequence"; break;
        case shell::Json::value_t::object: what = "map"; break;
        default: what = "value"; break;
    }
    std::string text = "invalid type: ";
    text.append(what).append(", expected ").append(expected);
    return text;
}

Result<bool> read_param(const Call& call, const Arg<bool>& p) {
    const auto* v = find_arg(call, p.key);
    if (!v) return err(missing_key(call.command, p.key));
    // There is no conversion: the string "true", the integer 1 and null are all refused for a
    // boolean.
    if (!v->is_boolean()) return err(invalid_args(call.command, p.key, invalid_type(*v, "a boolean")));
    return v->get<bool>();
}

Result<std::string> read_param(const Call& call, const Arg<std::string>& p) {
    const auto* v = find_arg(call, p.key);
    if (!v) return err(missing_key(call.command, p.key));
    if (!v->is_string()) return err(invalid_args(call.command, p.key, invalid_type(*v, "a string")));
    return v->get<std::string>();
}

// The App parameter cannot fail; the handler gets a reference to the same shell the call came
// through.
Result<std::reference_wrapper<shell::Shell>> read_param(const Call& call, App) { return std::ref(call.shell); }

Result<SchedulerHandle> read_param(const Call& call, SchedulerState) {
    // The handle is found only if a RwLock<Scheduler> was managed on this shell; otherwise the
    // error names the parameter and the command.
    if (auto handle = call.shell.try_state<runtime::RwLock<Scheduler>>()) return handle;
    return err("state not managed for parameter `scheduler` of command `" + call.command +
               "`: the Scheduler must be registered before the event loop starts");
}

const Command* find_command(std::span<const Command> table, std::string_view name) {
    // A linear scan that stops at the first row whose whole name is equal.
    for (const auto& c : table) {
        if (c.name == name) return &c;
    }
    return nullptr;
}

bool dispatch(std::span<const Command> table, shell::Shell& shell, shell::Invocation call) {
    const Command* command = find_command(table, call.command);
    // Nothing is started for an unknown name; returning false leaves the "not found" answer to the
    // caller.
    if (!command) return false;
    // A task that cannot start is that call's failure only: the page hears of it, the program goes on.
    auto reject = call.reject;
    // The task keeps a shell owned by a shared_ptr alive until it has answered.
    const Status started =
        runtime::try_spawn([command, &shell, keep = shell.weak_from_this().lock(), call = std::move(call)] {
            // The Call refers to the invocation moved into this task and to the shell, so both
            // must stay alive until run returns; each call is answered exactly once, through
            // resolve or reject.
            Outcome outcome = command->run(Call{shell, call.command, call.args});
            if (outcome) {
                call.resolve(std::move(outcome->json));
            } else {
                call.reject(outcome.error());
            }
        });
    // `call` has already been moved into the task, so the copy taken beforehand answers the
    // failure. The result is still true because the name was found.
    if (!started) reject(started.error());
    return true;
}

}  // namespace tallowick::commands
