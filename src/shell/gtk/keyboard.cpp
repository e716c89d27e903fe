// The keyboard: the keys released in the windows, and how long Ctrl, Alt and Shift have been held
// together (which keys those are: chord_keys.h). Relies on gtk_core.h and on Xlib through GDK's
// X11 backend; windows.cpp connects on_key_release.
#include "shell/gtk/gtk_core.h"

#include <gdk/gdkx.h>

#include <algorithm>
#include <chrono>
#include <optional>

#include "shell/gtk/chord_keys.h"

namespace tallowick::shell::gtk {

namespace {

Display* x_display() {
    GdkDisplay* display = gdk_display_get_default();
    return display && GDK_IS_X11_DISPLAY(display) ? gdk_x11_display_get_xdisplay(display) : nullptr;
}

}  // namespace

// Every release is noted by its keycode, with no round trip to the X server per key; which of
// them were Ctrl, Alt or Shift is judged when a hold is checked, by the same keys as the hold.
gboolean on_key_release(GtkWidget*, GdkEventKey* event, gpointer data) {
    if (auto core = static_cast<RecordRef*>(data)->core.lock()) {
        std::lock_guard lk(core->lock());
        core->released[event->hardware_keycode & 0xff] = std::chrono::steady_clock::now();
    }
    return FALSE;  // the page still gets the key
}

std::optional<std::chrono::milliseconds> GtkShell::ctrl_alt_shift_held_for() {
    auto core = core_;
    std::optional<std::chrono::milliseconds> held;
    core->run_on_loop([&] {
        Display* x = x_display();
        if (!x) return;
        const ChordKeys keys = chord_keys(x);
        if (!chord_down(x, keys)) {
            held = std::chrono::milliseconds(0);
            return;
        }
        std::lock_guard lk(core->lock());
        auto last = core->started;
        for (const auto code : keys.all()) last = std::max(last, core->released[code]);
        held = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - last);
    });
    return held;
}

}  // namespace tallowick::shell::gtk
