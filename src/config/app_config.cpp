/*
 * Builds the application configuration by parsing the embedded app and permission JSON documents
 * into one AppConfig. That covers the identity with a parsed version, window options paired with
 * the traits they lack, security settings, the permission table, the opener URL scope, page files,
 * script digests and the default icon. A missing or mistyped key surfaces as an exception from
 * json::at or get. create_app_config runs the build on its own thread with a larger stack, joins
 * it, and turns any exception there into a fatal exit.
 */
#include "config/app_config.h"

#include <pthread.h>

#include <cstring>
#include <exception>
#include <stdexcept>

#include "common/fatal.h"

namespace tallowick {

using nlohmann::json;

// Joins major.minor.patch, then adds "-pre" and "+build" only when they are non-empty; for example
// 1.2.3 with pre_release "rc1" gives "1.2.3-rc1".
std::string SemVer::text() const {
    std::string t = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
    if (!pre_release.empty()) t += "-" + pre_release;
    if (!build.empty()) t += "+" + build;
    return t;
}

namespace {

// Accepts 1 to 19 ASCII digits with no leading zero ("0" alone passes), so stoull never sees signs
// or spaces, and any 19-digit value fits in uint64.
std::uint64_t parse_number(const std::string& s) {
    if (s.empty() || s.size() > 19 || (s.size() > 1 && s[0] == '0') ||
        s.find_first_not_of("0123456789") != std::string::npos) {
        throw std::invalid_argument("bad version number \"" + s + "\"");
    }
    return std::stoull(s);
}

// Splits off build text at the first '+' before looking for '-', so a hyphen inside the build text
// stays there: "1.2.3-rc+b-1" gives build "b-1", pre_release "rc" and core "1.2.3".
SemVer parse_version(const std::string& text) {
    SemVer v;
    std::string core = text;
    if (auto plus = core.find('+'); plus != std::string::npos) {
        v.build = core.substr(plus + 1);
        core.resize(plus);
    }
    if (auto dash = core.find('-'); dash != std::string::npos) {
        v.pre_release = core.substr(dash + 1);
        core.resize(dash);
    }
    auto d1 = core.find('.');
    auto d2 = d1 == std::string::npos ? d1 : core.find('.', d1 + 1);
    if (d2 == std::string::npos) throw std::invalid_argument("bad version \"" + text + "\"");
    v.major = parse_number(core.substr(0, d1));
    v.minor = parse_number(core.substr(d1 + 1, d2 - d1 - 1));
    v.patch = parse_number(core.substr(d2 + 1));
    return v;
}

// Fills the shell options and, through the out parameter, the traits. Every key read with at() is
// required, except min_width; when min_width is present, min_height becomes required as well.
shell::WindowOptions parse_window(const json& w, WindowTraits& traits) {
    shell::WindowOptions o;
    o.label = w.at("label").get<std::string>();
    o.url = shell::WindowUrl::app(w.at("url").get<std::string>());
    o.title = w.at("title").get<std::string>();
    o.inner_size = shell::LogicalSize{w.at("width").get<double>(), w.at("height").get<double>()};
    if (w.contains("min_width")) {
        o.min_inner_size = shell::LogicalSize{w.at("min_width").get<double>(), w.at("min_height").get<double>()};
    }
    o.center = w.at("center").get<bool>();
    o.decorations = w.at("decorations").get<bool>();
    o.resizable = w.at("resizable").get<bool>();
    o.visible = w.at("visible").get<bool>();
    o.focused = w.at("focus").get<bool>();
    o.fullscreen = w.at("fullscreen").get<bool>();
    o.always_on_top = w.at("always_on_top").get<bool>();
    traits.label = o.label;
    traits.shadow = w.at("shadow").get<bool>();
    traits.maximizable = w.at("maximizable").get<bool>();
    traits.minimizable = w.at("minimizable").get<bool>();
    traits.closable = w.at("closable").get<bool>();
    traits.skip_taskbar = w.at("skip_taskbar").get<bool>();
    traits.zoom_hotkeys = w.at("zoom_hotkeys").get<bool>();
    traits.drag_drop = w.at("drag_drop").get<bool>();
    return o;
}

// A JSON null becomes an absent value; any other non-string value makes get throw.
std::optional<std::string> optional_text(const json& j) {
    if (j.is_null()) return std::nullopt;
    return j.get<std::string>();
}

}  // namespace

// Parses the embedded app document again just for this one field.
std::string app_identifier() {
    return json::parse(config::embedded::app_json()).at("identity").at("identifier").get<std::string>();
}

AppConfig make_app_context() {
    const json app = json::parse(config::embedded::app_json());
    const json permissions = json::parse(config::embedded::permissions_json());
    AppConfig c;
    const json& id = app.at("identity");
    c.identity.product_name = id.at("product_name").get<std::string>();
    c.identity.version = parse_version(id.at("version").get<std::string>());
    c.identity.identifier = id.at("identifier").get<std::string>();
    c.identity.description = id.at("description").get<std::string>();
    c.identity.authors = id.at("authors").get<std::vector<std::string>>();
    // windows and window_traits are pushed together, so they keep the same length and order.
    for (const json& w : app.at("windows")) {
        WindowTraits traits;
        c.windows.push_back(parse_window(w, traits));
        c.window_traits.push_back(traits);
    }
    const json& sec = app.at("security");
    c.security.csp = optional_text(sec.at("csp"));
    c.security.dev_csp = optional_text(sec.at("dev_csp"));
    c.security.freeze_prototype = sec.at("freeze_prototype").get<bool>();
    c.security.global_script_interface = sec.at("global_script_interface").get<bool>();
    c.security.asset_protocol = sec.at("asset_protocol").get<bool>();
    c.permissions = config::parse_permission_table(permissions);
    c.opener_scope = config::parse_url_scope(app.at("opener_scope"));
    c.page_files = config::embedded::page_files();
    for (const char* d : config::embedded::script_digests()) c.script_digests.emplace_back(d);
    const auto icon = config::embedded::default_icon();
    c.default_icon.width = icon.width;
    c.default_icon.height = icon.height;
    // Copies the embedded pixels into the configuration's own vector.
    c.default_icon.rgba.assign(icon.rgba.begin(), icon.rgba.end());
    return c;
}

AppConfig build_context() { return make_app_context(); }

namespace {
// Carries the result back from the thread: on success config is set and error is empty; on failure
// config stays empty and error holds the message.
struct ThreadJob {
    std::optional<AppConfig> config;
    std::string error;
};

// Catches everything so that no exception leaves the thread's entry function; the caller reads the
// job only after joining.
void* config_thread(void* arg) {
    auto* job = static_cast<ThreadJob*>(arg);
    try {
        job->config = build_context();
    } catch (const std::exception& e) {
        job->error = e.what();
    } catch (...) {
        job->error = "unknown error";
    }
    return nullptr;
}
}  // namespace

// The job stays valid for the thread because this function joins the thread before returning.
AppConfig create_app_config() {
    ThreadJob job;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    int rc = pthread_attr_setstacksize(&attr, kConfigThreadStack);
    pthread_t thread{};
    // Creation is tried only when the stack size was accepted, so either failure code reaches the
    // fatal message through strerror.
    if (rc == 0) rc = pthread_create(&thread, &attr, config_thread, &job);
    pthread_attr_destroy(&attr);
    if (rc != 0) fatal(std::string("unable to create thread with 8MiB stack: ") + std::strerror(rc));
    pthread_setname_np(thread, "app-config");
    pthread_join(thread, nullptr);
    // An empty config after the join means the thread caught an exception and left its text in
    // error.
    if (!job.config) fatal("error while creating the application configuration: " + job.error);
    return std::move(*job.config);
}

}  // namespace tallowick
