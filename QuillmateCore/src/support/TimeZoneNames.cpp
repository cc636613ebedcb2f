#include "support/TimeZoneNames.h"

#include <algorithm>

namespace quillmate::internal {

namespace {

constexpr std::array<std::string_view, time_zone_count> time_zone_names{
#include "support/TimeZoneNames.inc"
};

// The lookup walks the names in order and takes the first that contains the
// wanted text, so the order is part of the result.
static_assert(std::ranges::is_sorted(time_zone_names));
static_assert(std::ranges::adjacent_find(time_zone_names) == time_zone_names.end());

}  // namespace

constinit const std::array<std::string_view, time_zone_count> time_zones = time_zone_names;

}  // namespace quillmate::internal
