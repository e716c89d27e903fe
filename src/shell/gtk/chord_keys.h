#pragma once
// Which keys are Ctrl, Alt and Shift to the desktop's judge of the emergency hold, and whether
// they are down. Xlib only (no GTK), so that a probe can show the judge on a test desktop.
#include "shell/chord_hold.h"

struct _XDisplay;

namespace tallowick::shell::gtk {

using shell::ChordKeys;
using shell::KeyCodes;
using shell::KeySet;

// A key counts as one of the three where it sits in that modifier's place on the keyboard, and
// where the keyboard map makes it that modifier: the page counts keys the same way (by the place
// and by what the key types), so a hold that fills the page's overlay is judged by the keys
// that the page counted. As the X server has it now. The places are found by the keyboard's key names (LCTL, RCTL,
// LALT, RALT, LFSH, RTSH), since the server's keycode set decides their numbers (the right Alt is
// 108 under evdev, 113 under xfree86), and the right Alt counts also where a layout makes it
// AltGr, which no row of the modifier map lists.
ChordKeys chord_keys(_XDisplay* x);

// The keys down now.
KeySet keys_down(_XDisplay* x);

}  // namespace tallowick::shell::gtk
