// The page bridge: the door script and the message handler in a script world of their own, the
// page's calls (commands and window operations) checked and answered, and events told to the
// pages. Relies on gtk_core.h; windows.cpp adds the bridge to windows of the program's own pages.
#include "shell/gtk/gtk_core.h"

#include <atomic>
#include <map>
#include <string>
#include <string_view>

#include "config/app_config.h"
#include "config/pages.h"
#include "config/permissions.h"
#include "shell/bridge_message.h"

namespace tallowick::shell::gtk {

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

std::string js_string(const std::string& text) {
    return Json(text).dump(-1, ' ', false, Json::error_handler_t::replace);
}

gboolean on_bridge_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                           gpointer data) {
    auto* ref = static_cast<RecordRef*>(data);
    auto core = ref->core.lock();
    if (!core) return FALSE;
    core->handle_bridge_message(ref->rec, message, reply);
    return TRUE;
}

}  // namespace

void GtkShell::Core::add_bridge(WebKitUserContentManager* ucm, const std::shared_ptr<Record>& rec) {
    auto self = shared();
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

}  // namespace tallowick::shell::gtk
