#pragma once
#include <cstdint>
#include <optional>

namespace tallowick::platform {

// Uniform integer from lo to hi, both included, from this thread's generator
// (std::mt19937_64 seeded from std::random_device).
std::int64_t random_inclusive(std::int64_t lo, std::int64_t hi);

// Tests: reseed the calling thread's generator.
void seed_thread_random(std::uint64_t seed);

}  // namespace tallowick::platform
