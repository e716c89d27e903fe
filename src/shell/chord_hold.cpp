#include "shell/chord_hold.h"

#include <algorithm>
#include <array>

namespace tallowick::shell {

namespace {

bool any_in(const KeyCodes& codes, const KeySet& set) {
    return std::any_of(codes.begin(), codes.end(), [&](unsigned char code) { return set.test(code); });
}

bool contains(const KeyCodes& codes, unsigned char code) {
    return std::find(codes.begin(), codes.end(), code) != codes.end();
}

}  // namespace

bool all_down(const ChordKeys& keys, const KeySet& down) {
    return any_in(keys.ctrl, down) && any_in(keys.alt, down) && any_in(keys.shift, down);
}

void KeyRecord::note(unsigned char code, bool down, Clock::time_point at) {
    if (down && pressed_.test(code)) return;
    pressed_.set(code, down);
    events_.push_back({code, down, at});
    if (events_.size() > kCapacity) {
        const Event dropped = events_.front();
        events_.pop_front();
        from_ = std::max(from_, dropped.at);
        // A press dropped is no longer known: the key's next press is noted, not taken for a repeat.
        if (dropped.down) pressed_.reset(dropped.code);
    }
}

std::chrono::milliseconds KeyRecord::held_for(const ChordKeys& keys, const KeySet& down_now,
                                              Clock::time_point now) const {
    if (!all_down(keys, down_now)) return std::chrono::milliseconds(0);
    const std::array<const KeyCodes*, 3> rows{&keys.ctrl, &keys.alt, &keys.shift};
    auto since = from_;
    KeySet known_down;
    // A modifier left with no key down, not yet seen pressed again: its hold starts at that press.
    std::array<bool, 3> open{};
    for (const auto& e : events_) {
        known_down.set(e.code, e.down);
        for (std::size_t m = 0; m < rows.size(); ++m) {
            if (!contains(*rows[m], e.code)) continue;
            const bool none_down = !any_in(*rows[m], known_down);  // never after a press of its key
            if (e.down ? open[m] : none_down) since = std::max(since, e.at);
            open[m] = none_down;
        }
    }
    return std::max(std::chrono::milliseconds(0), std::chrono::duration_cast<std::chrono::milliseconds>(now - since));
}

}  // namespace tallowick::shell
