#pragma once
// The commands' own steps, one function per command. Each gets its parameters already read
// (see the table in commands.cpp) and answers compact JSON or an error text.
#include <string>

#include "commands/command_table.h"

namespace tallowick::commands {

// Settings and schedule
Outcome get_settings();
Outcome update_settings(UserSettings settings, SchedulerHandle scheduler);
Outcome get_scheduler_status(SchedulerHandle scheduler);
Outcome trigger_popup(shell::Shell& app, SchedulerHandle scheduler);

// Missed problems
Outcome get_missed_problem_count(SchedulerHandle scheduler);
Outcome dismiss_all_missed_problems(SchedulerHandle scheduler);
Outcome catch_up_missed_problem(shell::Shell& app, SchedulerHandle scheduler);

// Consent, sign-in and history
Outcome get_auth_status();
Outcome get_consent_status();
Outcome set_user_consent(bool consented);
Outcome record_problem_shown(std::string problem_id);
Outcome get_shown_problems();

// Windows and the end of a session
Outcome hide_to_tray(shell::Shell& app);
Outcome hide_main_window(shell::Shell& app);
Outcome disable_always_on_top(shell::Shell& app);
Outcome exit_fullscreen(shell::Shell& app);
Outcome emergency_exit(shell::Shell& app);
Outcome open_leetcode_window(shell::Shell& app, std::string url);
Outcome open_leetcode_login_window(shell::Shell& app);

// Session files
Outcome store_encrypted_session(shell::Shell& app, std::string session_id, std::string cookies);
Outcome retrieve_encrypted_session(shell::Shell& app, std::string session_id);
Outcome delete_encrypted_session(shell::Shell& app, std::string session_id);
Outcome clear_all_encrypted_sessions(shell::Shell& app);

}  // namespace tallowick::commands
