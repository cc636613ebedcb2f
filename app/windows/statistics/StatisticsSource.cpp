#include "windows/statistics/StatisticsSource.h"

#include "windows/statistics/SetListStatisticsSource.h"

#include "foundation/LWDefaults.h"
#include "keystroke/TypingBuffer.h"
#include "model/AbbreviationSet.h"
#include "model/setlist/RuleUsage.h"

#include <limits>

namespace statistics {

const QString expansionCountKey = QStringLiteral("Expansion Count");
const QString correctionCountKey = QStringLiteral("Correction Count");
const QString expansionInputKey = QStringLiteral("Expansion Input");
const QString expansionOutputKey = QStringLiteral("Expansion Output");
const QString correctionOutputKey = QStringLiteral("Correction Output");

namespace {

// The counters are kept by the rule usage; the window's figures are signed.
std::int64_t counterValue(LWDefaults& defaults, const QString& key) {
    const std::uint64_t value = RuleUsage::counterValue(defaults, key);
    return value > std::uint64_t(std::numeric_limits<std::int64_t>::max())
               ? std::numeric_limits<std::int64_t>::max()
               : static_cast<std::int64_t>(value);
}

std::shared_ptr<const StatisticsSource>& installedSource() {
    static std::shared_ptr<const StatisticsSource> source;
    return source;
}

}  // namespace

UsageCounters readUsageCounters(LWDefaults& defaults) {
    UsageCounters counters;
    counters.expansionCount = counterValue(defaults, expansionCountKey);
    counters.correctionCount = counterValue(defaults, correctionCountKey);
    counters.expansionInput = counterValue(defaults, expansionInputKey);
    counters.expansionOutput = counterValue(defaults, expansionOutputKey);
    counters.correctionOutput = counterValue(defaults, correctionOutputKey);
    return counters;
}

std::uint64_t StatisticsSetListSource::useCount(const AbbreviationSet& set,
                                                const QString& abbreviation) const {
    if (abbreviation.isEmpty()) {
        return 0;
    }
    const auto found = counts_.constFind(&set);
    if (found == counts_.cend()) {
        return 0;
    }
    return found->countByAbbreviation.value(abbreviation, 0);
}

std::uint64_t StatisticsSetListSource::totalExpansionCount(const AbbreviationSet& set) const {
    const auto found = counts_.constFind(&set);
    if (found == counts_.cend() || found->countByAbbreviation.isEmpty()) {
        return 0;
    }
    std::uint64_t total = 0;
    for (const AbbreviationPtr& rule : set.list()) {
        if (rule && !rule->abbreviation().isEmpty()) {
            total += found->countByAbbreviation.value(rule->abbreviation(), 0);
        }
    }
    return total;
}

std::optional<QDateTime> StatisticsSetListSource::firstExpansionDate(const AbbreviationSet& set) const {
    const auto found = counts_.constFind(&set);
    if (found == counts_.cend()) {
        return std::nullopt;
    }
    return found->firstExpansionDate;
}

bool StatisticsSetListSource::containsCorrections(AbbreviationSet& set) const {
    return set.containsCorrections();
}

UsageCounters StatisticsSetListSource::usageCounters() const {
    return counters_ ? *counters_ : readUsageCounters(LWDefaults::userDefaults());
}

double StatisticsSetListSource::keystrokesPerMinute() const {
    return keystrokesPerMinute_ ? *keystrokesPerMinute_ : TypingBuffer::sharedKeystrokesPerMinute();
}

std::shared_ptr<const StatisticsSource> sharedStatisticsSource() {
    static const auto setListSource = std::make_shared<const SetListStatisticsSource>();
    const auto& installed = installedSource();
    return installed ? installed : setListSource;
}

const StatisticsSource& currentStatisticsSource() {
    return *sharedStatisticsSource();
}

void installStatisticsSource(std::shared_ptr<const StatisticsSource> source) {
    installedSource() = std::move(source);
}

}  // namespace statistics
