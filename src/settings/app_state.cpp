/*
 * Persists one AppState as the whole text of state.json in the configuration folder. Reads go
 * through load_locked and writes through save_locked, and the public functions reach them only
 * while holding store_mutex, so a load never overlaps a save. The updaters share the update
 * template, which holds one lock across load, change and save, so two updaters running at once
 * cannot lose each other's change. A missing or unparseable file reads as a default AppState, and
 * the next save replaces it.
 */
#include "settings/app_state.h"

#include <algorithm>
#include <mutex>

#include "json/record.h"
#include "platform/clock.h"
#include "platform/fs.h"
#include "settings/config_dir.h"

namespace tallowick {
namespace {

// Never destroyed, like every object that tasks use: tasks may still run while the process exits.
const json::Record<AppState>& record() {
    // Fields in declaration order; the array form may leave off the last five.
    static const auto& r = *new json::Record<AppState>("AppState", 6,
                                          {
                                              {"pending_problem", &AppState::pending_problem},
                                              {"is_signed_in", &AppState::is_signed_in},
                                              {"last_checked", &AppState::last_checked, false},
                                              {"has_consented", &AppState::has_consented},
                                              {"consent_timestamp", &AppState::consent_timestamp, false},
                                              {"emergency_exit_count", &AppState::emergency_exit_count},
                                              {"problem_history", &AppState::problem_history, false},
                                              {"rescheduled_problem", &AppState::rescheduled_problem, false},
                                              {"last_problem_completed", &AppState::last_problem_completed, false},
                                              {"last_scheduler_check", &AppState::last_scheduler_check, false},
                                              {"problem_in_progress", &AppState::problem_in_progress, false},
                                          });
    return r;
}

// Every load, save and load-change-save of "state.json" runs under this lock, and nothing else
// is locked while it is held.
std::mutex& store_mutex() {
    static std::mutex m;
    return m;
}

// The caller must hold store_mutex. A file that cannot be read and a text that fails to parse both
// give the defaults. Neither case touches the file, so a faulty file stays on disk until the next
// save.
AppState load_locked() {
    auto text = platform::read_text_file(state_file_path());
    if (!text) return AppState{};
    auto state = parse_app_state(*text);
    return state ? std::move(*state) : AppState{};
}

// The caller must hold store_mutex. Serialising comes first, so a state that cannot be written as
// text leaves the old file as it was. The atomic write then replaces the file whole, and each call
// makes one write attempt.
Status save_locked(const AppState& state) {
    const auto path = state_file_path();
    auto text = serialize_app_state(state);
    if (!text) return err("Failed to serialize state: " + text.error());
    if (Status s = platform::write_file_atomic(path, *text); !s) return err("Failed to write state file: " + s.error());
    return {};
}

// The change runs on a state loaded under the same lock that the save uses. It must not call any
// store function itself: std::mutex is not recursive, so locking it again from inside would
// deadlock.
template <class Change>
Status update(Change change) {
    std::lock_guard lock(store_mutex());
    AppState state = load_locked();
    change(state);
    return save_locked(state);
}

std::uint64_t now() { return platform::clock().now_unix_seconds(); }

}  // namespace

std::filesystem::path state_file_path() { return config_dir() / "state.json"; }

Result<std::string> serialize_app_state(const AppState& state) { return record().write_pretty(state); }

Result<AppState> parse_app_state(std::string_view text) { return record().read_text(text); }

AppState load_app_state() {
    std::lock_guard lock(store_mutex());
    return load_locked();
}

Status save_app_state(const AppState& state) {
    std::lock_guard lock(store_mutex());
    return save_locked(state);
}

Status set_consent(bool consented) {
    return update([&](AppState& s) {
        s.has_consented = consented;
        // Every true call stamps the current time again, even when consent was already given. A
        // false call clears the stamp.
        s.consent_timestamp = consented ? std::optional<std::uint64_t>(now()) : std::nullopt;
    });
}

Status set_signed_in(bool signed_in) {
    return update([&](AppState& s) {
        s.is_signed_in = signed_in;
        s.last_checked = now();
    });
}

// This is written out rather than going through update because the caller needs the stored value.
// On a failed save only the error comes back.
Result<std::uint32_t> increment_emergency_exit_count() {
    std::lock_guard lock(store_mutex());
    AppState state = load_locked();
    ++state.emergency_exit_count;  // unsigned: wraps to 0 after 4294967295
    if (Status s = save_locked(state); !s) return err(s.error());
    return state.emergency_exit_count;
}

Status set_pending_problem(bool pending) {
    return update([&](AppState& s) { s.pending_problem = pending; });
}

Status add_problem_to_history(std::string problem_id) {
    return update([&](AppState& s) {
        auto& h = s.problem_history;
        // Drops every exact, case-sensitive match before appending, so the id appears once and at
        // the end.
        h.erase(std::remove(h.begin(), h.end(), problem_id), h.end());
        h.push_back(std::move(problem_id));
        // Trims from the front, which is the oldest end. With 31 entries and a limit of 30, only
        // the first entry is erased.
        if (h.size() > kProblemHistoryLimit) h.erase(h.begin(), h.end() - kProblemHistoryLimit);
    });
}

Status mark_scheduler_check() {
    return update([&](AppState& s) { s.last_scheduler_check = now(); });
}

Status set_problem_in_progress(bool in_progress) {
    return update([&](AppState& s) { s.problem_in_progress = in_progress; });
}

Status set_rescheduled_problem(bool rescheduled) {
    return update([&](AppState& s) { s.rescheduled_problem = rescheduled; });
}

Status mark_problem_completed() {
    return update([&](AppState& s) {
        // pending_problem is left as it was.
        s.last_problem_completed = now();
        s.problem_in_progress = false;
    });
}

}  // namespace tallowick
