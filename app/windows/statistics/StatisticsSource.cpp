#include "windows/statistics/StatisticsSource.h"

#include "foundation/LWDefaults.h"
#include "keystroke/TypingBuffer.h"
#include "model/AbbreviationSet.h"

namespace statistics {

const QString expansionCountKey = QStringLiteral("Expansion Count");
const QString correctionCountKey = QStringLiteral("Correction Count");
const QString expansionInputKey = QStringLiteral("Expansion Input");
const QString expansionOutputKey = QStringLiteral("Expansion Output");
const QString correctionOutputKey = QStringLiteral("Correction Output");

namespace {

std::int64_t counterValue(LWDefaults& defaults, const QString& key) {
    const QVariant value = defaults.objectForKey(key);
    if (!value.isValid() || LWDefaults::isAbsentMarker(value)) {
        return 0;
    }
    bool ok = false;
    const qlonglong whole = value.toLongLong(&ok);
    if (ok) {
        return whole;
    }
    // A counter stored as a floating-point number or as text with a fraction.
    const double real = value.toDouble(&ok);
    if (ok && real > -9.2e18 && real < 9.2e18) {
        return static_cast<std::int64_t>(real);
    }
    return 0;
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
    static const auto emptySource = std::make_shared<const StatisticsSetListSource>();
    const auto& installed = installedSource();
    return installed ? installed : emptySource;
}

const StatisticsSource& currentStatisticsSource() {
    return *sharedStatisticsSource();
}

void installStatisticsSource(std::shared_ptr<const StatisticsSource> source) {
    installedSource() = std::move(source);
}

}  // namespace statistics
