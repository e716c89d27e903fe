#pragma once
// How long Ctrl, Alt and Shift have been held together, judged from the keys down now and the key
// events the program's own windows saw. No desktop calls here: the desktop shell supplies the
// keys (which are Ctrl, Alt and Shift; which are down) and the events.
#include <bitset>
#include <chrono>
#include <cstddef>
#include <deque>
#include <vector>

namespace tallowick::shell {

using KeyCodes = std::vector<unsigned char>;
// Keys by keycode, as the X server numbers them.
using KeySet = std::bitset<256>;

// The keys of each of the three. One key may be in two rows: a key that sits in one modifier's
// place and that the keyboard map makes another counts for both.
struct ChordKeys {
    KeyCodes ctrl, alt, shift;
};

// At least one key of each of the three is in `down`.
bool all_down(const ChordKeys& keys, const KeySet& down);

// The presses and releases seen in the program's windows, oldest first. Each of the three is held
// while at least one of its keys is down, so a release ends the hold only when the record shows no
// other key of that modifier down then; a key whose press the record does not hold (pressed
// before the program started, in another program's window, or dropped from the record) is not
// known to be down, and such a release ends the hold.
class KeyRecord {
public:
    using Clock = std::chrono::steady_clock;
    // Enough for the seconds of a hold: key repeats are not recorded.
    static constexpr std::size_t kCapacity = 256;

    explicit KeyRecord(Clock::time_point from) : from_(from) {}

    void note(unsigned char code, bool down, Clock::time_point at);

    // As of `now`: zero unless a key of each of the three is in `down_now` (as the desktop has it),
    // else the time since the latest moment at which one of them had none of its keys down, as
    // far as the record goes back.
    std::chrono::milliseconds held_for(const ChordKeys& keys, const KeySet& down_now, Clock::time_point now) const;

private:
    struct Event {
        unsigned char code;
        bool down;
        Clock::time_point at;
    };
    // Nothing before this is known: the start, or the latest event dropped for room.
    Clock::time_point from_;
    std::deque<Event> events_;
    // Pressed and not released, as noted: a further press of such a key is a repeat.
    KeySet pressed_;
};

}  // namespace tallowick::shell
