// Month and weekday names: ICU's pattern generators and formatters, kept per
// thread by locale and skeleton, and the names they produced, by formatter
// and local day.
#include "lang/QuillmateLangDateNames.h"

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string_view>
#include <utility>

#include <absl/time/time.h>
#include <unicode/dtptngen.h>
#include <unicode/simpletz.h>
#include <unicode/smpdtfmt.h>
#include <unicode/utypes.h>
#include <boost/container_hash/hash.hpp>
#include <boost/unordered/unordered_flat_map.hpp>

#include "lang/QuillmateLangVariables.h"
#include "support/QuillmateLog.h"

namespace quillmate::internal {

namespace {

// Skeletons are a few letters: compared inline, without a library call per
// entry.
bool same_short_text(std::string_view a, std::string_view b) noexcept {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i] != b[i])
            return false;
    }
    return true;
}

// Building ICU's pattern generator and a formatter costs far more than
// formatting (most of a millisecond per marker), so each thread keeps them
// by locale and skeleton; the zone is set on the formatter for each use.
// Formatting itself still costs microseconds, while a name depends only on
// the local day: the texts are kept too, by formatter and day.
// ICU formatters are not safe for concurrent use, hence one cache per thread.
struct NameFormatterCache {
    std::map<std::string, std::unique_ptr<icu::DateTimePatternGenerator>, std::less<>> generators;
    // By the locale's name as the context gives it, and the skeleton.
    std::map<std::pair<std::string, std::string>, std::unique_ptr<icu::SimpleDateFormat>>
        formatters;
    boost::unordered_flat_map<std::pair<const icu::SimpleDateFormat*, std::int64_t>, std::string,
                              boost::hash<std::pair<const icu::SimpleDateFormat*, std::int64_t>>>
        names;

    // The names given last, by skeleton, for one language and day. A rule's
    // markers ask for the same few names on every expansion, and a handful
    // of comparisons finds them before any formatter is looked for or any
    // map is searched (that search cost as much as the rest of the marker).
    // The language and day are compared once per snapshot, not per marker:
    // a snapshot that matched them carries the number of the set it matched.
    struct RecentName {
        std::string skeleton;
        std::string text;
    };
    static constexpr std::size_t recent_name_count = 8;
    std::string recent_language;
    std::int64_t recent_local_day = 0;
    // Starts at 1: a snapshot's 0 means it has not been compared yet.
    std::uint64_t recent_set = 1;
    std::array<RecentName, recent_name_count> recent_names;
    std::size_t recent_name_count_used = 0;
    std::size_t next_recent_name = 0;

    // Makes the recent names those of the snapshot's language and day.
    void use_recent_set_of(DateSettingsSnapshot& settings) {
        if (settings.recent_name_set == recent_set)
            return;
        if (recent_local_day != settings.local_day || recent_language != settings.language_name) {
            recent_language = settings.language_name;
            recent_local_day = settings.local_day;
            start_recent_set();
        }
        settings.recent_name_set = recent_set;
    }

    void start_recent_set() {
        ++recent_set;
        recent_name_count_used = 0;
        next_recent_name = 0;
    }

    const std::string* find_recent(std::string_view skeleton) const {
        for (std::size_t index = 0; index < recent_name_count_used; ++index) {
            const RecentName& entry = recent_names[index];
            if (same_short_text(entry.skeleton, skeleton))
                return &entry.text;
        }
        return nullptr;
    }

    const std::string* remember_recent(const std::string& skeleton, const std::string& text) {
        RecentName& entry = recent_names[next_recent_name];
        next_recent_name = (next_recent_name + 1) % recent_name_count;
        // Filled in order from the start after each clear.
        if (recent_name_count_used < recent_name_count)
            ++recent_name_count_used;
        entry.skeleton = skeleton;
        entry.text = text;
        return &entry.text;
    }

    void clear() {
        start_recent_set();
        names.clear();
        formatters.clear();
        generators.clear();
    }
};

// Enough for every locale and marker a user works with; beyond it the cache
// starts over rather than grow without bound.
constexpr std::size_t max_cached_name_formatters = 256;
constexpr std::size_t max_cached_names = 4096;

NameFormatterCache& name_formatter_cache() {
    thread_local NameFormatterCache cache;
    return cache;
}

// The formatter of the skeleton in the locale (Gregorian calendar), or null
// after a logged failure.
icu::SimpleDateFormat* cached_name_formatter(const icu::Locale& requested,
                                             const std::string& skeleton) {
    NameFormatterCache& cache = name_formatter_cache();
    auto key = std::make_pair(std::string(requested.getName()), skeleton);
    if (const auto found = cache.formatters.find(key); found != cache.formatters.end()) {
        return found->second.get();
    }
    if (cache.formatters.size() >= max_cached_name_formatters)
        cache.clear();
    // The context's own language comes from the caller and is checked here
    // as "dateLanguage" is where it is read: ICU's data lookups are not safe
    // with every name.
    if (requested.isBogus() || !locale_from_identifier(requested.getName())) {
        QM_LOG_WARN("no date names for a language that is no locale identifier");
        return nullptr;
    }
    icu::Locale locale = requested;
    UErrorCode status = U_ZERO_ERROR;
    locale.setKeywordValue("calendar", "gregorian", status);
    if (U_FAILURE(status) || locale.isBogus()) {
        QM_LOG_WARN("calendar of the language not set: {}", u_errorName(status));
        return nullptr;
    }
    std::string name = locale.getName();
    status = U_ZERO_ERROR;
    auto generator = cache.generators.find(name);
    if (generator == cache.generators.end()) {
        std::unique_ptr<icu::DateTimePatternGenerator> created(
            icu::DateTimePatternGenerator::createInstance(locale, status));
        if (U_FAILURE(status) || !created) {
            QM_LOG_WARN("pattern generator creation failed: {}", u_errorName(status));
            return nullptr;
        }
        generator = cache.generators.emplace(name, std::move(created)).first;
    }
    const icu::UnicodeString pattern =
        generator->second->getBestPattern(icu::UnicodeString::fromUTF8(skeleton), status);
    if (U_FAILURE(status) || pattern.isBogus()) {
        QM_LOG_WARN("best pattern creation failed: {}", u_errorName(status));
        return nullptr;
    }
    auto formatter = std::make_unique<icu::SimpleDateFormat>(pattern, locale, status);
    if (U_FAILURE(status) || formatter->getCalendar() == nullptr) {
        QM_LOG_WARN("formatter creation failed: {}", u_errorName(status));
        return nullptr;
    }
    return cache.formatters.emplace(std::move(key), std::move(formatter)).first->second.get();
}

}  // namespace

const std::string* date_name(DateSettingsSnapshot& settings, const std::string& skeleton) {
    NameFormatterCache& cache = name_formatter_cache();
    const std::int64_t local_day = settings.local_day;
    cache.use_recent_set_of(settings);
    if (const std::string* recent = cache.find_recent(skeleton))
        return recent;

    // Looked up afresh each time: finding it may make the cache start over,
    // which drops every formatter and name found before.
    icu::SimpleDateFormat* formatter = cached_name_formatter(*settings.language, skeleton);
    if (formatter == nullptr)
        return nullptr;
    const auto name_key =
        std::make_pair(static_cast<const icu::SimpleDateFormat*>(formatter), local_day);
    if (const auto found = cache.names.find(name_key); found != cache.names.end())
        return cache.remember_recent(skeleton, found->second);
    formatter->adoptTimeZone(new icu::SimpleTimeZone(settings.offset_seconds * 1000, "effective"));

    const double milliseconds = static_cast<double>(absl::ToUnixSeconds(settings.moment)) * 1000.0;
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeString formatted;
    icu::FieldPosition position;
    formatter->format(milliseconds, formatted, position, status);
    if (U_FAILURE(status)) {
        QM_LOG_WARN("date formatting failed: {}", u_errorName(status));
        return nullptr;
    }
    std::string text;
    formatted.toUTF8String(text);
    if (cache.names.size() >= max_cached_names)
        cache.names.clear();
    const std::string& kept = cache.names.emplace(name_key, std::move(text)).first->second;
    return cache.remember_recent(skeleton, kept);
}

}  // namespace quillmate::internal
