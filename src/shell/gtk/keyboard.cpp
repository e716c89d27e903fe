// The keyboard: the keys pressed and released in the windows, and how long Ctrl, Alt and Shift
// have been held together (which keys those are: chord_keys.h; the judgement: shell/chord_hold.h).
// Relies on gtk_core.h and on Xlib through GDK's X11 backend; windows.cpp connects on_key_event.
#include "shell/gtk/gtk_core.h"

#include <gdk/gdkx.h>

#include <optional>

#include "shell/gtk/chord_keys.h"

namespace tallowick::shell::gtk {

namespace {

Display* x_display() {
    GdkDisplay* display = gdk_display_get_default();
    return display && GDK_IS_X11_DISPLAY(display) ? gdk_x11_display_get_xdisplay(display) : nullptr;
}

}  // namespace

// Every key is noted by its keycode, with no round trip to the X server per key; which of them
// were Ctrl, Alt or Shift is judged when a hold is checked, by the same keys as the hold.
gboolean on_key_event(GtkWidget*, GdkEventKey* event, gpointer data) {
    if (auto core = static_cast<RecordRef*>(data)->core.lock()) {
        std::lock_guard lk(core->lock());
        core->keys.note(static_cast<unsigned char>(event->hardware_keycode & 0xff), event->type == GDK_KEY_PRESS,
                        KeyRecord::Clock::now());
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
        const KeySet down = keys_down(x);
        std::lock_guard lk(core->lock());
        held = core->keys.held_for(keys, down, KeyRecord::Clock::now());
    });
    return held;
}

}  // namespace tallowick::shell::gtk
