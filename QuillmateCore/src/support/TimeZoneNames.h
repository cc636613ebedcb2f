#pragma once
// The names of every zone and link of the IANA time zone database, in byte
// order. Zone lookup falls back to a substring search over them when a name
// the user typed ("New York", "Pacific") does not load as it stands.
#include <array>
#include <cstddef>
#include <string_view>

namespace quillmate::internal {

inline constexpr std::size_t time_zone_count = 598;

// Sorted by byte-wise comparison and constant-initialised, so it is ready
// before any other code of the library runs and is never changed.
extern const std::array<std::string_view, time_zone_count> time_zones;

}  // namespace quillmate::internal
