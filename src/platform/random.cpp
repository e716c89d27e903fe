#include "platform/random.h"

#include <array>
#include <random>
#include <utility>

namespace tallowick::platform {
namespace {

std::mt19937_64 seeded_from_system() {
    // random_device gives 32 bits a call; feed the whole 64-bit state space through seed_seq.
    std::random_device rd;
    std::array<std::uint32_t, 8> words{};
    for (auto& w : words) w = rd();
    std::seed_seq seq(words.begin(), words.end());
    return std::mt19937_64(seq);
}

std::mt19937_64& thread_generator() {
    thread_local std::mt19937_64 gen = seeded_from_system();
    return gen;
}

}  // namespace

std::int64_t random_inclusive(std::int64_t lo, std::int64_t hi) {
    if (hi < lo) std::swap(lo, hi);  // the distribution is undefined for a reversed range
    return std::uniform_int_distribution<std::int64_t>(lo, hi)(thread_generator());
}

void seed_thread_random(std::uint64_t seed) { thread_generator().seed(seed); }

}  // namespace tallowick::platform
