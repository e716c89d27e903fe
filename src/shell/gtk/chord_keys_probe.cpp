// Shows the emergency-hold judge on a desktop, for the end-to-end tests: the keys it counts as
// Ctrl, Alt and Shift, and whether one of each is down now, as one line of JSON.
//   {"ctrl":[37,105],"alt":[64,108],"shift":[50,62],"down":false}
#include <X11/Xlib.h>

#include <cstdio>
#include <string>

#include "shell/gtk/chord_keys.h"

namespace {

std::string list(const tallowick::shell::gtk::KeyCodes& codes) {
    std::string text = "[";
    for (const auto code : codes) text += (text.size() > 1 ? "," : "") + std::to_string(code);
    return text + "]";
}

}  // namespace

int main() {
    Display* x = XOpenDisplay(nullptr);
    if (!x) {
        std::fprintf(stderr, "cannot open the display\n");
        return 1;
    }
    const auto keys = tallowick::shell::gtk::chord_keys(x);
    std::printf("{\"ctrl\":%s,\"alt\":%s,\"shift\":%s,\"down\":%s}\n", list(keys.ctrl).c_str(), list(keys.alt).c_str(),
                list(keys.shift).c_str(), tallowick::shell::all_down(keys, tallowick::shell::gtk::keys_down(x)) ? "true" : "false");
    XCloseDisplay(x);
    return 0;
}
