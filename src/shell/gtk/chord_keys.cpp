#include "shell/gtk/chord_keys.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace tallowick::shell::gtk {

namespace {

void add(KeyCodes& codes, unsigned char code) {
    if (code && std::find(codes.begin(), codes.end(), code) == codes.end()) codes.push_back(code);
}

// The keys of each modifier as the modifier map has them: users remap them (Caps Lock as a Ctrl,
// the Win key as an Alt), and a layout switched with Alt+Shift gives the last of them another
// keysym while it is down, so no single keysym per modifier will do.
void add_mapped(Display* x, ChordKeys& keys) {
    XModifierKeymap* map = XGetModifierMapping(x);
    if (!map) return;
    const auto row = [&](int index) {
        KeyCodes codes;
        for (int k = 0; k < map->max_keypermod; ++k) add(codes, map->modifiermap[index * map->max_keypermod + k]);
        return codes;
    };
    const auto types_alt = [&](unsigned char code) {
        int per_code = 0;
        KeySym* syms = XGetKeyboardMapping(x, code, 1, &per_code);
        if (!syms) return false;
        bool alt = false;
        for (int i = 0; i < per_code && !alt; ++i) alt = syms[i] == XK_Alt_L || syms[i] == XK_Meta_L;
        XFree(syms);
        return alt;
    };
    for (const auto code : row(ControlMapIndex)) add(keys.ctrl, code);
    for (const auto code : row(ShiftMapIndex)) add(keys.shift, code);
    // Alt is whichever of Mod1 to Mod5 holds Alt_L or Meta_L: all of that row's keys.
    for (int index = Mod1MapIndex; index <= Mod5MapIndex; ++index) {
        const auto codes = row(index);
        if (std::any_of(codes.begin(), codes.end(), types_alt)) {
            for (const auto code : codes) add(keys.alt, code);
            break;
        }
    }
    XFreeModifiermap(map);
}

// The keys in the three modifiers' places, by the names the keyboard gives its keys.
void add_placed(Display* x, ChordKeys& keys) {
    XkbDescPtr xkb = XkbGetMap(x, 0, XkbUseCoreKbd);
    if (!xkb) return;
    if (XkbGetNames(x, XkbKeyNamesMask, xkb) == Success && xkb->names && xkb->names->keys) {
        struct Place {
            const char* name;
            KeyCodes ChordKeys::*row;
        };
        const Place places[] = {{"LCTL", &ChordKeys::ctrl}, {"RCTL", &ChordKeys::ctrl}, {"LALT", &ChordKeys::alt},
                                {"RALT", &ChordKeys::alt},  {"LFSH", &ChordKeys::shift}, {"RTSH", &ChordKeys::shift}};
        for (int code = xkb->min_key_code; code <= xkb->max_key_code; ++code) {
            const char* name = xkb->names->keys[code].name;
            for (const auto& place : places) {
                if (std::strncmp(name, place.name, XkbKeyNameLength) == 0) {
                    add(keys.*place.row, static_cast<unsigned char>(code));
                }
            }
        }
    }
    XkbFreeKeyboard(xkb, 0, True);
}

}  // namespace

ChordKeys chord_keys(Display* x) {
    ChordKeys keys;
    add_placed(x, keys);
    add_mapped(x, keys);
    return keys;
}

KeySet keys_down(Display* x) {
    char down[32];
    XQueryKeymap(x, down);
    KeySet keys;
    for (std::size_t code = 0; code < keys.size(); ++code) keys.set(code, (down[code / 8] >> (code % 8)) & 1);
    return keys;
}

}  // namespace tallowick::shell::gtk
