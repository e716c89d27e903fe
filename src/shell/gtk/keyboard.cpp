// The keyboard: the keys the keyboard map makes Ctrl, Alt and Shift, their releases in the
// windows, and how long all three have been held together. Relies on gtk_core.h and on Xlib
// through GDK's X11 backend; windows.cpp connects on_key_release.
#include "shell/gtk/gtk_core.h"

#include <gdk/gdkx.h>
// Xlib's macros collide with our names.
#undef Status
#undef None
#undef Bool

#include <X11/keysym.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <vector>

namespace tallowick::shell::gtk {

namespace {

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

// A release of one of the three, judged by the same map as the held check.
bool is_chord_release(const GdkEventKey& event) {
    if (!event.is_modifier) return false;  // asks the server only for modifier keys
    Display* x = x_display();
    return x && chord_keys(x).has(static_cast<KeyCode>(event.hardware_keycode));
}

}  // namespace

gboolean on_key_release(GtkWidget*, GdkEventKey* event, gpointer data) {
    if (!is_chord_release(*event)) return FALSE;
    if (auto core = static_cast<RecordRef*>(data)->core.lock()) {
        std::lock_guard lk(core->lock());
        core->chord_released = std::chrono::steady_clock::now();
    }
    return FALSE;  // the page still gets the key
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

}  // namespace tallowick::shell::gtk
