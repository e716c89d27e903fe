/*
 * Implements the event loop and window registry that both shells share. Work is posted to a queue
 * under the mutex m and run in order on the thread that called run, and every window handle checks
 * its record and the loop state before posting a request there. run builds the configured windows,
 * calls the setup hook, then hands control to the shell's loop callback, which drains the queue
 * until exit or end. Once exit_requested_ or loop_ended_ is set, post, enroll and handle checks
 * fail; end also clears the queue and wakes run_on_loop waiters. Handlers are copied under m and
 * called outside it, so they may call back into the core.
 */
#include "shell/loop_core.h"

#include "common/fatal.h"

namespace tallowick::shell {

// These names serve both as the entries of the headless request log and as the request argument
// passed to refusal; the final return covers a kind outside the listed ones.
std::string WindowRequest::name() const {
    switch (kind) {
        case Kind::Show: return "show";
        case Kind::Hide: return "hide";
        case Kind::Unminimize: return "unminimize";
        case Kind::SetFocus: return "set_focus";
        case Kind::SetFullscreen: return "set_fullscreen";
        case Kind::SetAlwaysOnTop: return "set_always_on_top";
        case Kind::SetMinimizable: return "set_minimizable";
        case Kind::SetPosition: return "set_position";
        case Kind::SetSize: return "set_size";
        case Kind::Eval: return "eval";
    }
    return "request";
}

// The one window handle of both shells: every request is checked here, posted, and carried
// out by the shell on the loop while the window still lives.
class LoopWindow final : public Window {
public:
    // A handle keeps the core and the record alive. A new window under the same label gets a new
    // record, so an old handle stays bound to its dead record.
    LoopWindow(std::shared_ptr<LoopCore> core, std::shared_ptr<WindowRecord> rec)
        : core_(std::move(core)), rec_(std::move(rec)) {}

    const std::string& label() const override { return rec_->label; }

    using Kind = WindowRequest::Kind;
    Status show() override { return request(WindowRequest(Kind::Show)); }
    Status hide() override { return request(WindowRequest(Kind::Hide)); }
    Status unminimize() override { return request(WindowRequest(Kind::Unminimize)); }
    Status set_focus() override { return request(WindowRequest(Kind::SetFocus)); }
    Status set_fullscreen(bool on) override { return request(WindowRequest(Kind::SetFullscreen, on)); }
    Status set_always_on_top(bool on) override { return request(WindowRequest(Kind::SetAlwaysOnTop, on)); }
    Status set_minimizable(bool on) override { return request(WindowRequest(Kind::SetMinimizable, on)); }
    Status set_position(PhysicalPosition p) override { return request(WindowRequest(p)); }
    Status set_size(PhysicalSize s) override { return request(WindowRequest(s)); }
    Status eval(const std::string& script) override { return request(WindowRequest(script)); }
    // Status is read directly under m instead of being posted, so it reflects requests already
    // carried out, not ones still queued.
    Result<WindowStatus> status() override {
        if (auto st = check("status", {}); !st) return err(st.error());
        std::lock_guard lk(core_->m);
        if (!rec_->alive) return err("window `" + rec_->label + "` no longer exists");
        return core_->window_status(*rec_);
    }
    Status close() override {
        if (auto st = check("close", {}); !st) return st;
        // close_now judges the close later, on the loop, so success here only means the close was
        // queued.
        if (!core_->post([core = core_, rec = rec_] { core->close_now(rec); })) return err(kLoopGone);
        return {};
    }

private:
    // Refuses a dead record or an ending loop first, then asks refusal outside m, so a hook may
    // call back into the core.
    Status check(const std::string& name, const std::string& argument) {
        {
            std::lock_guard lk(core_->m);
            if (!rec_->alive) return err("window `" + rec_->label + "` no longer exists");
            if (core_->exit_requested_ || core_->loop_ended_) return err(kLoopGone);
        }
        if (auto refused = core_->refusal(name, rec_->label, argument)) return err(*refused);
        return {};
    }

    Status request(WindowRequest req) {
        // For eval the script is the refusal argument; other kinds pass an empty one.
        if (auto st = check(req.name(), req.script); !st) return st;
        if (!core_->post([core = core_, rec = rec_, req = std::move(req)] {
                // The window may die between the check and this work, so liveness is tested again
                // on the loop, and a request for a dead window is dropped without an error.
                if (core->alive(*rec)) core->carry_out(*rec, req);
            })) {
            return err(kLoopGone);
        }
        return {};
    }

    std::shared_ptr<LoopCore> core_;
    std::shared_ptr<WindowRecord> rec_;
};

// --- the loop

bool LoopCore::on_loop() const {
    // Nothing counts as on the loop before run records the thread.
    std::lock_guard lk(m);
    return loop_thread_ && *loop_thread_ == std::this_thread::get_id();
}

bool LoopCore::post(std::function<void()> work) {
    std::lock_guard lk(m);
    if (exit_requested_ || loop_ended_) return false;
    queue_.push_back(std::move(work));
    // wake_pending_ limits wake to one call per batch; drain clears it when it finds the queue
    // empty, so the next post wakes the loop again.
    if (!wake_pending_) {
        wake_pending_ = true;
        wake();
    }
    return true;
}

bool LoopCore::run_on_loop(std::function<void()> work) {
    // Posting from the loop thread and then waiting would block the only thread that drains the
    // queue, so the work runs inline.
    if (on_loop()) {
        work();
        return true;
    }
    auto done = std::make_shared<bool>(false);
    auto self = shared_from_this();
    if (!post([self, done, work = std::move(work)] {
            work();
            std::lock_guard lk(self->m);
            *done = true;
            self->cv.notify_all();
        })) {
        return false;
    }
    std::unique_lock lk(m);
    // end clears the queue and notifies, so a post that never runs makes this return false instead
    // of waiting forever.
    cv.wait(lk, [&] { return *done || loop_ended_; });
    return *done;
}

void LoopCore::exit(int code) {
    std::lock_guard lk(m);
    // Only the first exit counts; the code of a later call is ignored.
    if (exit_requested_) return;
    exit_requested_ = true;
    exit_code_ = code;
    cv.notify_all();
    if (!wake_pending_) {
        wake_pending_ = true;
        wake();
    }
}

bool LoopCore::exited() const {
    std::lock_guard lk(m);
    return exit_requested_ || loop_ended_;
}

// Called when the LoopShell is destroyed: clearing shell stops handlers from being called with it,
// and exit_requested_ makes later posts fail.
void LoopCore::detach() {
    std::lock_guard lk(m);
    exit_requested_ = true;
    shell = nullptr;
    cv.notify_all();
}

// The thread is recorded first so that on_loop is true during the builds and the setup hook, and
// build_window called from them runs directly instead of waiting on itself. A failed build or
// setup is fatal. loop is skipped when exit was asked during set-up, and end always runs, so later
// posts fail.
int LoopCore::run(std::vector<WindowOptions> windows, const std::function<void()>& set_up,
                  const std::function<void()>& loop) {
    {
        std::lock_guard lk(m);
        loop_thread_ = std::this_thread::get_id();
    }
    for (auto& w : windows) {
        if (auto built = build_now(std::move(w)); !built) fatal("failed to run application: " + built.error());
    }
    SetupHook setup;
    Shell* app;
    {
        std::lock_guard lk(m);
        setup = setup_;
        app = shell;
    }
    if (setup && app) {
        if (auto st = setup(*app); !st) fatal("Failed to setup app: " + st.error());
    }
    if (set_up) set_up();
    if (!exited()) loop();
    end();
    std::lock_guard lk(m);
    return exit_code_;
}

bool LoopCore::drain() {
    for (;;) {
        std::function<void()> work;
        {
            std::lock_guard lk(m);
            // Work is popped one item at a time and run outside m, so it may post more. An exit
            // stops the batch, and the return value tells serve whether to keep waiting.
            if (exit_requested_ || loop_ended_ || queue_.empty()) {
                wake_pending_ = false;
                return !exit_requested_ && !loop_ended_;
            }
            work = std::move(queue_.front());
            queue_.pop_front();
        }
        work();
    }
}

void LoopCore::serve() {
    do {
        std::unique_lock lk(m);
        cv.wait(lk, [&] { return exit_requested_ || loop_ended_ || !queue_.empty(); });
    } while (drain());
}

// Unlike exit, end drops queued work, and run_on_loop waiters see loop_ended_ and return false.
void LoopCore::end() {
    std::lock_guard lk(m);
    exit_requested_ = true;
    loop_ended_ = true;
    queue_.clear();
    cv.notify_all();
}

// --- the window registry

Status LoopCore::enroll(const std::shared_ptr<WindowRecord>& rec, WindowOptions options) {
    std::lock_guard lk(m);
    // No window enrolls once the loop is ending, and a label is refused while its window lives;
    // destroyed erases the label and so frees it.
    if (exit_requested_ || loop_ended_) return err(kLoopGone);
    if (windows.count(options.label)) return err("a window with the label `" + options.label + "` already exists");
    // Ids come from next_id_ and are never reused, and windows_built reports next_id_ - 1.
    rec->id = next_id_++;
    rec->label = options.label;
    rec->options = std::move(options);
    windows.emplace(rec->label, rec);
    return {};
}

std::shared_ptr<WindowRecord> LoopCore::find(const std::string& label) const {
    std::lock_guard lk(m);
    auto it = windows.find(label);
    return it == windows.end() ? nullptr : it->second;
}

std::vector<std::shared_ptr<WindowRecord>> LoopCore::live_windows() const {
    std::lock_guard lk(m);
    // The list is copied under m, so callers can iterate without the lock while windows change.
    std::vector<std::shared_ptr<WindowRecord>> list;
    for (auto& [label, rec] : windows) list.push_back(rec);
    return list;
}

bool LoopCore::alive(const WindowRecord& rec) const {
    std::lock_guard lk(m);
    return rec.alive;
}

std::uint64_t LoopCore::windows_built() const {
    std::lock_guard lk(m);
    return next_id_ - 1;
}

bool LoopCore::with_window(const std::string& label,
                           const std::function<void(const std::shared_ptr<WindowRecord>&)>& work) {
    // Runs on the loop and waits, so work sees the registry as the loop sees it; the result is
    // false when the label is absent or the loop ended before the work ran.
    bool found = false;
    run_on_loop([&] {
        if (auto rec = find(label)) {
            found = true;
            work(rec);
        }
    });
    return found;
}

WindowPtr LoopCore::handle(std::shared_ptr<WindowRecord> rec) {
    return std::make_shared<LoopWindow>(shared_from_this(), std::move(rec));
}

std::optional<std::string> LoopCore::refusal(const std::string&, const std::string&, const std::string&) {
    // The base refuses nothing; the headless core overrides this with its failure hook.
    return std::nullopt;
}

// destroyed calls this with m held; the base has nothing to update.
void LoopCore::window_gone(WindowRecord&) {}

void LoopCore::set_activate_handler(std::function<void(Shell&)> handler) {
    std::lock_guard lk(m);
    activate_handler_ = std::move(handler);
}

void LoopCore::activate() {
    // Posted even without a handler. The handler is read when the work runs, so one set before
    // then still applies.
    post([self = shared_from_this()] {
        std::function<void(Shell&)> handler;
        {
            std::lock_guard lk(self->m);
            handler = self->activate_handler_;
        }
        if (handler && self->shell) handler(*self->shell);
    });
}

// --- window events

void LoopCore::deliver(const std::shared_ptr<WindowRecord>& rec, WindowEvent& event) {
    WindowEventHandler h;
    Shell* app;
    {
        std::lock_guard lk(m);
        h = window_handler_;
        app = shell;
    }
    // Without a handler, or after detach, the event is dropped; the temporary LoopWindow gives the
    // handler an ordinary handle to the record.
    if (!h || !app) return;
    LoopWindow window(shared_from_this(), rec);
    h(*app, window, event);
}

void LoopCore::close_now(const std::shared_ptr<WindowRecord>& rec) {
    if (!alive(*rec)) return;
    WindowEvent event{WindowEvent::Kind::CloseRequested};
    deliver(rec, event);
    // The handler may have destroyed the window itself, so alive is checked again before destroy.
    if (!event.close_prevented && alive(*rec)) destroy(rec);
}

void LoopCore::destroyed(const std::shared_ptr<WindowRecord>& rec) {
    {
        std::lock_guard lk(m);
        // Only the first call has any effect, so a crash after a close, or the reverse, yields one
        // Destroyed event.
        if (!rec->alive) return;
        rec->alive = false;
        auto it = windows.find(rec->label);
        // The label is erased only while it still maps to this record.
        if (it != windows.end() && it->second == rec) windows.erase(it);
        window_gone(*rec);
    }
    // alive is already false when the handler runs, so requests made from the handler fail.
    WindowEvent event{WindowEvent::Kind::Destroyed};
    deliver(rec, event);
}

// --- handlers

void LoopCore::set_command_handler(CommandHandler handler) {
    std::lock_guard lk(m);
    command_handler_ = std::move(handler);
}

void LoopCore::set_window_event_handler(WindowEventHandler handler) {
    std::lock_guard lk(m);
    window_handler_ = std::move(handler);
}

void LoopCore::set_setup(SetupHook setup) {
    std::lock_guard lk(m);
    setup_ = std::move(setup);
}

void LoopCore::dispatch(Invocation call) {
    CommandHandler h;
    Shell* app;
    {
        std::lock_guard lk(m);
        h = command_handler_;
        app = shell;
    }
    const std::string command = call.command;
    // reject is copied before call is moved into the handler, so the "not found" answer can still
    // be given when the handler returns false.
    auto reject = call.reject;
    if (!h || !app || !h(*app, std::move(call))) reject("Command " + command + " not found");
}

void LoopCore::set_tray(TrayOptions options) {
    std::lock_guard lk(m);
    tray_ = std::move(options);
}

std::optional<TrayOptions> LoopCore::tray() const {
    std::lock_guard lk(m);
    return tray_;
}

void LoopCore::tray_menu_chosen(const std::string& id) {
    std::function<void(Shell&, const std::string&)> h;
    Shell* app;
    {
        std::lock_guard lk(m);
        // With no tray, or a tray without a menu handler, the choice is dropped.
        if (tray_) h = tray_->on_menu_event;
        app = shell;
    }
    if (h && app) h(*app, id);
}

void LoopCore::tray_icon_event(const TrayIconEvent& event) {
    std::function<void(Shell&, const TrayIconEvent&)> h;
    Shell* app;
    {
        std::lock_guard lk(m);
        if (tray_) h = tray_->on_icon_event;
        app = shell;
    }
    if (h && app) h(*app, event);
}

// --- the event bus

void LoopCore::emit(const std::string& event, const Json& payload) {
    std::vector<EventListener> targets;
    {
        std::lock_guard lk(m);
        auto [from, to] = listeners_.equal_range(event);
        // Listeners are copied under m and each one is posted, so they run on the loop in emit
        // order even when emit comes from another thread; the pages get the event regardless.
        for (auto it = from; it != to; ++it) targets.push_back(it->second.second);
    }
    for (auto& listener : targets) post([listener, payload] { listener(payload); });
    emit_to_pages(event, payload);
}

std::uint64_t LoopCore::listen(const std::string& event, EventListener listener) {
    std::lock_guard lk(m);
    // The multimap keeps entries with an equal key in insertion order, so the listeners of one
    // event are called in the order they registered.
    const auto id = next_listener_++;
    listeners_.emplace(event, std::make_pair(id, std::move(listener)));
    return id;
}

// --- LoopShell

LoopShell::LoopShell(std::shared_ptr<LoopCore> core) : loop_(std::move(core)) { loop_->shell = this; }

// detach keeps the core from calling back into this shell after the shell is gone.
LoopShell::~LoopShell() { loop_->detach(); }

void LoopShell::set_command_handler(CommandHandler handler) { loop_->set_command_handler(std::move(handler)); }
void LoopShell::set_window_event_handler(WindowEventHandler handler) {
    loop_->set_window_event_handler(std::move(handler));
}
void LoopShell::set_setup(SetupHook setup) { loop_->set_setup(std::move(setup)); }
void LoopShell::set_activate_handler(std::function<void(Shell&)> handler) {
    loop_->set_activate_handler(std::move(handler));
}
void LoopShell::exit(int code) { loop_->exit(code); }
bool LoopShell::exited() const { return loop_->exited(); }
void LoopShell::post(std::function<void()> work) { loop_->post(std::move(work)); }
bool LoopShell::run_on_loop(std::function<void()> work) { return loop_->run_on_loop(std::move(work)); }

Result<WindowPtr> LoopShell::build_window(WindowOptions options) {
    auto core = loop_;
    // On the loop thread the build runs directly, so it does not wait on the very thread that
    // would carry it out.
    if (core->on_loop()) return core->build_now(std::move(options));
    return core->ask<Result<WindowPtr>>([&] { return core->build_now(std::move(options)); });
}

WindowPtr LoopShell::get_window(const std::string& label) {
    // Each call makes a fresh handle; handles for the same window share the record, not their
    // identity.
    auto rec = loop_->find(label);
    return rec ? loop_->handle(std::move(rec)) : nullptr;
}

std::vector<WindowPtr> LoopShell::windows() {
    std::vector<WindowPtr> list;
    for (auto& rec : loop_->live_windows()) list.push_back(loop_->handle(std::move(rec)));
    return list;
}

void LoopShell::emit(const std::string& event, const Json& payload) { loop_->emit(event, payload); }
std::uint64_t LoopShell::listen(const std::string& event, EventListener listener) {
    return loop_->listen(event, std::move(listener));
}

}  // namespace tallowick::shell
