#include "shell/headless/headless_shell.h"

#include <deque>

#include "common/fatal.h"
#include "config/pages.h"

namespace tallowick::shell::headless {

namespace {
constexpr const char* kLoopGone = "the event loop is not running";
}

struct HeadlessShell::Core {
    struct Record {
        WindowState state;
        bool alive = true;
    };

    HeadlessShell* shell = nullptr;  // valid while the loop runs

    mutable std::mutex m;
    std::condition_variable cv;
    std::deque<std::function<void()>> queue;
    bool exit_requested = false;
    bool loop_ended = false;
    int exit_code = 0;
    std::optional<std::thread::id> loop_thread;
    std::optional<std::string> fatal_text;

    std::map<std::string, std::shared_ptr<Record>> windows;  // live windows by label
    std::uint64_t next_window_id = 1;
    Result<std::vector<Monitor>> monitor_list =
        std::vector<Monitor>{Monitor{"HEADLESS-0", {0, 0}, {1920, 1080}, 1.0}};
    FailureHook failure;

    WindowEventHandler window_handler;
    CommandHandler command_handler;
    SetupHook setup;
    std::uint64_t next_listener = 1;
    std::multimap<std::string, std::pair<std::uint64_t, EventListener>> listeners;
    std::vector<Emitted> emitted;
    std::optional<TrayOptions> tray;

    bool on_loop() const { return loop_thread && *loop_thread == std::this_thread::get_id(); }

    std::optional<std::string> injected(const std::string& request, const std::string& label,
                                        const std::string& argument = {}) {
        FailureHook hook;
        {
            std::lock_guard lk(m);
            hook = failure;
        }
        return hook ? hook(request, label, argument) : std::nullopt;
    }

    bool post(std::function<void()> work) {
        std::lock_guard lk(m);
        if (exit_requested || loop_ended) return false;
        queue.push_back(std::move(work));
        cv.notify_all();
        return true;
    }

    bool run_on_loop(std::function<void()> work) {
        if (on_loop()) {
            work();
            return true;
        }
        auto done = std::make_shared<bool>(false);
        auto ran = std::make_shared<bool>(false);
        if (!post([this, work = std::move(work), done, ran] {
                work();
                std::lock_guard lk(m);
                *ran = true;
                *done = true;
                cv.notify_all();
            })) {
            return false;
        }
        std::unique_lock lk(m);
        cv.wait(lk, [&] { return *done || loop_ended; });
        return *ran;
    }

    WindowEventHandler handler() {
        std::lock_guard lk(m);
        return window_handler;
    }

    void deliver(const std::shared_ptr<Record>& rec, WindowEvent& event);
    void close_now(const std::shared_ptr<Record>& rec);
    void destroy_now(const std::shared_ptr<Record>& rec);
    void navigate_now(const std::shared_ptr<Record>& rec, const std::string& url, bool* allowed);
    Result<WindowPtr> build_now(WindowOptions options);
};

class HeadlessShell::HeadlessWindow final : public Window {
public:
    HeadlessWindow(std::shared_ptr<Core> core, std::shared_ptr<Core::Record> rec)
        : core_(std::move(core)), rec_(std::move(rec)), label_(rec_->state.options.label) {}

    const std::string& label() const override { return label_; }

    Status show() override {
        return request("show", [](WindowState& s) { s.visible = true; });
    }
    Status hide() override {
        return request("hide", [](WindowState& s) {
            s.visible = false;
            s.focused = false;
        });
    }
    Status unminimize() override {
        return request("unminimize", [](WindowState& s) { s.minimized = false; });
    }
    Status set_focus() override {
        return request("set_focus", [core = core_.get(), id = rec_->state.id](WindowState& s) {
            for (auto& [label, other] : core->windows) {
                if (other->state.id != id) other->state.focused = false;
            }
            s.focused = true;
        });
    }
    Status close() override {
        if (auto st = check("close"); !st) return st;
        auto core = core_;
        auto rec = rec_;
        if (!core->post([core, rec] { core->close_now(rec); })) return err(kLoopGone);
        return {};
    }
    Status set_fullscreen(bool on) override {
        return request("set_fullscreen(" + std::string(on ? "true" : "false") + ")",
                       [on](WindowState& s) { s.fullscreen = on; });
    }
    Status set_always_on_top(bool on) override {
        return request("set_always_on_top(" + std::string(on ? "true" : "false") + ")",
                       [on](WindowState& s) { s.always_on_top = on; });
    }
    Status set_minimizable(bool on) override {
        return request("set_minimizable(" + std::string(on ? "true" : "false") + ")",
                       [on](WindowState& s) { s.minimizable = on; });
    }
    Status set_position(PhysicalPosition p) override {
        return request("set_position(" + std::to_string(p.x) + "," + std::to_string(p.y) + ")",
                       [p](WindowState& s) { s.position = p; });
    }
    Status set_size(PhysicalSize z) override {
        return request("set_size(" + std::to_string(z.width) + "," + std::to_string(z.height) + ")",
                       [z](WindowState& s) { s.size = z; });
    }
    Status eval(const std::string& script) override {
        return request(
            "eval", [script](WindowState& s) { s.scripts.push_back(script); }, script);
    }

private:
    Status check(const std::string& name, const std::string& argument = {}) {
        {
            std::lock_guard lk(core_->m);
            if (!rec_->alive) return err("window `" + label_ + "` no longer exists");
            if (core_->exit_requested || core_->loop_ended) return err(kLoopGone);
        }
        if (auto e = core_->injected(name.substr(0, name.find('(')), label_, argument)) return err(*e);
        return {};
    }

    Status request(const std::string& name, std::function<void(WindowState&)> change,
                   const std::string& argument = {}) {
        if (auto st = check(name, argument); !st) return st;
        auto core = core_;
        auto rec = rec_;
        if (!core->post([core, rec, name, change = std::move(change)] {
                std::lock_guard lk(core->m);
                if (!rec->alive) return;
                change(rec->state);
                rec->state.requests.push_back(name);
            })) {
            return err(kLoopGone);
        }
        return {};
    }

    std::shared_ptr<Core> core_;
    std::shared_ptr<Core::Record> rec_;
    std::string label_;
};

void HeadlessShell::Core::deliver(const std::shared_ptr<Record>& rec, WindowEvent& event) {
    auto h = handler();
    if (!h || !shell) return;
    HeadlessWindow window(shell->core_, rec);
    h(*shell, window, event);
}

void HeadlessShell::Core::close_now(const std::shared_ptr<Record>& rec) {
    {
        std::lock_guard lk(m);
        if (!rec->alive) return;
    }
    WindowEvent event{WindowEvent::Kind::CloseRequested};
    deliver(rec, event);
    if (!event.close_prevented) destroy_now(rec);
}

void HeadlessShell::Core::destroy_now(const std::shared_ptr<Record>& rec) {
    {
        std::lock_guard lk(m);
        if (!rec->alive) return;
        rec->alive = false;
        rec->state.visible = false;
        rec->state.focused = false;
        auto it = windows.find(rec->state.options.label);
        if (it != windows.end() && it->second == rec) windows.erase(it);
    }
    WindowEvent event{WindowEvent::Kind::Destroyed};
    deliver(rec, event);
}

void HeadlessShell::Core::navigate_now(const std::shared_ptr<Record>& rec, const std::string& url,
                                       bool* allowed) {
    NavigationHandler h;
    bool own_pages = false;
    {
        std::lock_guard lk(m);
        if (!rec->alive) return;
        h = rec->state.options.on_navigation;
        own_pages = rec->state.options.url.kind == WindowUrl::Kind::App;
    }
    // As in the real shell: the window of the program's own pages never leaves them.
    const bool ok = (!own_pages || config::own_pages_may_load(url)) && (!h || h(url));
    if (allowed) *allowed = ok;
    std::lock_guard lk(m);
    if (ok && rec->alive) rec->state.url = url;
}

Result<WindowPtr> HeadlessShell::Core::build_now(WindowOptions options) {
    if (auto e = injected("build_window", options.label)) return err(*e);
    auto rec = std::make_shared<Record>();
    std::string first_url;
    {
        std::lock_guard lk(m);
        if (exit_requested || loop_ended) return err(kLoopGone);
        if (windows.count(options.label)) {
            return err("a window with the label `" + options.label + "` already exists");
        }
        WindowState& s = rec->state;
        s.id = next_window_id++;
        s.visible = options.visible;
        s.focused = options.visible && options.focused;
        s.fullscreen = options.fullscreen;
        s.always_on_top = options.always_on_top;
        const Monitor primary = monitor_list.ok() && !monitor_list->empty()
                                    ? monitor_list->front()
                                    : Monitor{"HEADLESS-0", {0, 0}, {1920, 1080}, 1.0};
        if (options.inner_size) {
            s.size = {static_cast<std::uint32_t>(options.inner_size->width * primary.scale_factor),
                      static_cast<std::uint32_t>(options.inner_size->height * primary.scale_factor)};
        } else {
            s.size = {800, 600};
        }
        if (options.center) {
            s.position = {primary.position.x + static_cast<std::int32_t>(primary.size.width / 2) -
                              static_cast<std::int32_t>(s.size.width / 2),
                          primary.position.y + static_cast<std::int32_t>(primary.size.height / 2) -
                              static_cast<std::int32_t>(s.size.height / 2)};
        }
        if (options.fullscreen) {
            s.position = primary.position;
            s.size = primary.size;
        }
        if (s.focused) {
            for (auto& [label, other] : windows) other->state.focused = false;
        }
        first_url = options.url.kind == WindowUrl::Kind::App ? "tallowick://localhost/" + options.url.value
                                                             : options.url.value;
        s.options = std::move(options);
        windows.emplace(s.options.label, rec);
    }
    // The first load goes through the navigation handler too, after the build has answered.
    post([this, rec, first_url] { navigate_now(rec, first_url, nullptr); });
    return WindowPtr(std::make_shared<HeadlessWindow>(shell->core_, rec));
}

// --- HeadlessShell

std::shared_ptr<HeadlessShell> HeadlessShell::create() {
    return std::shared_ptr<HeadlessShell>(new HeadlessShell());
}

HeadlessShell::HeadlessShell() : core_(std::make_shared<Core>()) { core_->shell = this; }

HeadlessShell::~HeadlessShell() {
    {
        std::lock_guard lk(core_->m);
        core_->exit_requested = true;
        core_->cv.notify_all();
    }
    if (loop_thread_.joinable()) {
        if (loop_thread_.get_id() == std::this_thread::get_id()) {
            loop_thread_.detach();
        } else {
            loop_thread_.join();
        }
    }
    std::lock_guard lk(core_->m);
    core_->shell = nullptr;
}

void HeadlessShell::set_command_handler(CommandHandler handler) {
    std::lock_guard lk(core_->m);
    core_->command_handler = std::move(handler);
}
void HeadlessShell::set_window_event_handler(WindowEventHandler handler) {
    std::lock_guard lk(core_->m);
    core_->window_handler = std::move(handler);
}
void HeadlessShell::set_setup(SetupHook setup) {
    std::lock_guard lk(core_->m);
    core_->setup = std::move(setup);
}

int HeadlessShell::run_windows(std::vector<WindowOptions> windows) {
    auto core = core_;
    {
        std::lock_guard lk(core->m);
        core->loop_thread = std::this_thread::get_id();
    }
    for (auto& w : windows) {
        if (auto built = core->build_now(std::move(w)); !built) fatal("failed to run application: " + built.error());
    }
    SetupHook setup;
    {
        std::lock_guard lk(core->m);
        setup = core->setup;
    }
    if (setup) {
        if (auto st = setup(*this); !st) fatal("Failed to setup app: " + st.error());
    }
    {
        std::lock_guard lk(start_mutex_);
        set_up_ = true;
        started_cv_.notify_all();
    }
    std::unique_lock lk(core->m);
    for (;;) {
        core->cv.wait(lk, [&] { return core->exit_requested || !core->queue.empty(); });
        if (core->exit_requested) break;
        auto work = std::move(core->queue.front());
        core->queue.pop_front();
        lk.unlock();
        work();
        lk.lock();
    }
    core->loop_ended = true;
    core->queue.clear();
    core->cv.notify_all();
    return core->exit_code;
}

void HeadlessShell::start(std::vector<WindowOptions> windows) {
    loop_thread_ = std::thread([this, windows = std::move(windows)]() mutable {
        int code = 0;
        try {
            code = run_windows(std::move(windows));
        } catch (const FatalError& e) {
            std::lock_guard lk(core_->m);
            core_->fatal_text = e.text;
            core_->exit_requested = true;
            core_->loop_ended = true;
            core_->queue.clear();
            core_->cv.notify_all();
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
    exit(code);
    if (loop_thread_.joinable()) loop_thread_.join();
    std::lock_guard lk(start_mutex_);
    return exit_code_.value_or(code);
}

std::optional<int> HeadlessShell::wait_for_exit(std::chrono::milliseconds timeout) {
    std::unique_lock lk(start_mutex_);
    if (!started_cv_.wait_for(lk, timeout, [&] { return exit_code_.has_value(); })) return std::nullopt;
    return exit_code_;
}

void HeadlessShell::exit(int code) {
    std::lock_guard lk(core_->m);
    if (core_->exit_requested) return;
    core_->exit_requested = true;
    core_->exit_code = code;
    core_->cv.notify_all();
}

bool HeadlessShell::exited() const {
    std::lock_guard lk(core_->m);
    return core_->exit_requested || core_->loop_ended;
}

void HeadlessShell::post(std::function<void()> work) { core_->post(std::move(work)); }

bool HeadlessShell::run_on_loop(std::function<void()> work) { return core_->run_on_loop(std::move(work)); }

Result<WindowPtr> HeadlessShell::build_window(WindowOptions options) {
    if (core_->on_loop()) return core_->build_now(std::move(options));
    std::optional<Result<WindowPtr>> built;
    auto core = core_;
    if (!core->run_on_loop([&] { built.emplace(core->build_now(std::move(options))); }) || !built) {
        return err(kLoopGone);
    }
    return std::move(*built);
}

WindowPtr HeadlessShell::get_window(const std::string& label) {
    std::lock_guard lk(core_->m);
    auto it = core_->windows.find(label);
    if (it == core_->windows.end()) return nullptr;
    return std::make_shared<HeadlessWindow>(core_, it->second);
}

Result<std::vector<Monitor>> HeadlessShell::monitors() {
    if (auto e = core_->injected("monitors", "")) return err(*e);
    std::lock_guard lk(core_->m);
    return core_->monitor_list;
}

void HeadlessShell::emit(const std::string& event, const Json& payload) {
    std::vector<EventListener> targets;
    {
        std::lock_guard lk(core_->m);
        core_->emitted.push_back({event, payload});
        auto [from, to] = core_->listeners.equal_range(event);
        for (auto it = from; it != to; ++it) targets.push_back(it->second.second);
    }
    for (auto& listener : targets) {
        core_->post([listener, payload] { listener(payload); });
    }
}

std::uint64_t HeadlessShell::listen(const std::string& event, EventListener listener) {
    std::lock_guard lk(core_->m);
    const auto id = core_->next_listener++;
    core_->listeners.emplace(event, std::make_pair(id, std::move(listener)));
    return id;
}

Status HeadlessShell::build_tray(TrayOptions options) {
    if (auto e = core_->injected("build_tray", "")) return err(*e);
    std::lock_guard lk(core_->m);
    core_->tray = std::move(options);
    return {};
}

// --- test hooks

void HeadlessShell::set_monitors(Result<std::vector<Monitor>> monitors) {
    std::lock_guard lk(core_->m);
    core_->monitor_list = std::move(monitors);
}

void HeadlessShell::set_failure_hook(FailureHook hook) {
    std::lock_guard lk(core_->m);
    core_->failure = std::move(hook);
}

std::optional<bool> HeadlessShell::user_close(const std::string& label) {
    std::optional<bool> gone;
    auto core = core_;
    core->run_on_loop([&] {
        std::shared_ptr<Core::Record> rec;
        {
            std::lock_guard lk(core->m);
            auto it = core->windows.find(label);
            if (it == core->windows.end()) return;
            rec = it->second;
        }
        core->close_now(rec);
        std::lock_guard lk(core->m);
        gone = !rec->alive;
    });
    return gone;
}

bool HeadlessShell::crash(const std::string& label) {
    bool found = false;
    auto core = core_;
    core->run_on_loop([&] {
        std::shared_ptr<Core::Record> rec;
        {
            std::lock_guard lk(core->m);
            auto it = core->windows.find(label);
            if (it == core->windows.end()) return;
            rec = it->second;
        }
        found = true;
        core->destroy_now(rec);
    });
    return found;
}

std::optional<bool> HeadlessShell::navigate(const std::string& label, const std::string& url) {
    std::optional<bool> result;
    auto core = core_;
    core->run_on_loop([&] {
        std::shared_ptr<Core::Record> rec;
        {
            std::lock_guard lk(core->m);
            auto it = core->windows.find(label);
            if (it == core->windows.end()) return;
            rec = it->second;
        }
        bool allowed = false;
        core->navigate_now(rec, url, &allowed);
        result = allowed;
    });
    return result;
}

void HeadlessShell::choose_tray_item(const std::string& id) {
    core_->run_on_loop([this, id] {
        std::function<void(Shell&, const std::string&)> h;
        {
            std::lock_guard lk(core_->m);
            if (core_->tray) h = core_->tray->on_menu_event;
        }
        if (h) h(*this, id);
    });
}

void HeadlessShell::tray_icon_event(const TrayIconEvent& event) {
    core_->run_on_loop([this, event] {
        std::function<void(Shell&, const TrayIconEvent&)> h;
        {
            std::lock_guard lk(core_->m);
            if (core_->tray) h = core_->tray->on_icon_event;
        }
        if (h) h(*this, event);
    });
}

Result<std::string> HeadlessShell::invoke(const std::string& label, const std::string& command, Json args,
                                          std::chrono::milliseconds timeout) {
    if (label != "main") return err("window `" + label + "` has no command bridge");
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
    const bool posted = core->post([this, core, answer, label, command, args = std::move(args)]() mutable {
        CommandHandler h;
        {
            std::lock_guard lk(core->m);
            h = core->command_handler;
        }
        Invocation call{command, std::move(args), label,
                        [answer](std::string text) { answer->set(std::move(text)); },
                        [answer](std::string error) { answer->set(err(std::move(error))); }};
        if (!h || !h(*this, std::move(call))) answer->set(err("Command " + command + " not found"));
    });
    if (!posted) return err(kLoopGone);
    std::unique_lock lk(answer->m);
    if (!answer->cv.wait_for(lk, timeout, [&] { return answer->value.has_value(); })) {
        return err("no answer to `" + command + "`");
    }
    return std::move(*answer->value);
}

void HeadlessShell::sync() { core_->run_on_loop([] {}); }

std::optional<WindowState> HeadlessShell::window(const std::string& label) {
    sync();
    std::lock_guard lk(core_->m);
    auto it = core_->windows.find(label);
    if (it == core_->windows.end()) return std::nullopt;
    return it->second->state;
}

std::vector<std::string> HeadlessShell::window_labels() {
    sync();
    std::lock_guard lk(core_->m);
    std::vector<std::string> labels;
    for (auto& [label, rec] : core_->windows) labels.push_back(label);
    return labels;
}

std::vector<Emitted> HeadlessShell::emitted() {
    sync();
    std::lock_guard lk(core_->m);
    return core_->emitted;
}

std::vector<std::string> HeadlessShell::emitted_names() {
    std::vector<std::string> names;
    for (auto& e : emitted()) names.push_back(e.event);
    return names;
}

std::optional<TrayOptions> HeadlessShell::tray() {
    sync();
    std::lock_guard lk(core_->m);
    return core_->tray;
}

std::optional<std::string> HeadlessShell::fatal_text() const {
    std::lock_guard lk(core_->m);
    return core_->fatal_text;
}

std::uint64_t HeadlessShell::windows_built() const {
    std::lock_guard lk(core_->m);
    return core_->next_window_id - 1;
}

}  // namespace tallowick::shell::headless
