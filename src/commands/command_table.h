#pragma once
// The machinery behind the command table: one row per command names its parameters in order,
// and the row's runner reads them (stopping at the first that cannot be read) and then calls
// the handler with the values read. No command reads its own arguments.
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include "common/result.h"
#include "runtime/runtime.h"
#include "scheduler/scheduler.h"
#include "settings/user_settings.h"
#include "shell/shell.h"

namespace tallowick::commands {

using SchedulerHandle = std::shared_ptr<runtime::RwLock<Scheduler>>;

// A success answer: its compact JSON text.
struct Answer {
    std::string json;
    static Answer null() { return {"null"}; }
};
using Outcome = Result<Answer>;

// JSON null for a success, else the error text.
inline Outcome null_or(const Status& s) {
    if (!s) return err(s.error());
    return Answer::null();
}

// One call as a command's task sees it.
struct Call {
    shell::Shell& shell;
    const std::string& command;
    const shell::Json& args;
};

// Parameter kinds of the table.
template <class T>
struct Arg {  // a JSON argument under its camelCase key, read strictly by its JSON type
    std::string_view key;
};
struct App {};             // the application handle
struct SchedulerState {};  // the shared Scheduler from the shell's registry

Result<bool> read_param(const Call& call, const Arg<bool>& p);
Result<std::string> read_param(const Call& call, const Arg<std::string>& p);
Result<UserSettings> read_param(const Call& call, const Arg<UserSettings>& p);
Result<std::reference_wrapper<shell::Shell>> read_param(const Call& call, App);
Result<SchedulerHandle> read_param(const Call& call, SchedulerState);

// The value under `key`, or nullptr when the arguments are not an object or lack the key.
const shell::Json* find_arg(const Call& call, std::string_view key);
// "invalid args `{key}` for command `{command}`: {cause}"
std::string invalid_args(std::string_view command, std::string_view key, std::string_view cause);
// The text for an absent key: the cause is "command {command} missing required key {key}".
std::string missing_key(std::string_view command, std::string_view key);
// The reader's description of a value of the wrong JSON type, e.g.
// "invalid type: string \"true\", expected a boolean".
std::string invalid_type(const shell::Json& found, std::string_view expected);

struct Command {
    std::string_view name;
    std::function<Outcome(const Call&)> run;
};

namespace detail {
template <class F, class Done>
Outcome read_then_run(const Call&, const F& handler, Done&& done) {
    return std::apply(handler, std::move(done));
}
template <class F, class Done, class P, class... Rest>
Outcome read_then_run(const Call& call, const F& handler, Done&& done, const P& param, const Rest&... rest) {
    auto value = read_param(call, param);
    if (!value) return err(value.error());
    return read_then_run(call, handler, std::tuple_cat(std::move(done), std::tuple(std::move(*value))), rest...);
}
}  // namespace detail

// One table row: the command's name, its handler and its parameters in order.
template <class F, class... P>
Command command(std::string_view name, F handler, P... params) {
    return {name, [handler, params...](const Call& call) {
                return detail::read_then_run(call, handler, std::tuple<>(), params...);
            }};
}

// Exact, case-sensitive match of the whole name; nullptr when none.
const Command* find_command(std::span<const Command> table, std::string_view name);

// Takes a call whose name is in `table`: runs it as a task of its own and answers true at
// once. Any other name answers false (the shell then answers "Command {} not found").
// The table must outlive every task it starts.
bool dispatch(std::span<const Command> table, shell::Shell& shell, shell::Invocation call);

}  // namespace tallowick::commands
