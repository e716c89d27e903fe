#include "shell/gtk/gtk_shell.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <webkit2/webkit2.h>
// Xlib's macros collide with our names.
#undef Status
#undef None
#undef Bool

#include <X11/keysym.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string_view>
#include <vector>

#include "common/fatal.h"
#include "config/app_config.h"
#include "config/pages.h"
#include "config/permissions.h"
#include "shell/bridge_message.h"
#include "shell/gtk/page_scheme.h"

namespace tallowick::shell::gtk {

namespace fs = std::filesystem;

namespace {
constexpr const char* kBridgeName = "tallowick";
// The message handler lives in a script world of its own, which only the script below enters:
// no script of a page, in any frame, can post to it.
constexpr const char* kBridgeWorld = "tallowick-bridge";
// The page's door to the handler, injected into the top frame of the program's own pages only,
// so a message comes from that frame or from nowhere. The page asks with a "tallowick:call"
// event on its document (which no frame of another origin can reach) and hears the answer as a
// "tallowick:reply" event; frontend/src/bridge/PROTOCOL.md is the other half.
constexpr const char* kBridgeWorldScript = R"js((() => {
  const handler = window.webkit.messageHandlers.tallowick;
  const reply = (id, ok, value) =>
    document.dispatchEvent(new CustomEvent('tallowick:reply', { detail: { id, ok, value } }));
  document.addEventListener('tallowick:call', (event) => {
    const call = event.detail;
    if (!call || typeof call.id !== 'number' || typeof call.text !== 'string') return;
    event.preventDefault();  // taken: the page does not report the bridge missing
    handler.postMessage(call.text).then(
      (value) => reply(call.id, true, value),
      (error) => reply(call.id, false, error instanceof Error ? error.message : String(error)));
  });
})();)js";

// Opens addresses with the desktop's default handler; only those inside the scope.
class GioUrlOpener final : public UrlOpener {
public:
    explicit GioUrlOpener(config::UrlScope scope) : scope_(std::move(scope)) {}
    Status open(const std::string& url) override {
        if (!config::url_in_scope(scope_, url)) return err("url not allowed: " + url);
        GError* error = nullptr;
        if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) {
            std::string text = error ? error->message : "no handler";
            if (error) g_error_free(error);
            return err("Failed to open " + url + ": " + text);
        }
        return {};
    }

private:
    config::UrlScope scope_;
};

std::string js_string(const std::string& text) {
    return Json(text).dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace

// The GTK part of the shell: widgets and web views, the page scheme, the bridge, the tray.
struct GtkShell::Core final : LoopCore {
    struct Record final : WindowRecord {
        GtkWidget* window = nullptr;
        WebKitWebView* view = nullptr;
        bool own_pages = false;
        bool minimizable = true;
        std::optional<PhysicalPosition> requested_position;
        int fullscreen_monitor = -1;
        // As the window manager last reported; guarded by `m` (status() reads them anywhere).
        bool is_fullscreen = false;
        bool is_above = false;
        bool is_active = false;
        std::uint64_t activated = 0;
        // Loop-thread only: the last reload after the page's web process ended.
        std::chrono::steady_clock::time_point reloaded{};
        bool reload_pending = false;
    };

    // Guarded by `m`.
    std::uint64_t activations = 0;
    // The last release of Ctrl, Alt or Shift that one of the windows saw.
    std::chrono::steady_clock::time_point chord_released = std::chrono::steady_clock::now();
    GApplication* instance = nullptr;  // the registration on the session bus, for the program's life

    // Loop-thread only.
    const AppConfig* config = nullptr;
    WebKitWebContext* page_context = nullptr;
    std::map<std::string, WebKitWebContext*> service_contexts;
    AppIndicator* indicator = nullptr;
    GtkWidget* tray_menu = nullptr;

    static Record& of(WindowRecord& rec) { return static_cast<Record&>(rec); }
    std::mutex& lock() const { return m; }
    std::shared_ptr<Core> shared() { return std::static_pointer_cast<Core>(shared_from_this()); }

    // Posted work drains through the GLib main loop, which ends once exit was asked for.
    static gboolean drain_source(gpointer data) {
        if (!static_cast<Core*>(data)->drain() && gtk_main_level() > 0) gtk_main_quit();
        return G_SOURCE_REMOVE;
    }
    void wake() override { g_idle_add_full(G_PRIORITY_DEFAULT, drain_source, this, nullptr); }

    void destroy(const std::shared_ptr<WindowRecord>& rec) override {
        gtk_widget_destroy(of(*rec).window);  // "destroy" reports it gone
    }
    void window_gone(WindowRecord& rec) override {
        of(rec).window = nullptr;
        of(rec).view = nullptr;
    }
    void carry_out(WindowRecord& rec, const WindowRequest& request) override;
    void emit_to_pages(const std::string& event, const Json& payload) override;
    WindowStatus window_status(const WindowRecord& rec) const override {
        const auto& r = static_cast<const Record&>(rec);
        return WindowStatus{r.is_active, r.is_fullscreen, r.is_above, r.activated};
    }

    // --- monitors

    Result<std::vector<Monitor>> monitors_now() {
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
        if (list.empty()) return err("no monitors");
        return list;
    }

    // The monitor holding a physical point (the first one when none does).
    int monitor_at(PhysicalPosition p, int* scale) {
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

    // --- web contexts

    WebKitWebContext* own_page_context();
    WebKitWebContext* service_context(const std::optional<fs::path>& dir);

    Result<WindowPtr> build_now(WindowOptions options) override;
    void handle_bridge_message(const std::shared_ptr<Record>& rec, JSCValue* message, WebKitScriptMessageReply* reply);
    bool decide(const std::shared_ptr<Record>& rec, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type);
    void window_op(const std::shared_ptr<Record>& rec, const std::string& op, std::function<void(Status)> done);
    void set_fullscreen(Record& r, bool on);
    // The address the window shows: its own page, or the outside page it is on now.
    std::string page_address(const Record& r) const;
    void page_process_ended(const std::shared_ptr<Record>& rec, WebKitWebProcessTerminationReason reason);
};

namespace {

struct RecordRef {
    std::weak_ptr<GtkShell::Core> core;
    std::shared_ptr<GtkShell::Core::Record> rec;
};

void free_record_ref(gpointer data, GClosure*) { delete static_cast<RecordRef*>(data); }

gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer data) {
    auto* ref = static_cast<RecordRef*>(data);
    auto core = ref->core.lock();
    if (!core) return FALSE;
    WindowEvent event{WindowEvent::Kind::CloseRequested};
    core->deliver(ref->rec, event);
    return event.close_prevented ? TRUE : FALSE;
}

gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
    auto* ref = static_cast<RecordRef*>(data);
    auto core = ref->core.lock();
    if (!core) return FALSE;
    std::lock_guard lk(core->lock());
    ref->rec->is_fullscreen = event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN;
    ref->rec->is_above = event->new_window_state & GDK_WINDOW_STATE_ABOVE;
    if (!ref->rec->is_fullscreen) ref->rec->fullscreen_monitor = -1;
    return FALSE;
}

void on_active_changed(GObject* window, GParamSpec*, gpointer data) {
    auto* ref = static_cast<RecordRef*>(data);
    auto core = ref->core.lock();
    if (!core) return;
    std::lock_guard lk(core->lock());
    ref->rec->is_active = gtk_window_is_active(GTK_WINDOW(window));
    if (ref->rec->is_active) ref->rec->activated = ++core->activations;
}

// The keys that the keyboard map makes Ctrl, Alt and Shift, as the X server has it now: users
// remap them (Caps Lock as a Ctrl), and a layout switched with Alt+Shift gives the last of them
// another keysym while it is down, so no single keysym per modifier will do.
struct ChordKeys {
    std::vector<KeyCode> ctrl, alt, shift;
    bool has(KeyCode code) const {
        for (const auto* row : {&ctrl, &alt, &shift}) {
            if (std::find(row->begin(), row->end(), code) != row->end()) return true;
        }
        return false;
    }
};

ChordKeys chord_keys(Display* x) {
    ChordKeys keys;
    XModifierKeymap* map = XGetModifierMapping(x);
    if (!map) return keys;
    const auto row = [&](int index) {
        std::vector<KeyCode> codes;
        for (int k = 0; k < map->max_keypermod; ++k) {
            if (const KeyCode code = map->modifiermap[index * map->max_keypermod + k]) codes.push_back(code);
        }
        return codes;
    };
    const auto types_alt = [&](KeyCode code) {
        int per_code = 0;
        KeySym* syms = XGetKeyboardMapping(x, code, 1, &per_code);
        if (!syms) return false;
        bool alt = false;
        for (int i = 0; i < per_code && !alt; ++i) alt = syms[i] == XK_Alt_L || syms[i] == XK_Meta_L;
        XFree(syms);
        return alt;
    };
    keys.ctrl = row(ControlMapIndex);
    keys.shift = row(ShiftMapIndex);
    // Alt is whichever of Mod1 to Mod5 holds Alt_L or Meta_L: all of that row's keys.
    for (int index = Mod1MapIndex; index <= Mod5MapIndex && keys.alt.empty(); ++index) {
        auto codes = row(index);
        if (std::any_of(codes.begin(), codes.end(), types_alt)) keys.alt = std::move(codes);
    }
    XFreeModifiermap(map);
    return keys;
}

Display* x_display() {
    GdkDisplay* display = gdk_display_get_default();
    return display && GDK_IS_X11_DISPLAY(display) ? gdk_x11_display_get_xdisplay(display) : nullptr;
}

bool is_chord_keysym(guint keyval) {
    switch (keyval) {
        case GDK_KEY_Control_L: case GDK_KEY_Control_R: case GDK_KEY_Alt_L: case GDK_KEY_Alt_R:
        case GDK_KEY_Meta_L: case GDK_KEY_Meta_R: case GDK_KEY_Shift_L: case GDK_KEY_Shift_R:
            return true;
        default:
            return false;
    }
}

bool is_chord_release(const GdkEventKey& event) {
    if (is_chord_keysym(event.keyval)) return true;
    if (!event.is_modifier) return false;  // asks the server only for modifier keys
    Display* x = x_display();
    return x && chord_keys(x).has(static_cast<KeyCode>(event.hardware_keycode));
}

gboolean on_key_release(GtkWidget*, GdkEventKey* event, gpointer data) {
    if (!is_chord_release(*event)) return FALSE;
    if (auto core = static_cast<RecordRef*>(data)->core.lock()) {
        std::lock_guard lk(core->lock());
        core->chord_released = std::chrono::steady_clock::now();
    }
    return FALSE;  // the page still gets the key
}

void on_destroy(GtkWidget*, gpointer data) {
    auto* ref = static_cast<RecordRef*>(data);
    if (auto core = ref->core.lock()) core->destroyed(ref->rec);
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
    auto* ref = static_cast<RecordRef*>(data);
    auto core = ref->core.lock();
    if (!core) return FALSE;
    return core->decide(ref->rec, decision, type) ? TRUE : FALSE;
}

gboolean on_bridge_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                           gpointer data) {
    auto* ref = static_cast<RecordRef*>(data);
    auto core = ref->core.lock();
    if (!core) return FALSE;
    core->handle_bridge_message(ref->rec, message, reply);
    return TRUE;
}

void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
    auto* ref = static_cast<RecordRef*>(data);
    if (auto core = ref->core.lock()) core->page_process_ended(ref->rec, reason);
}

// A page may not open windows of its own; new-window requests are judged by decide-policy.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

GdkPixbuf* pixbuf_of(const RgbaImage& image) {
    if (image.width == 0 || image.height == 0 || image.rgba.size() != std::size_t(image.width) * image.height * 4) {
        return nullptr;
    }
    GBytes* bytes = g_bytes_new(image.rgba.data(), image.rgba.size());
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, image.width, image.height,
                                                  image.width * 4);
    g_bytes_unref(bytes);
    return pixbuf;
}

struct MenuRef {
    std::weak_ptr<GtkShell::Core> core;
    std::string id;
};

void free_menu_ref(gpointer data, GClosure*) { delete static_cast<MenuRef*>(data); }

}  // namespace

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
        manager = webkit_website_data_manager_new_ephemeral();
    }
    WebKitWebContext* ctx = webkit_web_context_new_with_website_data_manager(manager);
    g_object_unref(manager);
    service_contexts.emplace(key, ctx);
    return ctx;
}

Result<WindowPtr> GtkShell::Core::build_now(WindowOptions options) {
    auto rec = std::make_shared<Record>();
    if (auto st = enroll(rec, options); !st) return err(st.error());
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
    if (own_pages) {
        // Only the program's own window gets the bridge; service pages signal by navigation.
        g_signal_connect_data(ucm, (std::string("script-message-with-reply-received::") + kBridgeName).c_str(),
                              G_CALLBACK(on_bridge_message), new RecordRef{self, rec}, free_record_ref,
                              GConnectFlags(0));
        webkit_user_content_manager_register_script_message_handler_with_reply(ucm, kBridgeName, kBridgeWorld);
        const std::string own_pages_pattern = std::string(config::kPageOrigin) + "/*";
        const char* const allow[] = {own_pages_pattern.c_str(), nullptr};
        WebKitUserScript* door =
            webkit_user_script_new_for_world(kBridgeWorldScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kBridgeWorld, allow, nullptr);
        webkit_user_content_manager_add_script(ucm, door);
        webkit_user_script_unref(door);
    }
    WebKitWebContext* ctx = own_pages ? own_page_context() : service_context(options.data_directory);
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", ctx, "user-content-manager", ucm,
                                              nullptr));
    g_object_unref(ucm);
    rec->view = view;
    WebKitSettings* settings = webkit_web_view_get_settings(view);
    webkit_settings_set_enable_javascript(settings, TRUE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    g_signal_connect_data(view, "decide-policy", G_CALLBACK(on_decide_policy), new RecordRef{self, rec},
                          free_record_ref, GConnectFlags(0));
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
    g_signal_connect_data(window, "key-release-event", G_CALLBACK(on_key_release), new RecordRef{self, rec},
                          free_record_ref, GConnectFlags(0));
    g_signal_connect_data(window, "destroy", G_CALLBACK(on_destroy), new RecordRef{self, rec}, free_record_ref,
                          GConnectFlags(0));

    // The load is requested before the window is shown: shown first, the view's first draw
    // stalls about half a second in a third of the starts (without compositing).
    webkit_web_view_load_uri(view, page_address(*rec).c_str());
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
        case K::SetMinimizable:
            r.minimizable = req.on;
            if (GdkWindow* gw = gtk_widget_get_window(r.window)) {
                gdk_window_set_functions(gw, req.on ? GDK_FUNC_ALL
                                                    : static_cast<GdkWMFunction>(GDK_FUNC_ALL | GDK_FUNC_MINIMIZE));
            }
            break;
        case K::SetPosition: {
            int scale = 1;
            monitor_at(req.position, &scale);
            r.requested_position = req.position;
            gtk_window_move(w, req.position.x / scale, req.position.y / scale);
            break;
        }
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
    constexpr auto kSpacing = std::chrono::seconds(3);
    const char* why = reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "went over its memory limit"
                      : reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API  ? "was ended"
                                                                        : "crashed";
    std::fprintf(stdout, "[Tallowick] The page of window %s %s; loading it again.\n", rec->label.c_str(), why);
    std::fflush(stdout);
    if (rec->reload_pending) return;
    rec->reload_pending = true;
    const auto now = std::chrono::steady_clock::now();
    const auto wait = std::max(std::chrono::steady_clock::duration::zero(), rec->reloaded + kSpacing - now);
    const auto wait_ms = std::chrono::duration_cast<std::chrono::milliseconds>(wait).count();
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, static_cast<guint>(wait_ms),
        +[](gpointer data) -> gboolean {
            auto* ref = static_cast<RecordRef*>(data);
            auto core = ref->core.lock();
            Record& r = *ref->rec;
            if (!core || !r.view) return G_SOURCE_REMOVE;  // the window is gone
            r.reload_pending = false;
            r.reloaded = std::chrono::steady_clock::now();
            webkit_web_view_load_uri(r.view, core->page_address(r).c_str());
            return G_SOURCE_REMOVE;
        },
        new RecordRef{shared(), rec}, +[](gpointer data) { delete static_cast<RecordRef*>(data); });
}

bool GtkShell::Core::decide(const std::shared_ptr<Record>& rec, WebKitPolicyDecision* decision,
                            WebKitPolicyDecisionType type) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        return false;  // responses: WebKit's own handling
    }
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* raw = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const std::string url = raw ? raw : "";
    const bool new_window = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;

    if (rec->own_pages) {
        // Link clicks that would leave the page (a new tab, or Ctrl/Shift held) go to the
        // desktop's handler instead.
        const guint mods = webkit_navigation_action_get_modifiers(action);
        const bool link = webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
        const bool primary = webkit_navigation_action_get_mouse_button(action) == 1;
        const bool meta_or_alt = mods & (GDK_META_MASK | GDK_MOD1_MASK | GDK_SUPER_MASK);
        const bool ctrl_or_shift = mods & (GDK_CONTROL_MASK | GDK_SHIFT_MASK);
        const bool web = url.rfind("http://", 0) == 0 || url.rfind("https://", 0) == 0 ||
                         url.rfind("mailto:", 0) == 0 || url.rfind("tel:", 0) == 0;
        if (link && primary && !meta_or_alt && web && (new_window || ctrl_or_shift)) {
            webkit_policy_decision_ignore(decision);
            std::shared_ptr<UrlOpener> opener = shell ? shell->url_opener() : nullptr;
            if (opener && config && config::url_in_scope(config->opener_scope, url)) {
                if (auto st = opener->open(url); !st) g_warning("%s", st.error().c_str());
            }
            return true;
        }
    }
    if (new_window) {
        webkit_policy_decision_ignore(decision);  // no page opens windows of its own
        return true;
    }
    // The program's own window shows its own pages only, in its top frame and in every sub-frame.
    if (rec->own_pages && !config::own_pages_may_load(url)) {
        webkit_policy_decision_ignore(decision);
        return true;
    }
    const NavigationHandler& handler = rec->options.on_navigation;
    if (handler && !handler(url)) {
        webkit_policy_decision_ignore(decision);
        return true;
    }
    return false;
}

void GtkShell::Core::window_op(const std::shared_ptr<Record>& rec, const std::string& op,
                               std::function<void(Status)> done) {
    GtkWindow* w = GTK_WINDOW(rec->window);
    if (op == "minimize") {
        gtk_window_iconify(w);
    } else if (op == "toggle_maximize") {
        if (gtk_window_is_maximized(w)) {
            gtk_window_unmaximize(w);
        } else {
            gtk_window_maximize(w);
        }
    } else if (op == "close") {
        // A close request like any other: the window-event handler hides the main window.
        handle(rec)->close().ok();
    } else if (op == "start_drag") {
        GdkDisplay* display = gdk_display_get_default();
        GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
        GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
        if (!pointer) return done(err("no pointer to drag with"));
        int x = 0, y = 0;
        gdk_device_get_position(pointer, nullptr, &x, &y);
        gtk_window_begin_move_drag(w, 1, x, y, GDK_CURRENT_TIME);
    }
    done({});
}

void GtkShell::Core::handle_bridge_message(const std::shared_ptr<Record>& rec, JSCValue* message,
                                           WebKitScriptMessageReply* reply) {
    struct Reply {
        WebKitScriptMessageReply* reply;
        JSCContext* context;
        std::atomic<bool> answered{false};
        ~Reply() {
            g_object_unref(context);
            webkit_script_message_reply_unref(reply);
        }
    };
    auto answer = std::make_shared<Reply>(webkit_script_message_reply_ref(reply),
                                          JSC_CONTEXT(g_object_ref(jsc_value_get_context(message))));
    auto self = shared_from_this();
    // Answers go back on the loop, whichever thread settles them; the first answer wins.
    auto settle = [self, answer](bool ok, std::string text) {
        if (answer->answered.exchange(true)) return;
        auto work = [answer, ok, text = std::move(text)] {
            if (ok) {
                JSCValue* value = jsc_value_new_string(answer->context, text.c_str());
                webkit_script_message_reply_return_value(answer->reply, value);
                g_object_unref(value);
            } else {
                webkit_script_message_reply_return_error_message(answer->reply, text.c_str());
            }
        };
        if (self->on_loop()) {
            work();
        } else {
            self->post(std::move(work));
        }
    };
    const char* page = rec->view ? webkit_web_view_get_uri(rec->view) : nullptr;
    const config::Caller caller{rec->label, page ? page : ""};
    if (!config::is_own_origin(caller.page_url)) {
        return settle(false, "calls are accepted only from the program's own pages");
    }
    Json msg;
    if (jsc_value_is_string(message)) {
        char* text = jsc_value_to_string(message);
        const std::string_view body(text);
        // Measured before parsing: the reader and the copies of its result recurse per level.
        const Status bounded = check_bridge_message(body);
        if (bounded) msg = Json::parse(body, nullptr, false);
        g_free(text);
        if (!bounded) return settle(false, bounded.error());
    }
    if (!msg.is_object() || !msg.contains("kind") || !msg["kind"].is_string()) {
        return settle(false, "malformed bridge message");
    }
    const std::string kind = msg["kind"];
    if (kind == "invoke") {
        if (!msg.contains("cmd") || !msg["cmd"].is_string()) return settle(false, "malformed bridge message");
        const std::string cmd = msg["cmd"];
        Json args = msg.contains("args") ? msg["args"] : Json::object();
        dispatch({cmd, std::move(args), rec->label, [settle](std::string text) { settle(true, std::move(text)); },
                  [settle](std::string error) { settle(false, std::move(error)); }});
        return;
    }
    if (kind == "window") {
        static const std::map<std::string, std::string> permission_of = {
            {"minimize", "core:window:allow-minimize"},
            {"toggle_maximize", "core:window:allow-toggle-maximize"},
            {"close", "core:window:allow-close"},
            {"start_drag", "core:window:allow-start-dragging"},
        };
        const std::string op = msg.contains("op") && msg["op"].is_string() ? msg["op"].get<std::string>() : "";
        auto it = permission_of.find(op);
        if (it == permission_of.end()) return settle(false, (op.empty() ? "window operation" : op) + " not allowed");
        if (auto st = config::check_permission(config->permissions, it->second, caller); !st) {
            return settle(false, st.error());
        }
        window_op(rec, op, [settle](Status st) { st.ok() ? settle(true, "null") : settle(false, st.error()); });
        return;
    }
    settle(false, kind + " not allowed");
}

// --- GtkShell

GtkShell::GtkShell() : GtkShell(std::make_shared<Core>()) {}

GtkShell::GtkShell(std::shared_ptr<Core> core) : LoopShell(core), core_(std::move(core)) {}

int GtkShell::run(const AppConfig& config) {
    // X11 first, also inside a Wayland session (through XWayland): only there can a window ask
    // to stay above the others and to take the focus.
    gdk_set_allowed_backends("x11,*");
    if (!gtk_init_check(nullptr, nullptr)) fatal("failed to run application: cannot open the display");
    core_->config = &config;
    if (!url_opener()) set_url_opener(std::make_shared<GioUrlOpener>(config.opener_scope));
    if (GdkPixbuf* icon = pixbuf_of(config.default_icon)) {
        gtk_window_set_default_icon(icon);
        g_object_unref(icon);
    }
    return core_->run(config.windows, {}, [] { gtk_main(); });
}

bool GtkShell::hand_over_to_running(const std::string& app_id, bool minimized) {
    GApplication* app = g_application_new(app_id.c_str(), G_APPLICATION_DEFAULT_FLAGS);
    GError* error = nullptr;
    if (!g_application_register(app, nullptr, &error)) {
        // No session bus: the lock on the program's folders still keeps a second core out.
        g_message("no single-instance check on the session bus: %s", error ? error->message : "unknown error");
        if (error) g_error_free(error);
        g_object_unref(app);
        return false;
    }
    if (g_application_get_is_remote(app)) {
        std::fputs(minimized ? "[Tallowick] Already running; this start ends.\n"
                             : "[Tallowick] Already running; asked it to show its window.\n",
                   stdout);
        std::fflush(stdout);
        if (!minimized) {
            g_application_activate(app);
            if (GDBusConnection* bus = g_application_get_dbus_connection(app)) {
                g_dbus_connection_flush_sync(bus, nullptr, nullptr);
            }
        }
        g_object_unref(app);
        return true;
    }
    // The first start: another start's activate asks for the main window.
    g_signal_connect_data(
        app, "activate", G_CALLBACK(+[](GApplication*, gpointer data) {
            if (auto core = static_cast<std::weak_ptr<Core>*>(data)->lock()) core->activate();
        }),
        new std::weak_ptr<Core>(core_),
        +[](gpointer data, GClosure*) { delete static_cast<std::weak_ptr<Core>*>(data); }, GConnectFlags(0));
    std::lock_guard lk(core_->lock());
    core_->instance = app;
    return false;
}

std::optional<std::chrono::milliseconds> GtkShell::ctrl_alt_shift_held_for() {
    auto core = core_;
    std::optional<std::chrono::milliseconds> held;
    core->run_on_loop([&] {
        Display* x = x_display();
        if (!x) return;
        const ChordKeys chord = chord_keys(x);
        char keys[32];
        XQueryKeymap(x, keys);
        const auto any_down = [&](const std::vector<KeyCode>& codes) {
            return std::any_of(codes.begin(), codes.end(),
                               [&](KeyCode code) { return (keys[code / 8] & (1 << (code % 8))) != 0; });
        };
        if (!(any_down(chord.ctrl) && any_down(chord.alt) && any_down(chord.shift))) {
            held = std::chrono::milliseconds(0);
            return;
        }
        std::lock_guard lk(core->lock());
        held = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                    core->chord_released);
    });
    return held;
}

Result<std::vector<Monitor>> GtkShell::monitors() {
    auto core = core_;
    return core->ask<Result<std::vector<Monitor>>>([core] { return core->monitors_now(); });
}

void GtkShell::Core::emit_to_pages(const std::string& event, const Json& payload) {
    const std::string script = "window.__tallowick_dispatch && window.__tallowick_dispatch(" + js_string(event) +
                               ", " + payload.dump(-1, ' ', false, Json::error_handler_t::replace) + ");";
    post([core = shared(), script] {
        for (auto& window : core->live_windows()) {
            Record& rec = of(*window);
            const char* uri = rec.own_pages && rec.view ? webkit_web_view_get_uri(rec.view) : nullptr;
            // Events are the program's own page's business only.
            if (uri && config::is_own_origin(uri)) {
                webkit_web_view_evaluate_javascript(rec.view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                                    nullptr);
            }
        }
    });
}

Status GtkShell::build_tray(TrayOptions options) {
    auto core = core_;
    auto tray = std::make_shared<TrayOptions>(std::move(options));
    return core->ask<Status>([core, tray]() -> Status {
        // The indicator reads its picture from a file: write the icon where the desktop can read it.
        std::string icon_dir, icon_name = "tallowick";
        if (GdkPixbuf* pixbuf = pixbuf_of(tray->icon)) {
            const fs::path dir = fs::path(g_get_user_runtime_dir()) / "tallowick";
            std::error_code ec;
            fs::create_directories(dir, ec);
            icon_name = "tallowick-tray-" + std::to_string(::getpid());
            GError* error = nullptr;
            if (gdk_pixbuf_save(pixbuf, (dir / (icon_name + ".png")).c_str(), "png", &error, nullptr)) {
                icon_dir = dir.string();
            } else if (error) {
                g_error_free(error);
            }
            g_object_unref(pixbuf);
        }
        AppIndicator* indicator =
            icon_dir.empty()
                ? app_indicator_new("tallowick", icon_name.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS)
                : app_indicator_new_with_path("tallowick", icon_name.c_str(),
                                              APP_INDICATOR_CATEGORY_APPLICATION_STATUS, icon_dir.c_str());
        if (!indicator) return err("failed to create the tray icon");
        GtkWidget* menu = gtk_menu_new();
        for (const auto& item : tray->menu) {
            GtkWidget* entry = gtk_menu_item_new_with_label(item.text.c_str());
            g_signal_connect_data(
                entry, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer data) {
                    auto* ref = static_cast<MenuRef*>(data);
                    if (auto core = ref->core.lock()) core->tray_menu_chosen(ref->id);
                }),
                new MenuRef{core, item.id}, free_menu_ref, GConnectFlags(0));
            gtk_menu_shell_append(GTK_MENU_SHELL(menu), entry);
        }
        gtk_widget_show_all(menu);
        app_indicator_set_menu(indicator, GTK_MENU(menu));
        app_indicator_set_title(indicator, tray->tooltip.c_str());
        app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
        if (core->indicator) g_object_unref(core->indicator);
        core->indicator = indicator;
        core->tray_menu = menu;
        core->set_tray(*tray);
        return Status::success();
    });
}

}  // namespace tallowick::shell::gtk
