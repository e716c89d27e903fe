/*
 * Builds the program's table of 23 commands once and routes every shell call through dispatch.
 * command_table leaks a heap vector behind a static reference, so the span it returns stays valid
 * for the whole run, even after static destruction starts. invoke_handler is the function
 * installed as the shell's command handler: it passes each call with this table to dispatch. It
 * answers false for names not in the table.
 */
#include "commands/commands.h"

#include <vector>

#include "commands/handlers.h"

namespace tallowick::commands {

// find_command stops at the first match, so a name listed twice would make only its first row
// reachable. Each row's parameters must match its handler's parameter types in that order.
std::span<const Command> command_table() {
    // One row per command: name, handler, parameters in the order they are read. Never
    // destroyed: a command's task may still be running while the process exits.
    static const auto& table = *new std::vector<Command>{
        command("get_settings", get_settings),
        command("update_settings", update_settings, Arg<UserSettings>{"settings"}, SchedulerState{}),
        command("get_scheduler_status", get_scheduler_status, SchedulerState{}),
        command("trigger_popup", trigger_popup, App{}, SchedulerState{}),
        command("open_leetcode_login_window", open_leetcode_login_window, App{}),
        command("hide_to_tray", hide_to_tray, App{}),
        command("hide_main_window", hide_main_window, App{}),
        command("disable_always_on_top", disable_always_on_top, App{}),
        command("exit_fullscreen", exit_fullscreen, App{}),
        command("get_auth_status", get_auth_status),
        command("get_consent_status", get_consent_status),
        command("set_user_consent", set_user_consent, Arg<bool>{"consented"}),
        command("record_problem_shown", record_problem_shown, Arg<std::string>{"problemId"}),
        command("get_shown_problems", get_shown_problems),
        command("get_missed_problem_count", get_missed_problem_count, SchedulerState{}),
        command("dismiss_all_missed_problems", dismiss_all_missed_problems, SchedulerState{}),
        command("catch_up_missed_problem", catch_up_missed_problem, App{}, SchedulerState{}),
        command("emergency_exit", emergency_exit, App{}),
        command("store_encrypted_session", store_encrypted_session, App{}, Arg<std::string>{"sessionId"},
                Arg<std::string>{"cookies"}),
        command("retrieve_encrypted_session", retrieve_encrypted_session, App{}, Arg<std::string>{"sessionId"}),
        command("delete_encrypted_session", delete_encrypted_session, App{}, Arg<std::string>{"sessionId"}),
        command("clear_all_encrypted_sessions", clear_all_encrypted_sessions, App{}),
        command("open_leetcode_window", open_leetcode_window, App{}, Arg<std::string>{"url"}),
    };
    // The span views the leaked vector, so it never dangles.
    return table;
}

bool invoke_handler(shell::Shell& shell, shell::Invocation call) {
    // Every call goes through the same table instance, so there is one lookup per call and the
    // table is built only once.
    return dispatch(command_table(), shell, std::move(call));
}

}  // namespace tallowick::commands
