// Consent, sign-in and history commands: thin layers over the state store.
#include "commands/handlers.h"
#include "commands/records.h"
#include "settings/app_state.h"

namespace tallowick::commands {

// Loads the whole stored state on every call, but only the sign-in flag and its last check time go
// into the answer.
Outcome get_auth_status() {
    AppState state = load_app_state();
    return Answer{SignInStatus{state.is_signed_in, state.last_checked}.serialize()};
}

Outcome get_consent_status() {
    AppState state = load_app_state();
    return Answer{ConsentStatus{state.has_consented, state.consent_timestamp}.serialize()};
}

Outcome set_user_consent(bool consented) { return null_or(set_consent(consented)); }

Outcome record_problem_shown(std::string problem_id) { return null_or(add_problem_to_history(std::move(problem_id))); }

// Loads the full state just to serialize its problem history as a list of strings.
Outcome get_shown_problems() { return Answer{serialize_string_list(load_app_state().problem_history)}; }

}  // namespace tallowick::commands
