// What a window may load: the navigation policy of every window (the program's own window shows
// its own pages only, and no page opens windows), and link clicks that would leave the page,
// handed to the desktop's default handler through GIO. Relies on gtk_core.h; windows.cpp
// connects decide-policy to decide().
#include "shell/gtk/gtk_core.h"

#include <memory>
#include <string>

#include "config/app_config.h"
#include "config/pages.h"
#include "config/permissions.h"

namespace tallowick::shell::gtk {

namespace {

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

}  // namespace

std::shared_ptr<UrlOpener> desktop_url_opener(config::UrlScope scope) {
    return std::make_shared<GioUrlOpener>(std::move(scope));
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

}  // namespace tallowick::shell::gtk
