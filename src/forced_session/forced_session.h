#pragma once
// The forced session: its in-memory state, the labels of the open problem windows, the flows that
// start and end a session, and the events the native core broadcasts to the page.
#include <cstdint>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "shell/shell.h"

namespace tallowick {

namespace events {
inline constexpr const char* kShowProblem = "show-problem";
inline constexpr const char* kProblemCompleted = "problem-completed";
inline constexpr const char* kEmergencyExitTriggered = "emergency-exit-triggered";  // the exit count
inline constexpr const char* kLeetcodeSignedIn = "leetcode-signed-in";
inline constexpr const char* kShowMissedSummary = "show-missed-summary";  // the missed count
inline constexpr const char* kSubmissionAccepted = "submission-accepted";  // listened for
}  // namespace events

inline constexpr const char* kMainWindow = "main";
inline constexpr const char* kSingleProblemWindow = "leetcode";
inline constexpr const char* kLoginWindow = "leetcode-login";

// Whether a forced session runs, and the address of its problem page. The flag and the address
// have a lock each, taken only inside these accessors.
class ForcedSession {
public:
    bool is_active() const;
    void set_active(bool active);
    std::optional<std::string> get_current_url() const;
    void set_current_url(std::optional<std::string> url);

private:
    mutable std::shared_mutex active_mutex_;
    bool active_ = false;
    mutable std::shared_mutex url_mutex_;
    std::optional<std::string> current_url_;
};

// The labels of the problem windows opened last.
class LeetcodeWindowTracker {
public:
    std::vector<std::string> get() const;
    void set(std::vector<std::string> labels);
    void clear();

private:
    mutable std::mutex mutex_;
    std::vector<std::string> labels_;
};

// Close requests for every tracked problem window and for "leetcode"; the tracker is emptied.
void close_leetcode_windows(shell::Shell& app);

// Marks a problem pending and in progress, raises "main" and broadcasts "show-problem".
void show_problem_window(shell::Shell& app);
// Ends the session as completed: flags cleared, problem windows closed, "problem-completed",
// "main" hidden and reset.
void handle_problem_completed(shell::Shell& app);
// Ends the session by the emergency exit; answers this exit's count (0 when it could not be saved).
std::uint32_t handle_emergency_exit(shell::Shell& app);

// The one judge of an emergency hold that a page reports, by a problem window's signal or by the
// main window's command: a page measures only the keys it receives, so a hold let go in another
// window looks whole to the page that started it. True when the desktop saw Ctrl, Alt and Shift
// down throughout, or cannot tell (the page's word is taken then); otherwise prints
// "[Tallowick] Emergency exit ignored<where>: ..." and answers false.
bool emergency_hold_seen_whole(shell::Shell& app, const std::string& where);

// Shows, unminimizes and focuses "main" when it exists (each failure dropped); false without it.
bool raise_main_window(shell::Shell& app);

}  // namespace tallowick
