#pragma once
// The contract's loop semantics, once for both shells: posted work carried out in order on the
// loop thread, run_on_loop, the window registry by label, a close request carried out whole
// with its events before the next posted work, the handlers called on the loop, and the native
// side of the event bus. A shell adds only what is its own: how its loop is woken, what a
// window request does to its window, how a window is destroyed, and what pages see of an event.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "shell/shell.h"

namespace tallowick::shell {

inline constexpr const char* kLoopGone = "the event loop is not running";

// One window as the registry knows it; each shell's records add their own parts.
struct WindowRecord {
    virtual ~WindowRecord() = default;
    std::uint64_t id = 0;  // distinct for every window built, also when a label is reused
    std::string label;
    WindowOptions options;
    bool alive = true;  // guarded by LoopCore::m
};

// A request of a window handle, as the shell carries it out on the loop.
struct WindowRequest {
    enum class Kind {
        Show, Hide, Unminimize, SetFocus, SetFullscreen, SetAlwaysOnTop, SetMinimizable, SetPosition, SetSize, Eval
    } kind = Kind::Show;
    bool on = false;  // the three switches
    PhysicalPosition position;
    PhysicalSize size;
    std::string script;

    explicit WindowRequest(Kind k, bool switch_on = false) : kind(k), on(switch_on) {}
    explicit WindowRequest(PhysicalPosition p) : kind(Kind::SetPosition), position(p) {}
    explicit WindowRequest(PhysicalSize s) : kind(Kind::SetSize), size(s) {}
    explicit WindowRequest(std::string js) : kind(Kind::Eval), script(std::move(js)) {}
    // "show", "set_focus", "set_fullscreen" ...
    std::string name() const;
};

class LoopCore : public std::enable_shared_from_this<LoopCore> {
public:
    virtual ~LoopCore() = default;

    bool on_loop() const;
    // False (work dropped) once exit was asked for or the loop has ended.
    bool post(std::function<void()> work);
    bool run_on_loop(std::function<void()> work);
    // Runs `ask` on the loop and hands its answer back; the loop-gone error when it cannot run.
    template <class R>
    R ask(const std::function<R()>& question) {
        std::optional<R> answer;
        if (!run_on_loop([&] { answer.emplace(question()); }) || !answer) return err(kLoopGone);
        return std::move(*answer);
    }
    void exit(int code);
    bool exited() const;
    // The shell object is going away: no more work, no more handler calls (the loop is not woken).
    void detach();

    // Runs the loop on the calling thread: builds `windows`, calls the set-up hook (an error is
    // fatal), calls `set_up`, then `loop` unless exit was asked for already; answers the exit
    // code. `loop` is the shell's own, and returns once drain() said the loop should end.
    int run(std::vector<WindowOptions> windows, const std::function<void()>& set_up,
            const std::function<void()>& loop);
    // Carries out posted work in order until none is left. False once exit was asked for: the
    // shell's loop should end then.
    bool drain();
    // A loop of the core's own for a shell without one: waits for work and drains it until exit.
    void serve();
    // The loop is over: posted work is dropped and whoever waits for it is told.
    void end();

    // --- the window registry
    // Enters a window under its label (refused when it is in use or the loop is gone) and gives
    // it its id.
    Status enroll(const std::shared_ptr<WindowRecord>& rec, WindowOptions options);
    std::shared_ptr<WindowRecord> find(const std::string& label) const;
    std::vector<std::shared_ptr<WindowRecord>> live_windows() const;
    bool alive(const WindowRecord& rec) const;
    std::uint64_t windows_built() const;
    // On the loop: `work` with the window of that label; false when there is none.
    bool with_window(const std::string& label, const std::function<void(const std::shared_ptr<WindowRecord>&)>& work);
    WindowPtr handle(std::shared_ptr<WindowRecord> rec);

    // --- window events, on the loop
    void deliver(const std::shared_ptr<WindowRecord>& rec, WindowEvent& event);
    // A close request: CloseRequested, and unless refused the window destroyed with its event.
    void close_now(const std::shared_ptr<WindowRecord>& rec);
    // The window is gone: out of the registry, then Destroyed delivered. Once per window.
    void destroyed(const std::shared_ptr<WindowRecord>& rec);

    // --- handlers, on the loop
    void set_command_handler(CommandHandler handler);
    void set_window_event_handler(WindowEventHandler handler);
    void set_setup(SetupHook setup);
    // A page's command call; answered "Command {} not found" when no handler takes it.
    void dispatch(Invocation call);
    void set_tray(TrayOptions options);
    std::optional<TrayOptions> tray() const;
    void tray_menu_chosen(const std::string& id);
    void tray_icon_event(const TrayIconEvent& event);
    void set_activate_handler(std::function<void(Shell&)> handler);
    // Another start of the program asks for the main window: the handler runs on the loop.
    void activate();

    // --- the event bus: native listeners run as posted work, then the pages are told
    void emit(const std::string& event, const Json& payload);
    std::uint64_t listen(const std::string& event, EventListener listener);

    // The shell these cores serve; cleared by detach().
    Shell* shell = nullptr;

    // --- what a shell supplies
    virtual Result<WindowPtr> build_now(WindowOptions options) = 0;
    // Why a request must fail before it is posted (injected failures); none to let it go on.
    virtual std::optional<std::string> refusal(const std::string& request, const std::string& label,
                                               const std::string& argument);

protected:
    // Wakes the loop so that it drains the posted work; called with `m` held.
    virtual void wake() = 0;
    virtual void carry_out(WindowRecord& rec, const WindowRequest& request) = 0;
    // Destroys a live window; the shell then calls destroyed(rec).
    virtual void destroy(const std::shared_ptr<WindowRecord>& rec) = 0;
    // Called with `m` held once a window left the registry.
    virtual void window_gone(WindowRecord& rec);
    // What the shell last learnt of a live window; called with `m` held, from any thread.
    virtual WindowStatus window_status(const WindowRecord& rec) const = 0;
    virtual void emit_to_pages(const std::string& event, const Json& payload) = 0;

    mutable std::mutex m;
    std::condition_variable cv;
    std::map<std::string, std::shared_ptr<WindowRecord>> windows;  // live windows by label

private:
    friend class LoopWindow;
    std::deque<std::function<void()>> queue_;
    bool wake_pending_ = false;
    bool exit_requested_ = false;
    bool loop_ended_ = false;
    int exit_code_ = 0;
    std::optional<std::thread::id> loop_thread_;
    std::uint64_t next_id_ = 1;

    WindowEventHandler window_handler_;
    CommandHandler command_handler_;
    SetupHook setup_;
    std::optional<TrayOptions> tray_;
    std::function<void(Shell&)> activate_handler_;
    std::uint64_t next_listener_ = 1;
    std::multimap<std::string, std::pair<std::uint64_t, EventListener>> listeners_;
};

// The part of the Shell interface both shells answer alike, through their core.
class LoopShell : public Shell {
public:
    ~LoopShell() override;

    void set_command_handler(CommandHandler handler) override;
    void set_window_event_handler(WindowEventHandler handler) override;
    void set_setup(SetupHook setup) override;
    void exit(int code) override;
    bool exited() const override;
    void post(std::function<void()> work) override;
    bool run_on_loop(std::function<void()> work) override;
    Result<WindowPtr> build_window(WindowOptions options) override;
    WindowPtr get_window(const std::string& label) override;
    std::vector<WindowPtr> windows() override;
    void emit(const std::string& event, const Json& payload) override;
    std::uint64_t listen(const std::string& event, EventListener listener) override;
    void set_activate_handler(std::function<void(Shell&)> handler) override;

protected:
    explicit LoopShell(std::shared_ptr<LoopCore> core);

private:
    std::shared_ptr<LoopCore> loop_;
};

}  // namespace tallowick::shell
