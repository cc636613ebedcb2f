#include "support/HtmlEntities.h"

#include <algorithm>

namespace quillmate::internal {
namespace {

constexpr HtmlEntity kEntities[] = {
#include "support/HtmlEntitiesTable.inc"
};

static_assert(std::size(kEntities) == 2125);
static_assert(std::ranges::is_sorted(kEntities, {}, &HtmlEntity::name));
static_assert(std::ranges::adjacent_find(kEntities, {}, &HtmlEntity::name) == std::end(kEntities));
static_assert(std::ranges::max(kEntities, {}, [](const HtmlEntity& e) {
                  return e.name.size();
              }).name.size() == kLongestHtmlEntityName);

}  // namespace

std::span<const HtmlEntity> html_entities() noexcept {
    return kEntities;
}

std::u32string_view find_html_entity(std::string_view name) noexcept {
    if (name.empty() || name.size() > kLongestHtmlEntityName)
        return {};
    const auto it = std::ranges::lower_bound(kEntities, name, {}, &HtmlEntity::name);
    if (it == std::end(kEntities) || it->name != name)
        return {};
    return it->replacement();
}

}  // namespace quillmate::internal
