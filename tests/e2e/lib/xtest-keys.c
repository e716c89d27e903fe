// Presses or releases keys by keycode through XTEST, as the keyboard itself sends them: no keysym
// is looked up and no spare keycode remapped, so a remapped keyboard shows what it really does.
//   xtest-keys down 66 64 50     xtest-keys up 50 64 66
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int main(int argc, char** argv) {
    if (argc < 3 || (strcmp(argv[1], "down") != 0 && strcmp(argv[1], "up") != 0)) {
        fprintf(stderr, "usage: %s down|up KEYCODE...\n", argv[0]);
        return 2;
    }
    Display* display = XOpenDisplay(NULL);
    if (!display) {
        fprintf(stderr, "cannot open the display\n");
        return 1;
    }
    int event, error, major, minor;
    if (!XTestQueryExtension(display, &event, &error, &major, &minor)) {
        fprintf(stderr, "no XTEST on this display\n");
        return 1;
    }
    const Bool press = strcmp(argv[1], "down") == 0;
    for (int i = 2; i < argc; ++i) {
        const long code = strtol(argv[i], NULL, 10);
        if (code < 8 || code > 255) {
            fprintf(stderr, "not a keycode: %s\n", argv[i]);
            return 2;
        }
        XTestFakeKeyEvent(display, (unsigned)code, press, CurrentTime);
        XSync(display, False);
    }
    XCloseDisplay(display);
    return 0;
}
