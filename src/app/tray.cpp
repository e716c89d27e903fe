/*
 * Builds the tray from a fixed menu and the embedded PNG icon, which is decoded to RGBA with
 * libpng's simplified API, and routes the tray's events. The trigger item starts a problem on a
 * counted task thread, show raises the main window, and quit exits unless a registered forced
 * session is active.
 */
#include "app/tray.h"

#include <png.h>

#include <cstring>

#include "app/background_tasks.h"
#include "app/thread_count.h"
#include "common/fatal.h"
#include "forced_session/console.h"
#include "forced_session/forced_session.h"
#include "runtime/runtime.h"

namespace tallowick {

Result<shell::RgbaImage> decode_png_rgba(std::span<const std::uint8_t> png) {
    png_image image;
    // The simplified API needs a zeroed struct with its version set before the first read.
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) {
        std::string message = image.message;
        png_image_free(&image);
        return err(message);
    }
    // The output format is chosen after the header read, and PNG_IMAGE_SIZE then gives width times
    // height times 4, e.g. 4096 bytes for 32 x 32.
    image.format = PNG_FORMAT_RGBA;
    shell::RgbaImage out;
    out.width = image.width;
    out.height = image.height;
    out.rgba.resize(PNG_IMAGE_SIZE(image));
    // Row stride 0 asks for tightly packed rows; no background colour or colour map is given.
    if (!png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr)) {
        std::string message = image.message;
        png_image_free(&image);
        return err(message);
    }
    return out;
}

std::vector<shell::TrayMenuItem> tray_menu_items() {
    return {{"show", "Show Tallowick"}, {"trigger", "Trigger Problem Now"}, {"quit", "Quit"}};
}

Status build_tray(shell::Shell& app) {
    shell::TrayOptions options;
    options.menu = tray_menu_items();
    auto icon = decode_png_rgba(tray_icon_png());
    // A bad embedded icon ends the program rather than returning a Status.
    if (!icon) fatal("Failed to load tray icon: " + icon.error());
    options.icon = std::move(*icon);
    options.tooltip = kTrayTooltip;
    options.on_menu_event = [](shell::Shell& a, const std::string& id) { handle_tray_menu_event(a, id); };
    options.on_icon_event = [](shell::Shell& a, const shell::TrayIconEvent& e) { handle_tray_icon_event(a, e); };
    return app.build_tray(std::move(options));
}

void handle_tray_menu_event(shell::Shell& app, const std::string& item_id) {
    if (item_id == "trigger") {
        spawn_counted(CoreThread::Task, [app = app.shared_from_this()] { trigger_problem_now_task(app); });
    } else if (item_id == "show") {
        raise_main_window(app);
    } else if (item_id == "quit") {
        if (auto session = app.try_state<ForcedSession>(); session && session->is_active()) {
            print_line("[Tallowick] Tray quit blocked - session active");
            return;
        }
        app.exit(0);
    }
}

void handle_tray_icon_event(shell::Shell& app, const shell::TrayIconEvent& event) {
    using E = shell::TrayIconEvent;
    if (event.kind == E::Kind::Click && event.button == E::Button::Left && event.button_state == E::ButtonState::Up) {
        raise_main_window(app);
    }
}

}  // namespace tallowick
