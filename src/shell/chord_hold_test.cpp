// The emergency hold as judged from recorded key events: key sequences with the time the three
// have been held, by the keycodes of a usual evdev keyboard and its remapped forms.
#include "shell/chord_hold.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

namespace tallowick::shell {
namespace {

using std::chrono::milliseconds;

constexpr unsigned char kLCtrl = 37, kRCtrl = 105, kLAlt = 64, kRAlt = 108, kLShift = 50, kRShift = 62, kWin = 133,
                        kCaps = 66, kA = 38;

const ChordKeys kUs{{kLCtrl, kRCtrl}, {kLAlt, kRAlt}, {kLShift, kRShift}};
// altwin:swap_alt_win: the Alt key types Super, the Win key Alt.
const ChordKeys kAltWinSwapped{{kLCtrl, kRCtrl}, {kLAlt, kRAlt, kWin}, {kLShift, kRShift}};
// ctrl:swap_lalt_lctl: the left Ctrl key types Alt, the left Alt key Control.
const ChordKeys kCtrlAltSwapped{{kLCtrl, kRCtrl, kLAlt}, {kLAlt, kRAlt, kLCtrl}, {kLShift, kRShift}};
// ctrl:nocaps: Caps Lock is a second left Ctrl.
const ChordKeys kNoCaps{{kLCtrl, kRCtrl, kCaps}, {kLAlt, kRAlt}, {kLShift, kRShift}};

struct Step {
    int at_ms;
    unsigned char code;
    bool down;
};

Step down(int at, unsigned char code) { return {at, code, true}; }
Step up(int at, unsigned char code) { return {at, code, false}; }

// The three left keys pressed at 0.
std::vector<Step> left_hold(std::initializer_list<Step> then) {
    std::vector<Step> steps{down(0, kLCtrl), down(0, kLAlt), down(0, kLShift)};
    steps.insert(steps.end(), then);
    return steps;
}

KeySet set_of(std::initializer_list<unsigned char> codes) {
    KeySet set;
    for (const auto code : codes) set.set(code);
    return set;
}

TEST(ChordHold, HeldWhileAKeyOfEachIsDown) {
    struct Case {
        const char* what;
        ChordKeys keys;
        std::vector<Step> steps;
        KeySet down_now;
        int now_ms;
        int held_ms;  // 0: refused
    } cases[] = {
        {"the other Shift tapped during the hold", kUs, left_hold({down(2000, kRShift), up(2300, kRShift)}),
         set_of({kLCtrl, kLAlt, kLShift}), 12000, 12000},
        {"the hold passed from the left Ctrl to the right", kUs, left_hold({down(2000, kRCtrl), up(2100, kLCtrl)}),
         set_of({kRCtrl, kLAlt, kLShift}), 12000, 12000},
        {"the right Ctrl pressed after the left one went up: a gap", kUs,
         left_hold({up(2000, kLCtrl), down(2100, kRCtrl)}), set_of({kRCtrl, kLAlt, kLShift}), 12000, 9900},
        {"Alt and Win swapped: the Alt key and the Win key are one pair", kAltWinSwapped,
         left_hold({down(2000, kWin), up(2100, kLAlt)}), set_of({kLCtrl, kWin, kLShift}), 12000, 12000},
        {"Alt and Win swapped: the Win key let go with no other Alt down", kAltWinSwapped,
         {down(0, kLCtrl), down(0, kWin), down(0, kLShift), up(2000, kWin), down(2400, kLAlt)},
         set_of({kLCtrl, kLAlt, kLShift}), 12000, 9600},
        {"left Ctrl and Alt swapped: each key counts for both, so one of them keeps both held", kCtrlAltSwapped,
         left_hold({up(2000, kLCtrl)}), set_of({kLAlt, kLShift}), 12000, 12000},
        {"left Ctrl and Alt swapped: both let go", kCtrlAltSwapped,
         left_hold({up(2000, kLCtrl), up(2100, kLAlt), down(2500, kLAlt)}), set_of({kLAlt, kLShift}), 12000, 9500},
        {"Caps Lock as a Ctrl takes over from the left Ctrl", kNoCaps,
         left_hold({down(2000, kCaps), up(2200, kLCtrl)}), set_of({kCaps, kLAlt, kLShift}), 12000, 12000},
        {"the only Shift let go and pressed again: the hold restarts", kUs,
         left_hold({up(2000, kLShift), down(2300, kLShift)}), set_of({kLCtrl, kLAlt, kLShift}), 12300, 10000},
        {"the only Shift let go, pressed again where the record does not see: from the release", kUs,
         left_hold({up(2000, kLShift)}), set_of({kLCtrl, kLAlt, kLShift}), 12300, 10300},
        {"both Shifts let go one after the other: the hold ends at the second release", kUs,
         left_hold({down(1000, kRShift), up(2000, kLShift), up(3000, kRShift)}), set_of({kLCtrl, kLAlt, kLShift}),
         12300, 9300},
        {"both Shifts let go, one pressed again", kUs,
         left_hold({down(1000, kRShift), up(2000, kLShift), up(3000, kRShift), down(3500, kLShift)}),
         set_of({kLCtrl, kLAlt, kLShift}), 12300, 8800},
        {"a key of the three let go and still up", kUs, left_hold({up(2000, kLShift)}), set_of({kLCtrl, kLAlt}),
         12000, 0},
        {"other keys typed during the hold change nothing", kUs, left_hold({down(3000, kA), up(3100, kA)}),
         set_of({kLCtrl, kLAlt, kLShift}), 12000, 12000},
        {"no release recorded", kUs, {}, set_of({kLCtrl, kLAlt, kLShift}), 15000, 15000},
        {"no release recorded, the keys not down", kUs, {}, set_of({kLCtrl, kLShift}), 15000, 0},
        {"the left Shift's press not recorded: the other Shift's release may have left none down", kUs,
         {down(0, kLCtrl), down(0, kLAlt), down(2000, kRShift), up(2300, kRShift)}, set_of({kLCtrl, kLAlt, kLShift}),
         12000, 9700},
    };
    for (const auto& c : cases) {
        const auto t0 = KeyRecord::Clock::time_point() + std::chrono::hours(1);
        KeyRecord record(t0);
        for (const auto& s : c.steps) record.note(s.code, s.down, t0 + milliseconds(s.at_ms));
        EXPECT_EQ(record.held_for(c.keys, c.down_now, t0 + milliseconds(c.now_ms)), milliseconds(c.held_ms)) << c.what;
    }
}

// The record keeps the latest events only; what it dropped is not known, so a press dropped no
// longer keeps its modifier held and the hold counts from the latest event dropped at most.
TEST(ChordHold, KeepsTheLatestEventsAndRepeatsNone) {
    const auto t0 = KeyRecord::Clock::time_point() + std::chrono::hours(1);
    const auto at = [&](int ms) { return t0 + milliseconds(ms); };
    const KeySet held = set_of({kLCtrl, kLAlt, kLShift});

    KeyRecord repeated(t0);
    for (const auto code : {kLCtrl, kLAlt, kLShift}) repeated.note(code, true, at(0));
    // A key held down repeats its press: as many repeats as the record has room for, and more.
    for (int i = 0; i < 3 * static_cast<int>(KeyRecord::kCapacity); ++i) repeated.note(kLShift, true, at(100 + i));
    repeated.note(kRShift, true, at(11000));
    repeated.note(kRShift, false, at(11200));
    EXPECT_EQ(repeated.held_for(kUs, held, at(12000)), milliseconds(12000)) << "the Shift press is still known";

    KeyRecord typed(t0);
    for (const auto code : {kLCtrl, kLAlt, kLShift}) typed.note(code, true, at(0));
    // Typing pushes the presses of the hold out of the record: seven events more than the room,
    // so the three presses and the first two taps' events go.
    const int taps = static_cast<int>(KeyRecord::kCapacity) / 2 + 2;
    for (int i = 0; i < taps; ++i) {
        typed.note(kA, true, at(1000 + 10 * i));
        typed.note(kA, false, at(1005 + 10 * i));
    }
    const auto last_tap = 1005 + 10 * (taps - 1);
    EXPECT_EQ(typed.held_for(kUs, held, at(20000)), milliseconds(20000 - 1015)) << "since the latest event dropped";
    typed.note(kRShift, true, at(last_tap + 1000));
    typed.note(kRShift, false, at(last_tap + 1300));
    EXPECT_EQ(typed.held_for(kUs, held, at(20000)), milliseconds(20000 - last_tap - 1300))
        << "the left Shift's press was dropped: the right Shift's release may have left none down";
    // Its release went unseen (in another program's window); pressed again here, it is known again.
    typed.note(kLShift, true, at(last_tap + 2000));
    typed.note(kRShift, true, at(last_tap + 2500));
    typed.note(kRShift, false, at(last_tap + 2800));
    EXPECT_EQ(typed.held_for(kUs, held, at(20000)), milliseconds(20000 - last_tap - 2000))
        << "from the left Shift's new press; it keeps the hold over the right Shift's release";
}

}  // namespace
}  // namespace tallowick::shell
