#pragma once
// GtkShell's core and its window record, for the GTK backend's own files only. Each group of
// members is defined in the file named above it; the loop semantics are LoopCore's.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "config/permissions.h"
#include "shell/chord_hold.h"
#include "shell/gtk/gtk_shell.h"

// The indicator's own header is the tray's business.
typedef struct _AppIndicator AppIndicator;

namespace tallowick::shell::gtk {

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
    // The keys pressed and released in the windows since the start: keyboard.cpp.
    KeyRecord keys{KeyRecord::Clock::now()};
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

    // --- the loop: gtk_shell.cpp
    // Posted work drains through the GLib main loop, which ends once exit was asked for.
    static gboolean drain_source(gpointer data);
    void wake() override;

    // --- windows, their views, monitors and web contexts: windows.cpp
    void destroy(const std::shared_ptr<WindowRecord>& rec) override;
    void window_gone(WindowRecord& rec) override;
    void carry_out(WindowRecord& rec, const WindowRequest& request) override;
    WindowStatus window_status(const WindowRecord& rec) const override;
    Result<std::vector<Monitor>> monitors_now();
    // The monitor holding a physical point (the first one when none does).
    int monitor_at(PhysicalPosition p, int* scale);
    WebKitWebContext* own_page_context();
    WebKitWebContext* service_context(const std::optional<std::filesystem::path>& dir);
    Result<WindowPtr> build_now(WindowOptions options) override;
    void set_fullscreen(Record& r, bool on);
    // The address the window shows: its own page, or the outside page it is on now.
    std::string page_address(const Record& r) const;
    void page_process_ended(const std::shared_ptr<Record>& rec, WebKitWebProcessTerminationReason reason);

    // --- what a window may load: navigation.cpp
    bool decide(const std::shared_ptr<Record>& rec, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type);

    // --- the page bridge: bridge.cpp
    // The message handler and its door, on the content manager of a window of the program's own pages.
    void add_bridge(WebKitUserContentManager* ucm, const std::shared_ptr<Record>& rec);
    void handle_bridge_message(const std::shared_ptr<Record>& rec, JSCValue* message, WebKitScriptMessageReply* reply);
    void window_op(const std::shared_ptr<Record>& rec, const std::string& op, std::function<void(Status)> done);
    void emit_to_pages(const std::string& event, const Json& payload) override;
};

// What a window's signal handler holds: the core weakly, the window's record strongly.
struct RecordRef {
    std::weak_ptr<GtkShell::Core> core;
    std::shared_ptr<GtkShell::Core::Record> rec;
};

// windows.cpp: a RecordRef's closure notify.
void free_record_ref(gpointer data, GClosure*);

// navigation.cpp: the GIO opener that run() registers when none was.
std::shared_ptr<UrlOpener> desktop_url_opener(config::UrlScope scope);

// tray.cpp: the image as a new pixbuf, or null when it holds no picture.
GdkPixbuf* pixbuf_of(const RgbaImage& image);

// keyboard.cpp: a window's key presses and releases, noted for the emergency hold.
gboolean on_key_event(GtkWidget*, GdkEventKey* event, gpointer data);

}  // namespace tallowick::shell::gtk
