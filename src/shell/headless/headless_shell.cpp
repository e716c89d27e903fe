/*
 * Simulates the shell contract in process: a Core built on the loop core keeps a state record for
 * each window, and it carries out posted window requests by editing that record. HeadlessShell
 * wraps the Core with a loop thread of its own and with test hooks that play the user, the desktop
 * and injected failures. Hooks that touch a window go through with_window or run_on_loop, so they
 * run on the loop thread, and state reads first call sync so that posted requests have landed.
 * Core's mutex m guards the records, monitors, failure hook, emitted events and activation
 * counter. Callbacks supplied by tests are copied under m and called outside it. start must come
 * before any hook that needs a loop, and stop or the destructor ends the loop thread.
 */
#include "shell/headless/headless_shell.h"

#include "common/fatal.h"
#include "config/pages.h"

namespace tallowick::shell::headless {

// The simulation's own part: window records the tests read, monitors, injected failures, and
// the events pages were sent. The loop itself is the loop core's, on the shell's own thread.
struct HeadlessShell::Core final : LoopCore {
    // Adds the simulated state to the loop core's window record; the loop core holds records as
    // WindowRecord pointers and of() casts them back, which is valid because build_now only
    // enrolls Records.
    struct Record final : WindowRecord {
        WindowState state;  // its id and options are the record's own
    };

    // Set only when a FatalError escapes the loop thread in start; read through fatal_text().
    std::optional<std::string> fatal_text;
    // Until a test calls set_monitors, this is one 1920x1080 monitor at the origin with scale 1.0;
    // it may also hold an error, which monitors() then returns unchanged.
    Result<std::vector<Monitor>> monitor_list =
        std::vector<Monitor>{Monitor{"HEADLESS-0", {0, 0}, {1920, 1080}, 1.0}};
    // Empty by default, so refusal lets every request proceed.
    FailureHook failure;
    // Every emit is recorded in call order, whether or not a native listener exists for it.
    std::vector<Emitted> emitted;
    // Counter behind WindowState::activated; it only grows, so a higher number means a later
    // activation.
    std::uint64_t activations = 0;
    // Empty at first, meaning the desktop cannot tell; only set_ctrl_alt_shift_held_for changes
    // it.
    std::optional<std::chrono::milliseconds> held_for;

    // Makes `rec` the active window; with `m` held.
    void focus_locked(WindowRecord& rec) {
        // Focus is exclusive, so every other record loses it first. Example: with A focused and
        // activated 1, focusing B unfocuses A and gives B 2; focusing B again keeps 2, because the
        // number only moves when the window was not focused.
        for (auto& [label, other] : windows) {
            if (other.get() != &rec) of(*other).state.focused = false;
        }
        WindowState& s = of(rec).state;
        if (!s.focused) s.activated = ++activations;
        s.focused = true;
    }

    // LoopWindow::status calls this with m already held, so it reads the record without locking.
    WindowStatus window_status(const WindowRecord& rec) const override {
        const WindowState& s = static_cast<const Record&>(rec).state;
        return WindowStatus{s.focused, s.fullscreen, s.always_on_top, s.activated};
    }

    // Valid because every record this core enrolls is created as a Record in build_now.
    static Record& of(WindowRecord& rec) { return static_cast<Record&>(rec); }
    // Exposes the loop core's mutex so that HeadlessShell's methods guard the same fields under
    // the same lock as Core's methods.
    std::mutex& lock() const { return m; }

    std::optional<std::string> refusal(const std::string& request, const std::string& label,
                                       const std::string& argument) override {
        // The hook is copied under m and called outside it, so a hook that calls back into the
        // shell does not block on m.
        FailureHook hook;
        {
            std::lock_guard lk(m);
            hook = failure;
        }
        return hook ? hook(request, label, argument) : std::nullopt;
    }

    // The loop core calls this from post and exit with m held; serve waits on cv, so a notify is
    // all the headless loop needs to wake.
    void wake() override { cv.notify_all(); }

    // Runs on the loop once LoopWindow's request has found the record alive. Each request is
    // appended to requests under its name, with arguments for geometry and boolean kinds, e.g.
    // set_position(10,20) or set_fullscreen(true); eval is logged bare and its script goes to
    // scripts.
    void carry_out(WindowRecord& rec, const WindowRequest& req) override {
        std::lock_guard lk(m);
        WindowState& s = of(rec).state;
        std::string entry = req.name();
        using K = WindowRequest::Kind;
        switch (req.kind) {
            case K::Show: s.visible = true; break;
            // Hiding also drops the focus, but activated keeps its number.
            case K::Hide: s.visible = s.focused = false; break;
            case K::Unminimize: s.minimized = false; break;
            case K::SetFocus: focus_locked(rec); break;
            case K::SetFullscreen: s.fullscreen = req.on; break;
            case K::SetAlwaysOnTop: s.always_on_top = req.on; break;
            case K::SetMinimizable: s.minimizable = req.on; break;
            case K::SetPosition:
                s.position = req.position;
                entry += "(" + std::to_string(req.position.x) + "," + std::to_string(req.position.y) + ")";
                break;
            case K::SetSize:
                s.size = req.size;
                entry += "(" + std::to_string(req.size.width) + "," + std::to_string(req.size.height) + ")";
                break;
            case K::Eval: s.scripts.push_back(req.script); break;
        }
        if (req.kind == K::SetFullscreen || req.kind == K::SetAlwaysOnTop || req.kind == K::SetMinimizable) {
            entry += req.on ? "(true)" : "(false)";
        }
        s.requests.push_back(std::move(entry));
    }

    // Destruction is immediate here: destroyed marks the record dead, unlinks its label and
    // delivers the Destroyed event.
    void destroy(const std::shared_ptr<WindowRecord>& rec) override { destroyed(rec); }

    // destroyed calls this with m already held, so the state is edited without locking.
    void window_gone(WindowRecord& rec) override {
        of(rec).state.visible = false;
        of(rec).state.focused = false;
    }

    // Only the pages' side is recorded here; the loop core's emit has already posted the native
    // listeners.
    void emit_to_pages(const std::string& event, const Json& payload) override {
        std::lock_guard lk(m);
        emitted.push_back({event, payload});
    }

    // The page starts a navigation: the window's handler decides. As in the real shell, the
    // window of the program's own pages never leaves them.
    bool navigate_now(WindowRecord& rec, const std::string& url) {
        // A dead window navigates nowhere, and its handler is not asked.
        if (!alive(rec)) return false;
        const bool own_pages = rec.options.url.kind == WindowUrl::Kind::App;
        const NavigationHandler& h = rec.options.on_navigation;
        // The handler runs without m held, so it may call into the shell. For a window built from
        // an app URL the own-pages rule is checked first, and a refusal there skips the handler.
        const bool ok = (!own_pages || config::own_pages_may_load(url)) && (!h || h(url));
        std::lock_guard lk(m);
        // The window can die while the handler runs, so the address is stored only if the window
        // is still alive; the answer is returned either way.
        if (ok && rec.alive) of(rec).state.url = url;
        return ok;
    }

    Result<WindowPtr> build_now(WindowOptions options) override {
        // The refusal check comes before enroll, so a refused build takes no id and holds no
        // label.
        if (auto e = refusal("build_window", options.label, {})) return err(*e);
        auto rec = std::make_shared<Record>();
        // enroll refuses a label in use or a loop that is ending, and the record is then dropped.
        if (auto st = enroll(rec, std::move(options)); !st) return err(st.error());
        std::string first_url;
        {
            std::lock_guard lk(m);
            const WindowOptions& o = rec->options;
            WindowState& s = rec->state;
            s.visible = o.visible;
            // Shown with the focus, it takes it from the window that had it.
            if (o.visible && o.focused) focus_locked(*rec);
            s.fullscreen = o.fullscreen;
            s.always_on_top = o.always_on_top;
            // Geometry uses the first monitor, or the default one when the list is empty or holds
            // an error.
            const Monitor primary = monitor_list.ok() && !monitor_list->empty()
                                        ? monitor_list->front()
                                        : Monitor{"HEADLESS-0", {0, 0}, {1920, 1080}, 1.0};
            if (o.inner_size) {
                // inner_size is logical and is scaled to physical pixels: 400x300 on a monitor
                // with scale 1.5 gives 600x450.
                s.size = {static_cast<std::uint32_t>(o.inner_size->width * primary.scale_factor),
                          static_cast<std::uint32_t>(o.inner_size->height * primary.scale_factor)};
            } else {
                s.size = {800, 600};
            }
            if (o.center) {
                // Centers on the primary monitor: an 800x600 window on 1920x1080 at the origin
                // lands at (560,240).
                s.position = {primary.position.x + static_cast<std::int32_t>(primary.size.width / 2) -
                                  static_cast<std::int32_t>(s.size.width / 2),
                              primary.position.y + static_cast<std::int32_t>(primary.size.height / 2) -
                                  static_cast<std::int32_t>(s.size.height / 2)};
            }
            // Fullscreen overrides both the position and the size, so the window covers the
            // primary monitor exactly.
            if (o.fullscreen) {
                s.position = primary.position;
                s.size = primary.size;
            }
            // A window that took the focus above is focused again once its geometry is set, which
            // gives it a fresh, higher activation number.
            if (s.focused) {
                s.focused = false;
                focus_locked(*rec);
            }
            first_url = o.url.kind == WindowUrl::Kind::App ? "tallowick://localhost/" + o.url.value : o.url.value;
        }
        // The first load goes through the navigation handler too, after the build has answered.
        auto self = std::static_pointer_cast<Core>(shared_from_this());
        // The first load is posted rather than run here, so the build answers first and the
        // navigation handler sees the load later, on the loop. self keeps the core alive until the
        // work runs, and if the post is refused the url stays empty.
        post([self, rec, first_url] { self->navigate_now(*rec, first_url); });
        return handle(rec);
    }

    // The caller holds m. id and options live on the base record, not in Record::state, so they
    // are filled into the copy here.
    WindowState state_of(const WindowRecord& rec) const {
        WindowState s = static_cast<const Record&>(rec).state;
        s.id = rec.id;
        s.options = rec.options;
        return s;
    }
};

// --- HeadlessShell

std::shared_ptr<HeadlessShell> HeadlessShell::create() {
    // The constructor is private, so make_shared cannot reach it.
    return std::shared_ptr<HeadlessShell>(new HeadlessShell(std::make_shared<Core>()));
}

// LoopShell's constructor points the core back at this shell, so hooks and handlers receive it.
HeadlessShell::HeadlessShell(std::shared_ptr<Core> core) : LoopShell(core), core_(std::move(core)) {}

HeadlessShell::~HeadlessShell() {
    // Asking for exit first lets the join below return; exit does nothing if an exit was already
    // requested.
    core_->exit(0);
    if (loop_thread_.joinable()) {
        // If the last reference is dropped on the loop thread itself, joining would wait on that
        // same thread, so the thread is detached instead.
        if (loop_thread_.get_id() == std::this_thread::get_id()) {
            loop_thread_.detach();
        } else {
            loop_thread_.join();
        }
    }
}

int HeadlessShell::run_windows(std::vector<WindowOptions> windows) {
    auto core = core_;
    // The set-up callback releases start once the windows are built and the setup hook has passed;
    // serve then runs until exit or end. The loop callback captures core, not this, which keeps
    // the core alive while it runs.
    return core->run(
        std::move(windows),
        [this] {
            std::lock_guard lk(start_mutex_);
            set_up_ = true;
            started_cv_.notify_all();
        },
        [core] { core->serve(); });
}

void HeadlessShell::start(std::vector<WindowOptions> windows) {
    // The loop thread signals started_cv_ twice, once from run_windows' set-up callback and once
    // when it finishes, so start also returns when the loop ends before set-up, as after a fatal
    // error.
    loop_thread_ = std::thread([this, windows = std::move(windows)]() mutable {
        int code = 0;
        try {
            code = run_windows(std::move(windows));
        } catch (const FatalError& e) {
            {
                // A FatalError thrown on the loop is recorded (the tests make fatal throw with
                // set_fatal_throws). end then drops posted work and releases waiters, and the exit
                // code becomes 101.
                std::lock_guard lk(core_->lock());
                core_->fatal_text = e.text;
            }
            core_->end();
            code = 101;
        }
        std::lock_guard lk(start_mutex_);
        exit_code_ = code;
        set_up_ = true;
        started_cv_.notify_all();
    });
    std::unique_lock lk(start_mutex_);
    started_cv_.wait(lk, [&] { return set_up_; });
}

int HeadlessShell::stop(int code) {
    // If start was never called there is no thread to join and no exit code, so the requested code
    // is returned.
    exit(code);
    if (loop_thread_.joinable()) loop_thread_.join();
    std::lock_guard lk(start_mutex_);
    return exit_code_.value_or(code);
}

std::optional<int> HeadlessShell::wait_for_exit(std::chrono::milliseconds timeout) {
    std::unique_lock lk(start_mutex_);
    // exit_code_ is set only when the loop thread finishes, so nullopt means the thread was still
    // running at the timeout.
    if (!started_cv_.wait_for(lk, timeout, [&] { return exit_code_.has_value(); })) return std::nullopt;
    return exit_code_;
}

Result<std::vector<Monitor>> HeadlessShell::monitors() {
    // The failure hook can refuse this call; it receives an empty label and argument.
    if (auto e = core_->refusal("monitors", "", "")) return err(*e);
    std::lock_guard lk(core_->lock());
    return core_->monitor_list;
}

Status HeadlessShell::build_tray(TrayOptions options) {
    if (auto e = core_->refusal("build_tray", "", "")) return err(*e);
    core_->set_tray(std::move(options));
    return {};
}

// --- test hooks

void HeadlessShell::set_monitors(Result<std::vector<Monitor>> monitors) {
    std::lock_guard lk(core_->lock());
    core_->monitor_list = std::move(monitors);
}

void HeadlessShell::set_failure_hook(FailureHook hook) {
    std::lock_guard lk(core_->lock());
    core_->failure = std::move(hook);
}

// Runs on the loop through with_window. The close request goes to the window event handler, and
// the answer is whether the record died, which is false when the handler prevented the close.
std::optional<bool> HeadlessShell::user_close(const std::string& label) {
    std::optional<bool> gone;
    core_->with_window(label, [&](const std::shared_ptr<WindowRecord>& rec) {
        core_->close_now(rec);
        gone = !core_->alive(*rec);
    });
    return gone;
}

bool HeadlessShell::crash(const std::string& label) {
    // Calls destroyed without a close request, so the handler sees only Destroyed; the result is
    // false when no window has the label.
    return core_->with_window(label, [&](const std::shared_ptr<WindowRecord>& rec) { core_->destroyed(rec); });
}

std::optional<bool> HeadlessShell::navigate(const std::string& label, const std::string& url) {
    std::optional<bool> allowed;
    core_->with_window(label, [&](const std::shared_ptr<WindowRecord>& rec) { allowed = core_->navigate_now(*rec, url); });
    return allowed;
}

std::optional<std::chrono::milliseconds> HeadlessShell::ctrl_alt_shift_held_for() {
    std::lock_guard lk(core_->lock());
    return core_->held_for;
}

bool HeadlessShell::user_activate(const std::string& label) {
    return core_->with_window(label, [&](const std::shared_ptr<WindowRecord>& rec) {
        std::lock_guard lk(core_->lock());
        // Takes the same path as SetFocus, so the activation number moves only if the window was
        // not already focused.
        core_->focus_locked(*rec);
    });
}

void HeadlessShell::focus_elsewhere() {
    // Clears the focus of every live window on the loop but leaves their activated numbers as they
    // were.
    core_->run_on_loop([&] {
        for (auto& rec : core_->live_windows()) {
            std::lock_guard lk(core_->lock());
            Core::of(*rec).state.focused = false;
        }
    });
}

void HeadlessShell::drop_window_state(const std::string& label, bool fullscreen, bool above) {
    core_->with_window(label, [&](const std::shared_ptr<WindowRecord>& rec) {
        std::lock_guard lk(core_->lock());
        WindowState& s = Core::of(*rec).state;
        if (fullscreen) s.fullscreen = false;
        if (above) s.always_on_top = false;
    });
}

void HeadlessShell::set_ctrl_alt_shift_held_for(std::optional<std::chrono::milliseconds> held) {
    std::lock_guard lk(core_->lock());
    core_->held_for = held;
}

void HeadlessShell::activate_from_another_start() {
    // activate only posts its work; sync waits until the activate handler has run.
    core_->activate();
    sync();
}

void HeadlessShell::choose_tray_item(const std::string& id) {
    // Runs on the loop and waits, so the tray's menu handler has run when this returns.
    core_->run_on_loop([this, id] { core_->tray_menu_chosen(id); });
}

void HeadlessShell::tray_icon_event(const TrayIconEvent& event) {
    core_->run_on_loop([this, event] { core_->tray_icon_event(event); });
}

Result<std::string> HeadlessShell::invoke(const std::string& label, const std::string& command, Json args,
                                          std::chrono::milliseconds timeout) {
    // Only main has a bridge; any other label fails before anything is posted.
    if (label != "main") return err("window `" + label + "` has no command bridge");
    // Both callbacks share this, and either may fire from another thread or after invoke has given
    // up on a timeout; only the first answer is kept.
    struct Answer {
        std::mutex m;
        std::condition_variable cv;
        std::optional<Result<std::string>> value;
        void set(Result<std::string> r) {
            std::lock_guard lk(m);
            if (!value) value.emplace(std::move(r));
            cv.notify_all();
        }
    };
    auto answer = std::make_shared<Answer>();
    auto core = core_;
    Invocation call{command, std::move(args), label, [answer](std::string text) { answer->set(std::move(text)); },
                    [answer](std::string error) { answer->set(err(std::move(error))); }};
    // dispatch runs on the loop and rejects with "Command X not found" when no handler takes the
    // call.
    if (!core->post([core, call = std::move(call)]() mutable { core->dispatch(std::move(call)); })) {
        return err(kLoopGone);
    }
    std::unique_lock lk(answer->m);
    // After a timeout the shared pointer keeps answer alive for a late resolve.
    if (!answer->cv.wait_for(lk, timeout, [&] { return answer->value.has_value(); })) {
        return err("no answer to `" + command + "`");
    }
    return std::move(*answer->value);
}

// The queue runs first in, first out, so once this empty work has run, every earlier post has run
// too; on the loop thread it returns at once.
void HeadlessShell::sync() { core_->run_on_loop([] {}); }

std::optional<WindowState> HeadlessShell::window(const std::string& label) {
    // Window requests are posted, so without sync the state might not show them yet.
    sync();
    auto rec = core_->find(label);
    if (!rec) return std::nullopt;
    std::lock_guard lk(core_->lock());
    return core_->state_of(*rec);
}

std::vector<std::string> HeadlessShell::window_labels() {
    sync();
    std::vector<std::string> labels;
    for (auto& rec : core_->live_windows()) labels.push_back(rec->label);
    return labels;
}

std::vector<Emitted> HeadlessShell::emitted() {
    sync();
    std::lock_guard lk(core_->lock());
    return core_->emitted;
}

// emitted() syncs first, so the names include every emit made before the call.
std::vector<std::string> HeadlessShell::emitted_names() {
    std::vector<std::string> names;
    for (auto& e : emitted()) names.push_back(e.event);
    return names;
}

std::optional<TrayOptions> HeadlessShell::tray() {
    sync();
    return core_->tray();
}

std::optional<std::string> HeadlessShell::fatal_text() const {
    std::lock_guard lk(core_->lock());
    return core_->fatal_text;
}

// Counts every id handed out, including windows that have since been destroyed.
std::uint64_t HeadlessShell::windows_built() const { return core_->windows_built(); }

}  // namespace tallowick::shell::headless
