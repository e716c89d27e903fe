// The tray: the indicator with its menu, its picture written to a file where the desktop can
// read it. Relies on gtk_core.h and the Ayatana indicator; pixbuf_of also gives run() the
// windows' default icon.
#include "shell/gtk/gtk_core.h"

#include <libayatana-appindicator/app-indicator.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace tallowick::shell::gtk {

namespace fs = std::filesystem;

// Wraps an RGBA image as an 8-bit pixbuf with alpha and a row stride of width*4. It returns null
// when either side is zero or the byte count does not match; for example, a 2x3 image needs
// exactly 24 bytes. The caller owns the returned pixbuf.
GdkPixbuf* pixbuf_of(const RgbaImage& image) {
    if (image.width == 0 || image.height == 0 || image.rgba.size() != std::size_t(image.width) * image.height * 4) {
        return nullptr;
    }
    GBytes* bytes = g_bytes_new(image.rgba.data(), image.rgba.size());
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, image.width, image.height,
                                                  image.width * 4);
    // The pixbuf holds its own reference to the bytes, so dropping this one leaves the pixels
    // alive for as long as the pixbuf lives.
    g_bytes_unref(bytes);
    return pixbuf;
}

namespace {

// Ties one menu entry to its id. The weak core lets a click that arrives after the core is gone do
// nothing.
struct MenuRef {
    std::weak_ptr<GtkShell::Core> core;
    std::string id;
};

void free_menu_ref(gpointer data, GClosure*) { delete static_cast<MenuRef*>(data); }

}  // namespace

// Builds the indicator on the GTK loop through ask and returns its Status. The options are moved
// into a shared_ptr so the lambda can carry them onto the loop.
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
            // The file name carries the process id, so two runs never overwrite each other's
            // picture; for example, process 4242 writes tallowick-tray-4242.png.
            icon_name = "tallowick-tray-" + std::to_string(::getpid());
            GError* error = nullptr;
            if (gdk_pixbuf_save(pixbuf, (dir / (icon_name + ".png")).c_str(), "png", &error, nullptr)) {
                icon_dir = dir.string();
            } else if (error) {
                g_error_free(error);
            }
            g_object_unref(pixbuf);
        }
        // With no written file, icon_dir stays empty and the name is looked up without a folder.
        // The name is the plain tallowick only when the image itself was unusable; a failed save
        // keeps the per-process name.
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
        // A rebuilt tray drops the previous indicator's reference before the new one replaces it
        // in the core.
        if (core->indicator) g_object_unref(core->indicator);
        core->indicator = indicator;
        core->tray_menu = menu;
        core->set_tray(*tray);
        return Status::success();
    });
}

}  // namespace tallowick::shell::gtk
