#pragma once
// The application state store: "state.json" in the configuration folder. Nothing is kept in
// memory; every call loads (and every updater saves) the whole file under the store's own lock.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace tallowick {

struct AppState {
    bool pending_problem = false;
    bool is_signed_in = false;
    std::optional<std::uint64_t> last_checked;
    bool has_consented = false;
    std::optional<std::uint64_t> consent_timestamp;
    std::uint32_t emergency_exit_count = 0;
    std::vector<std::string> problem_history;
    bool rescheduled_problem = false;
    std::optional<std::uint64_t> last_problem_completed;
    std::optional<std::uint64_t> last_scheduler_check;
    bool problem_in_progress = false;

    friend bool operator==(const AppState&, const AppState&) = default;
};

inline constexpr std::size_t kProblemHistoryLimit = 30;

std::filesystem::path state_file_path();
AppState load_app_state();
Status save_app_state(const AppState& state);

Status set_consent(bool consented);
Status set_signed_in(bool signed_in);
Result<std::uint32_t> increment_emergency_exit_count();
Status set_pending_problem(bool pending);
Status add_problem_to_history(std::string problem_id);
Status mark_scheduler_check();
Status set_problem_in_progress(bool in_progress);
Status set_rescheduled_problem(bool rescheduled);
Status mark_problem_completed();

// The text forms, exposed for the tests and the fuzz target. Serialising fails only for a
// text that is not valid UTF-8 (it could never be read back).
Result<std::string> serialize_app_state(const AppState& state);
Result<AppState> parse_app_state(std::string_view text);

}  // namespace tallowick
