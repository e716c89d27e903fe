#pragma once
// The command bridge: the page of the main window calls the native side's 23 commands by name.
#include <span>

#include "commands/command_table.h"
#include "shell/shell.h"

namespace tallowick::commands {

// The shell's command handler: takes a call to one of the 23 commands (running it as a task of
// its own) and answers true at once; answers false for any other name.
bool invoke_handler(shell::Shell& shell, shell::Invocation call);

// The table behind invoke_handler, in the order of the bridge's documentation.
std::span<const Command> command_table();

}  // namespace tallowick::commands
