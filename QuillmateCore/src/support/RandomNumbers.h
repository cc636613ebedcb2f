#pragma once
// The random numbers behind the template language's random choices.
#include <cstdint>

namespace quillmate {

// A uniformly distributed number in [min, max] (the bounds are swapped when
// given the wrong way round). Safe from any thread: each thread draws from
// its own generator, seeded once from the system's random device.
std::uint64_t get_random_number(std::uint64_t min, std::uint64_t max);

}  // namespace quillmate
