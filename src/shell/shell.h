#pragma once
// The contract between the native core and the desktop: everything the core needs of a webview
// application shell. Two implementations: shell/headless (in-process, for the core's tests) and
// shell/gtk (GTK 3 + WebKitGTK, the real program).
//
// Threading: the shell's event loop runs on the thread that calls Shell::run. Handlers (window
// events, navigation, tray, commands' hand-over) are called on that loop. Window requests may
// be made from any thread: they are posted to the loop and carried out there in the order they
// were made (a close request, with its close-requested and destroyed events, is carried out
// whole before the next posted work), and fail at once (with an error text) when the window is
// gone or the loop has ended.
//
// The application handle is the Shell itself; threads that outlive a call keep it alive with
// shared_from_this(), so a shell is always made with std::make_shared.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <typeindex>
#include <typeinfo>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.h"

namespace tallowick {
struct AppConfig;  // config/app_config.h
namespace platform {
class LaunchAtLogin;  // platform/autostart.h
}
}  // namespace tallowick

namespace tallowick::shell {

using Json = nlohmann::json;

struct PhysicalPosition {
    std::int32_t x = 0, y = 0;
    friend bool operator==(const PhysicalPosition&, const PhysicalPosition&) = default;
};
struct PhysicalSize {
    std::uint32_t width = 0, height = 0;
    friend bool operator==(const PhysicalSize&, const PhysicalSize&) = default;
};
struct LogicalSize {
    double width = 0, height = 0;
};

struct Monitor {
    std::string name;
    PhysicalPosition position;
    PhysicalSize size;
    double scale_factor = 1.0;
};

// Answers true to let the navigation go on, false to refuse it (the page stays as it is).
using NavigationHandler = std::function<bool(const std::string& url)>;

// What a window shows: the program's own page (a path of the embedded page files) or an
// external address.
struct WindowUrl {
    enum class Kind { App, External } kind = Kind::App;
    std::string value = "index.html";
    static WindowUrl app(std::string path) { return {Kind::App, std::move(path)}; }
    static WindowUrl external(std::string url) { return {Kind::External, std::move(url)}; }
};

struct WindowOptions {
    std::string label;
    WindowUrl url;
    std::string title;
    bool decorations = true;
    bool always_on_top = false;
    bool fullscreen = false;
    bool visible = true;
    bool focused = true;
    bool resizable = true;
    bool center = false;
    std::optional<LogicalSize> inner_size;
    std::optional<LogicalSize> min_inner_size;
    // The browser profile folder; windows naming the same folder share one profile.
    std::optional<std::filesystem::path> data_directory;
    NavigationHandler on_navigation;  // empty: every navigation allowed
};

// What the shell knows of a window from the desktop's own reports, without asking it again.
struct WindowStatus {
    bool active = false;      // has the keyboard focus
    bool fullscreen = false;
    bool above = false;       // kept above other windows
    // When it last became the active window: a count that only grows across all of the
    // shell's windows; 0 when it never was.
    std::uint64_t activated = 0;
};

// A handle of one window. Every request is posted to the event loop (also when made on the loop
// itself) and answers at once: an error text when this window is gone, even if a newer window
// took its label.
class Window {
public:
    virtual ~Window() = default;
    virtual const std::string& label() const = 0;

    virtual Status show() = 0;
    virtual Status hide() = 0;
    virtual Status unminimize() = 0;
    virtual Status set_focus() = 0;
    // A close request: the window-event handler sees CloseRequested and may refuse it.
    virtual Status close() = 0;
    virtual Status set_fullscreen(bool on) = 0;
    virtual Status set_always_on_top(bool on) = 0;
    virtual Status set_minimizable(bool on) = 0;
    virtual Status set_position(PhysicalPosition p) = 0;
    virtual Status set_size(PhysicalSize s) = 0;
    // Evaluates a script in the window's current page; its result is not awaited.
    virtual Status eval(const std::string& script) = 0;
    // Answered at once from what the shell knows (no request to the loop or the display); an
    // error text when the window is gone.
    virtual Result<WindowStatus> status() = 0;
};
using WindowPtr = std::shared_ptr<Window>;

struct WindowEvent {
    enum class Kind { CloseRequested, Destroyed, Other } kind = Kind::Other;
    // CloseRequested only: refuse the close.
    void prevent_close() { close_prevented = true; }
    bool close_prevented = false;
};

class Shell;
using WindowEventHandler = std::function<void(Shell&, Window&, WindowEvent&)>;

// One page → native command call. The handler answers exactly once through resolve or reject,
// from any thread.
struct Invocation {
    std::string command;
    Json args;  // the page's argument object
    std::string window_label;
    // The answer as compact JSON text ("null" for none): keeps the key order of records.
    std::function<void(std::string compact_json)> resolve;
    std::function<void(std::string error)> reject;
};
// Answers true when it took the call; false makes the shell answer "Command {} not found".
using CommandHandler = std::function<bool(Shell&, Invocation)>;

struct TrayMenuItem {
    std::string id;
    std::string text;
};
struct RgbaImage {
    std::uint32_t width = 0, height = 0;
    std::vector<std::uint8_t> rgba;  // width * height * 4 bytes
};
struct TrayIconEvent {
    enum class Kind { Click, DoubleClick, Enter, Move, Leave } kind = Kind::Click;
    enum class Button { Left, Right, Middle } button = Button::Left;
    enum class ButtonState { Up, Down } button_state = ButtonState::Up;
};
struct TrayOptions {
    RgbaImage icon;
    std::string tooltip;
    std::vector<TrayMenuItem> menu;
    bool menu_on_left_click = true;
    std::function<void(Shell&, const std::string& item_id)> on_menu_event;
    std::function<void(Shell&, const TrayIconEvent&)> on_icon_event;
};

// Opens mail, telephone and web addresses with the desktop's default handler.
class UrlOpener {
public:
    virtual ~UrlOpener() = default;
    virtual Status open(const std::string& url) = 0;
};

using SetupHook = std::function<Status(Shell&)>;
using EventListener = std::function<void(const Json& payload)>;

class Shell : public std::enable_shared_from_this<Shell> {
public:
    virtual ~Shell() = default;

    // Registry of shared state by type; a second registration of a type is the fatal
    // "state for type '{}' is already being managed".
    template <class T>
    void manage(std::shared_ptr<T> value) { manage_erased(typeid(T), type_name<T>(), std::move(value)); }
    template <class T>
    std::shared_ptr<T> try_state() const { return std::static_pointer_cast<T>(find_state(typeid(T))); }

    // Installed before run.
    virtual void set_command_handler(CommandHandler handler) = 0;
    virtual void set_window_event_handler(WindowEventHandler handler) = 0;
    virtual void set_setup(SetupHook setup) = 0;

    // Runs the event loop on the calling thread: creates the configuration's windows, calls the
    // set-up hook (an error is the fatal "Failed to setup app: {}"), and returns the exit code
    // once exit() was asked for.
    virtual int run(const AppConfig& config) = 0;
    // Ends the loop; run() returns `code`. Callable from any thread.
    virtual void exit(int code) = 0;
    // True once exit() was asked for: endless background work stops then.
    virtual bool exited() const = 0;
    // Runs `work` on the event loop, after everything posted before it.
    virtual void post(std::function<void()> work) = 0;
    // Like post, then waits until `work` has run; runs it at once when called on the loop.
    // Returns false (work not run) when the loop has ended.
    virtual bool run_on_loop(std::function<void()> work) = 0;

    // Builds a window (from any thread; waits for the loop). Refused when the label is in use.
    virtual Result<WindowPtr> build_window(WindowOptions options) = 0;
    virtual WindowPtr get_window(const std::string& label) = 0;
    // The windows open now, ordered by label.
    virtual std::vector<WindowPtr> windows() = 0;
    virtual Result<std::vector<Monitor>> monitors() = 0;

    // Event bus: broadcast to every page that listens and to the native listeners.
    virtual void emit(const std::string& event, const Json& payload) = 0;
    virtual std::uint64_t listen(const std::string& event, EventListener listener) = 0;

    virtual Status build_tray(TrayOptions options) = 0;

    // For how long Ctrl, Alt and Shift have been held together without a release of one of them
    // that the program's windows saw: zero when they are not all held now; none when the
    // desktop cannot tell.
    virtual std::optional<std::chrono::milliseconds> ctrl_alt_shift_held_for() = 0;
    // Called on the loop when another start of the program asks for the main window.
    virtual void set_activate_handler(std::function<void(Shell&)> handler) = 0;

    // Platform services, registered by run() before the loop starts.
    void set_launch_at_login(std::shared_ptr<platform::LaunchAtLogin> service);
    std::shared_ptr<platform::LaunchAtLogin> launch_at_login() const;  // null when not registered
    void set_url_opener(std::shared_ptr<UrlOpener> opener);
    std::shared_ptr<UrlOpener> url_opener() const;  // null when not registered

protected:
    template <class T>
    static std::string type_name() { return demangle(typeid(T).name()); }
    static std::string demangle(const char* mangled);
    void manage_erased(std::type_index type, const std::string& name, std::shared_ptr<void> value);
    std::shared_ptr<void> find_state(std::type_index type) const;

private:
    mutable std::mutex state_mutex_;
    std::unordered_map<std::type_index, std::shared_ptr<void>> states_;
    std::shared_ptr<platform::LaunchAtLogin> launch_at_login_;
    std::shared_ptr<UrlOpener> url_opener_;
};

// Label classes of the program's windows.
inline bool is_main_window(const std::string& label) { return label == "main"; }
inline bool is_problem_window(const std::string& label) {
    return label.size() >= 8 && label.compare(0, 8, "leetcode") == 0 && label != "leetcode-login";
}

}  // namespace tallowick::shell
