// Windows and their web views: building them, carrying out their requests (full screen on the
// monitor asked for), what the window manager reports of them, the monitors, the web contexts,
// and a page loaded again after its web process ended. Relies on gtk_core.h; the bridge, the
// navigation policy and the key events it attaches are bridge.cpp's, navigation.cpp's and
// keyboard.cpp's.
#include "shell/gtk/gtk_core.h"

#include <gdk/gdkx.h>
// Xlib's macros collide with our names.
#undef Status
#undef None
#undef Bool

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <initializer_list>
#include <string_view>

#include "config/app_config.h"
#include "config/pages.h"
#include "shell/gtk/page_scheme.h"

namespace tallowick::shell::gtk {

namespace fs = std::filesystem;

// Destroy-notify for the RecordRefs handed to signal connections. Each connection owns its own
// RecordRef, so each one is freed exactly once.
void free_record_ref(gpointer data, GClosure*) { delete static_cast<RecordRef*>(data); }

namespace {

// Turns a close click into a CloseRequested event for the record. Returning TRUE, when a handler
// set close_prevented during deliver, stops GTK from destroying the window; once the core is gone,
// the close goes ahead.
gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer data) {
    auto* ref = static_cast<RecordRef*>(data);
    auto core = ref->core.lock();
    if (!core) return FALSE;
    WindowEvent event{WindowEvent::Kind::CloseRequested};
    core->deliver(ref->rec, event);
    return event.close_prevented ? TRUE : FALSE;
}

// Copies the window manager's state into the record under the core lock, so readers on other
// threads see consistent flags.
gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
    auto* ref = static_cast<RecordRef*>(data);
    auto core = ref->core.lock();
    if (!core) return FALSE;
    std::lock_guard lk(core->lock());
    ref->rec->is_fullscreen = event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN;
    ref->rec->is_above = event->new_window_state & GDK_WINDOW_STATE_ABOVE;
    // Leaving full screen clears the remembered monitor. That way a later full-screen request is
    // never mistaken for one already carried out.
    if (!ref->rec->is_fullscreen) ref->rec->fullscreen_monitor = -1;
    return FALSE;
}

// Each activation takes the next value of the core's shared counter, so the window with the
// largest activated value is the one focused last; for example, three windows focused in turn get
// increasing numbers such as 1, 2 and 3.
void on_active_changed(GObject* window, GParamSpec*, gpointer data) {
    auto* ref = static_cast<RecordRef*>(data);
    auto core = ref->core.lock();
    if (!core) return;
    std::lock_guard lk(core->lock());
    ref->rec->is_active = gtk_window_is_active(GTK_WINDOW(window));
    if (ref->rec->is_active) ref->rec->activated = ++core->activations;
}

// Reports the window gone to the core. destroy only calls gtk_widget_destroy and leaves all
// bookkeeping to this signal.
void on_destroy(GtkWidget*, gpointer data) {
    auto* ref = static_cast<RecordRef*>(data);
    if (auto core = ref->core.lock()) core->destroyed(ref->rec);
}

// Returns TRUE only when decide took the decision itself. FALSE leaves the decision to WebKit's
// default handling, which is also what happens once the core is gone.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
    auto* ref = static_cast<RecordRef*>(data);
    auto core = ref->core.lock();
    if (!core) return FALSE;
    return core->decide(ref->rec, decision, type) ? TRUE : FALSE;
}

// Passes WebKit's termination reason on to page_process_ended, which reports it and schedules the
// reload.
void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
    auto* ref = static_cast<RecordRef*>(data);
    if (auto core = ref->core.lock()) core->page_process_ended(ref->rec, reason);
}

// A page may not open windows of its own; new-window requests are judged by decide-policy.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

}  // namespace

void GtkShell::Core::destroy(const std::shared_ptr<WindowRecord>& rec) {
    gtk_widget_destroy(of(*rec).window);  // "destroy" reports it gone
}

// Clears the widget pointers, so code that checks view, such as the reload timer and Eval, does
// nothing for a destroyed window.
void GtkShell::Core::window_gone(WindowRecord& rec) {
    of(rec).window = nullptr;
    of(rec).view = nullptr;
}

// The static_cast requires every WindowRecord passed here to be a Record made by build_now.
WindowStatus GtkShell::Core::window_status(const WindowRecord& rec) const {
    const auto& r = static_cast<const Record&>(rec);
    return WindowStatus{r.is_active, r.is_fullscreen, r.is_above, r.activated};
}

// Lists the monitors in GDK's order, with geometry converted to physical pixels by each monitor's
// scale factor. For example, a 1920x1080 logical monitor at 1920,0 with scale 2 is reported at
// 3840,0 with size 3840x2160. A monitor with no model name is called MONITOR- followed by its
// index, e.g. MONITOR-1.
Result<std::vector<Monitor>> GtkShell::Core::monitors_now() {
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return err("no display");
    std::vector<Monitor> list;
    const int n = gdk_display_get_n_monitors(display);
    for (int i = 0; i < n; ++i) {
        GdkMonitor* mon = gdk_display_get_monitor(display, i);
        GdkRectangle g;
        gdk_monitor_get_geometry(mon, &g);
        const int scale = gdk_monitor_get_scale_factor(mon);
        const char* model = gdk_monitor_get_model(mon);
        Monitor m;
        m.name = model && *model ? model : "MONITOR-" + std::to_string(i);
        m.position = {g.x * scale, g.y * scale};
        m.size = {static_cast<std::uint32_t>(g.width * scale), static_cast<std::uint32_t>(g.height * scale)};
        m.scale_factor = scale;
        list.push_back(m);
    }
    // An empty list is returned as an error, so a successful result always has at least one
    // monitor.
    if (list.empty()) return err("no monitors");
    return list;
}

// Finds the monitor whose physical rectangle holds p, with the left and top edges inclusive and
// the right and bottom edges exclusive, and writes its scale to scale when that pointer is given.
// A point on no monitor falls back to index 0 with the first monitor's scale, or 1 when there are
// no monitors; for example, p=4000,100 against a single 1920x1080 monitor at scale 1 gives 0 and
// 1.
int GtkShell::Core::monitor_at(PhysicalPosition p, int* scale) {
    GdkDisplay* display = gdk_display_get_default();
    const int n = display ? gdk_display_get_n_monitors(display) : 0;
    for (int i = 0; i < n; ++i) {
        GdkMonitor* mon = gdk_display_get_monitor(display, i);
        GdkRectangle g;
        gdk_monitor_get_geometry(mon, &g);
        const int s = gdk_monitor_get_scale_factor(mon);
        if (p.x >= g.x * s && p.x < (g.x + g.width) * s && p.y >= g.y * s && p.y < (g.y + g.height) * s) {
            if (scale) *scale = s;
            return i;
        }
    }
    if (scale) *scale = n > 0 ? gdk_monitor_get_scale_factor(gdk_display_get_monitor(display, 0)) : 1;
    return 0;
}

// Runs the query on the GTK loop through ask; the core is copied so the lambda keeps it alive.
Result<std::vector<Monitor>> GtkShell::monitors() {
    auto core = core_;
    return core->ask<Result<std::vector<Monitor>>>([core] { return core->monitors_now(); });
}

// Builds the main window's context once and reuses it for every own-pages window. Its data and
// cache live under the identifier in the user data and cache folders, and the page scheme is
// registered on it from the config's page files, or from an empty table when there is no config.
WebKitWebContext* GtkShell::Core::own_page_context() {
    if (page_context) return page_context;
    // The main window's profile lives apart from the service's, named by the identifier.
    const std::string id = config ? config->identity.identifier : "com.orvel.tallowick";
    const std::string data = (fs::path(g_get_user_data_dir()) / id).string();
    const std::string cache = (fs::path(g_get_user_cache_dir()) / id).string();
    WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
        "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
    page_context = webkit_web_context_new_with_website_data_manager(manager);
    g_object_unref(manager);
    register_page_scheme(page_context, config ? config->page_files : std::span<const config::PageFile>{});
    return page_context;
}

// Keeps one context per data folder, keyed by the folder's path string. The empty key stands for
// no folder; that context is ephemeral and shared by every window built without a data directory.
WebKitWebContext* GtkShell::Core::service_context(const std::optional<fs::path>& dir) {
    const std::string key = dir ? dir->string() : std::string();
    if (auto it = service_contexts.find(key); it != service_contexts.end()) return it->second;
    WebKitWebsiteDataManager* manager;
    if (dir) {
        // The profile sits in a sub-folder: the data folder's own plain files are the session
        // files, which "clear all" removes wholesale, and the cookie database must not be one.
        const fs::path profile = *dir / "webkit";
        std::error_code ec;
        fs::create_directories(profile, ec);
        const std::string data = profile.string();
        const std::string cache = (profile / "cache").string();
        manager = webkit_website_data_manager_new("base-data-directory", data.c_str(), "base-cache-directory",
                                                  cache.c_str(), nullptr);
        // Cookies persist only with explicit storage; without it a sign-in would not outlive the run.
        webkit_cookie_manager_set_persistent_storage(webkit_website_data_manager_get_cookie_manager(manager),
                                                     (profile / "cookies.sqlite").c_str(),
                                                     WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
    } else {
        // An ephemeral manager writes nothing to disk, so its cookies and storage end with the
        // run.
        manager = webkit_website_data_manager_new_ephemeral();
    }
    WebKitWebContext* ctx = webkit_web_context_new_with_website_data_manager(manager);
    g_object_unref(manager);
    // The map keeps the context's reference for as long as the core holds it.
    service_contexts.emplace(key, ctx);
    return ctx;
}

// Builds a window on the GTK loop. It enrolls the record, sets up the window from the options,
// creates the web view in the context chosen by own_pages, connects each signal with its own
// RecordRef, starts the load and only then shows the window. An enroll failure returns before any
// widget exists.
Result<WindowPtr> GtkShell::Core::build_now(WindowOptions options) {
    auto rec = std::make_shared<Record>();
    if (auto st = enroll(rec, options); !st) return err(st.error());
    // Only App addresses count as the program's own pages. These get the bridge, the shared page
    // context, no drop target, and the stricter navigation rules in decide.
    const bool own_pages = options.url.kind == WindowUrl::Kind::App;
    rec->own_pages = own_pages;

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* w = GTK_WINDOW(window);
    rec->window = window;
    gtk_window_set_title(w, options.title.c_str());
    gtk_window_set_decorated(w, options.decorations);
    gtk_window_set_resizable(w, options.resizable);
    gtk_window_set_keep_above(w, options.always_on_top);
    gtk_window_set_accept_focus(w, TRUE);
    gtk_window_set_focus_on_map(w, options.focused);
    gtk_window_set_role(w, options.label.c_str());
    // Without an inner size the window starts at 800x600. This is only the default size, which the
    // user or a later SetSize can change.
    const auto size = options.inner_size.value_or(LogicalSize{800, 600});
    gtk_window_set_default_size(w, static_cast<int>(size.width), static_cast<int>(size.height));
    if (options.min_inner_size) {
        GdkGeometry hints{};
        hints.min_width = static_cast<int>(options.min_inner_size->width);
        hints.min_height = static_cast<int>(options.min_inner_size->height);
        gtk_window_set_geometry_hints(w, nullptr, &hints, GDK_HINT_MIN_SIZE);
    }
    if (options.center) gtk_window_set_position(w, GTK_WIN_POS_CENTER);

    WebKitUserContentManager* ucm = webkit_user_content_manager_new();
    auto self = shared();
    // Only the program's own window gets the bridge; service pages signal by navigation.
    if (own_pages) add_bridge(ucm, rec);
    WebKitWebContext* ctx = own_pages ? own_page_context() : service_context(options.data_directory);
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", ctx, "user-content-manager", ucm,
                                              nullptr));
    g_object_unref(ucm);
    rec->view = view;
    WebKitSettings* settings = webkit_web_view_get_settings(view);
    webkit_settings_set_enable_javascript(settings, TRUE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    // Each connection gets its own RecordRef holding a weak core and the record, freed by
    // free_record_ref when the connection goes. A signal that arrives after the core is gone does
    // nothing.
    g_signal_connect_data(view, "decide-policy", G_CALLBACK(on_decide_policy), new RecordRef{self, rec},
                          free_record_ref, GConnectFlags(0));
    // The create handler takes no data and returns null, so no view is ever made for a page's
    // window request.
    g_signal_connect(view, "create", G_CALLBACK(on_create), nullptr);
    g_signal_connect_data(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated),
                          new RecordRef{self, rec}, free_record_ref, GConnectFlags(0));
    // Drops are the shell's, not the page's: a dropped link or file never reaches the view,
    // which would load it in place of the program's page.
    if (own_pages) gtk_drag_dest_unset(GTK_WIDGET(view));
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    gtk_widget_show(GTK_WIDGET(view));

    g_signal_connect_data(window, "delete-event", G_CALLBACK(on_delete_event), new RecordRef{self, rec},
                          free_record_ref, GConnectFlags(0));
    g_signal_connect_data(window, "window-state-event", G_CALLBACK(on_window_state), new RecordRef{self, rec},
                          free_record_ref, GConnectFlags(0));
    g_signal_connect_data(window, "notify::is-active", G_CALLBACK(on_active_changed), new RecordRef{self, rec},
                          free_record_ref, GConnectFlags(0));
    // Both press and release go to on_key_event, which records each keycode with its state and
    // time for the hold check.
    for (const char* signal : {"key-press-event", "key-release-event"}) {
        g_signal_connect_data(window, signal, G_CALLBACK(on_key_event), new RecordRef{self, rec}, free_record_ref,
                              GConnectFlags(0));
    }
    g_signal_connect_data(window, "destroy", G_CALLBACK(on_destroy), new RecordRef{self, rec}, free_record_ref,
                          GConnectFlags(0));

    // The load is requested before the window is shown: shown first, the view's first draw
    // stalls about half a second in a third of the starts (without compositing).
    webkit_web_view_load_uri(view, page_address(*rec).c_str());
    // A window built invisible is not shown, made full screen or focused here; a later Show
    // request presents it.
    if (rec->options.visible) {
        gtk_widget_show(window);
        if (rec->options.fullscreen) gtk_window_fullscreen(w);
        if (rec->options.focused) {
            gtk_window_present(w);
            gtk_widget_grab_focus(GTK_WIDGET(view));
        }
    }
    return handle(rec);
}

// Carries out one request on the GTK loop against the record's widgets. r.window is used as it
// stands, so the window has to still exist.
void GtkShell::Core::carry_out(WindowRecord& window, const WindowRequest& req) {
    Record& r = of(window);
    GtkWindow* w = GTK_WINDOW(r.window);
    using K = WindowRequest::Kind;
    switch (req.kind) {
        case K::Show:
            gtk_widget_show(r.window);
            gtk_window_present(w);
            break;
        case K::Hide: gtk_widget_hide(r.window); break;
        case K::Unminimize: gtk_window_deiconify(w); break;
        // On X11, focus uses the X server's current time, so the window manager sees a fresh
        // request; elsewhere GDK_CURRENT_TIME is used. Keyboard focus then goes to the view when
        // there is one.
        case K::SetFocus: {
            GdkWindow* gw = gtk_widget_get_window(r.window);
            guint32 time = GDK_CURRENT_TIME;
            if (gw && GDK_IS_X11_WINDOW(gw)) time = gdk_x11_get_server_time(gw);
            gtk_window_present_with_time(w, time);
            if (gw) gdk_window_focus(gw, time);
            if (r.view) gtk_widget_grab_focus(GTK_WIDGET(r.view));
            break;
        }
        case K::SetFullscreen: set_fullscreen(r, req.on); break;
        case K::SetAlwaysOnTop: gtk_window_set_keep_above(w, req.on); break;
        // GDK reads GDK_FUNC_ALL combined with other bits as all functions except those, so
        // turning minimizing off keeps every other function. The window functions change only when
        // the window is realized; the flag is stored either way.
        case K::SetMinimizable:
            r.minimizable = req.on;
            if (GdkWindow* gw = gtk_widget_get_window(r.window)) {
                gdk_window_set_functions(gw, req.on ? GDK_FUNC_ALL
                                                    : static_cast<GdkWMFunction>(GDK_FUNC_ALL | GDK_FUNC_MINIMIZE));
            }
            break;
        // Positions arrive in physical pixels while GTK moves in logical ones, so each coordinate
        // is divided by the scale of the monitor holding the position; for example, 3840,200 on a
        // scale-2 monitor becomes 1920,100. The position is kept for SetSize and set_fullscreen.
        case K::SetPosition: {
            int scale = 1;
            monitor_at(req.position, &scale);
            r.requested_position = req.position;
            gtk_window_move(w, req.position.x / scale, req.position.y / scale);
            break;
        }
        // The size is scaled by the monitor of the last requested position, or of 0,0 before any,
        // and clamped to at least 1x1; for example, a 1x1 physical size at scale 2 divides to 0
        // and is raised to 1.
        case K::SetSize: {
            int scale = 1;
            monitor_at(r.requested_position.value_or(PhysicalPosition{}), &scale);
            gtk_window_resize(w, std::max<int>(1, req.size.width / scale), std::max<int>(1, req.size.height / scale));
            break;
        }
        case K::Eval:
            if (r.view) {
                webkit_web_view_evaluate_javascript(r.view, req.script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                                    nullptr);
            }
            break;
    }
}

// Leaving full screen goes straight to GTK. Entering it picks the monitor of the last requested
// position, or of GTK's reported position, and skips the call when the window is already full
// screen on that monitor. is_fullscreen is read under the lock because on_window_state writes it.
void GtkShell::Core::set_fullscreen(Record& r, bool on) {
    GtkWindow* w = GTK_WINDOW(r.window);
    if (!on) {
        gtk_window_unfullscreen(w);
        return;
    }
    // Full screen on the monitor the window was last placed on, not wherever the window
    // manager has it yet.
    PhysicalPosition at{};
    if (r.requested_position) {
        at = *r.requested_position;
    } else {
        int x = 0, y = 0;
        gtk_window_get_position(w, &x, &y);
        at = {x, y};
    }
    const int monitor = monitor_at(at, nullptr);
    bool is_fullscreen;
    {
        std::lock_guard lk(m);
        is_fullscreen = r.is_fullscreen;
    }
    if (is_fullscreen && r.fullscreen_monitor == monitor) return;
    r.fullscreen_monitor = monitor;
    gtk_window_fullscreen_on_monitor(w, gtk_window_get_screen(w), monitor);
}

std::string GtkShell::Core::page_address(const Record& r) const {
    if (r.own_pages) return std::string(config::kPageOrigin) + "/" + r.options.url.value;
    const char* now = r.view ? webkit_web_view_get_uri(r.view) : nullptr;
    if (now && *now && std::string_view(now) != "about:blank") return now;
    return r.options.url.value;
}

// A view whose web process ended (a crash, the memory limit, the out-of-memory killer) keeps its
// last picture and runs nothing, scripts included, until a page is loaded into it again. A page
// that keeps dying is loaded again at most once every few seconds.
void GtkShell::Core::page_process_ended(const std::shared_ptr<Record>& rec, WebKitWebProcessTerminationReason reason) {
    // Reloads are spaced at least three seconds after the last one, counted from rec->reloaded.
    constexpr auto kSpacing = std::chrono::seconds(3);
    const char* why = reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "went over its memory limit"
                      : reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API  ? "was ended"
                                                                        : "crashed";
    std::fprintf(stdout, "[Tallowick] The page of window %s %s; loading it again.\n", rec->label.c_str(), why);
    std::fflush(stdout);
    // Only one reload waits at a time; further ends that come before it fires are only reported.
    if (rec->reload_pending) return;
    rec->reload_pending = true;
    const auto now = std::chrono::steady_clock::now();
    // The wait is whatever is left of the three seconds since the last reload, and never negative.
    // For example, a page that dies one second after its reload waits two seconds, while one
    // reloaded long ago waits zero.
    const auto wait = std::max(std::chrono::steady_clock::duration::zero(), rec->reloaded + kSpacing - now);
    const auto wait_ms = std::chrono::duration_cast<std::chrono::milliseconds>(wait).count();
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, static_cast<guint>(wait_ms),
        +[](gpointer data) -> gboolean {
            auto* ref = static_cast<RecordRef*>(data);
            auto core = ref->core.lock();
            Record& r = *ref->rec;
            // The timer's own RecordRef keeps the record alive, so r can be read safely even after
            // its window was destroyed; a null view marks that case.
            if (!core || !r.view) return G_SOURCE_REMOVE;  // the window is gone
            r.reload_pending = false;
            r.reloaded = std::chrono::steady_clock::now();
            webkit_web_view_load_uri(r.view, core->page_address(r).c_str());
            return G_SOURCE_REMOVE;
        },
        new RecordRef{shared(), rec}, +[](gpointer data) { delete static_cast<RecordRef*>(data); });
}

}  // namespace tallowick::shell::gtk
