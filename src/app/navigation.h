#pragma once
// The signals of the page scripts: navigations to tallow-wick:// addresses, refused by the
// service windows' handlers and acted on. Every other address is allowed untouched.
#include <optional>
#include <string>

#include "platform/url.h"
#include "shell/shell.h"

namespace tallowick {

inline constexpr const char* kSignalScheme = "tallow-wick";

// Answer true to let the navigation go on, false to refuse it.
bool intercept_problem_navigation(shell::Shell& app, const platform::Url& url);
bool intercept_labeled_problem_navigation(shell::Shell& app, const std::string& label, const platform::Url& url);
bool intercept_login_navigation(shell::Shell& app, const platform::Url& url);

// The handlers as window options take them: the target text is parsed first (an address that
// does not parse is not a signal and is allowed). They keep a weak handle of the application.
// With a label: the per-monitor handler; without: the single window's.
shell::NavigationHandler problem_navigation_handler(shell::Shell& app, std::optional<std::string> label);
shell::NavigationHandler login_navigation_handler(shell::Shell& app);

}  // namespace tallowick
