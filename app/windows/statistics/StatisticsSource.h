#pragma once
// What the statistics window reads of the rule model: the sets in their order
// (header rows left out), each set's per-abbreviation expansion counts and
// first-expansion date, the five usage counters and the typing speed.
//
// `SetListStatisticsSource` reads the application's set list and its per-set
// expansion-count records; `StatisticsSetListSource` reads plain lists of sets
// with their counts given alongside (tests, the benchmark). Nothing here
// changes a set.
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class AbbreviationSet;
class LWDefaults;

namespace statistics {

// The five usage counters the expansion side writes into the settings.
struct UsageCounters {
    std::int64_t expansionCount = 0;
    std::int64_t correctionCount = 0;
    std::int64_t expansionInput = 0;
    std::int64_t expansionOutput = 0;
    std::int64_t correctionOutput = 0;
};

// The counters' setting keys.
extern const QString expansionCountKey;    // "Expansion Count"
extern const QString correctionCountKey;   // "Correction Count"
extern const QString expansionInputKey;    // "Expansion Input"
extern const QString expansionOutputKey;   // "Expansion Output"
extern const QString correctionOutputKey;  // "Correction Output"

// Reads the five counters as 64-bit values (an absent or unreadable key is 0;
// counters past 2^31 are kept whole rather than cut to 32 bits).
UsageCounters readUsageCounters(LWDefaults& defaults);

class StatisticsSource {
  public:
    virtual ~StatisticsSource() = default;
    // The sets of the set list in their order, without header rows.
    virtual QList<AbbreviationSet*> setsWithoutHeaders() const = 0;
    // How often the abbreviation text was expanded in the set (0 when never);
    // rules with equal abbreviations in one set share the count.
    virtual std::uint64_t useCount(const AbbreviationSet& set, const QString& abbreviation) const = 0;
    // The sum of useCount over the set's rules with a non-empty abbreviation.
    virtual std::uint64_t totalExpansionCount(const AbbreviationSet& set) const = 0;
    virtual std::optional<QDateTime> firstExpansionDate(const AbbreviationSet& set) const = 0;
    // Whether the set holds corrections.
    virtual bool containsCorrections(AbbreviationSet& set) const = 0;
    virtual UsageCounters usageCounters() const = 0;
    // Keystrokes per minute, 0 when nothing was measured.
    virtual double keystrokesPerMinute() const = 0;
};

// A source over given sets and their expansion-count records.
class StatisticsSetListSource : public StatisticsSource {
  public:
    struct SetCounts {
        QHash<QString, std::uint64_t> countByAbbreviation;
        std::optional<QDateTime> firstExpansionDate;
    };

    void setSets(QList<AbbreviationSet*> sets) { sets_ = std::move(sets); }
    void setCounts(const AbbreviationSet* set, SetCounts counts) { counts_[set] = std::move(counts); }
    void setUseCount(const AbbreviationSet* set, const QString& abbreviation, std::uint64_t count) {
        counts_[set].countByAbbreviation[abbreviation] = count;
    }
    void setFirstExpansionDate(const AbbreviationSet* set, const QDateTime& date) {
        counts_[set].firstExpansionDate = date;
    }
    // Nothing set: the counters are read from the shared settings.
    void setUsageCounters(UsageCounters counters) { counters_ = counters; }
    // Nothing set: the shared typing buffer's speed.
    void setKeystrokesPerMinute(double kpm) { keystrokesPerMinute_ = kpm; }

    QList<AbbreviationSet*> setsWithoutHeaders() const override { return sets_; }
    std::uint64_t useCount(const AbbreviationSet& set, const QString& abbreviation) const override;
    std::uint64_t totalExpansionCount(const AbbreviationSet& set) const override;
    std::optional<QDateTime> firstExpansionDate(const AbbreviationSet& set) const override;
    bool containsCorrections(AbbreviationSet& set) const override;
    UsageCounters usageCounters() const override;
    double keystrokesPerMinute() const override;

  private:
    QList<AbbreviationSet*> sets_;
    QHash<const AbbreviationSet*, SetCounts> counts_;
    std::optional<UsageCounters> counters_;
    std::optional<double> keystrokesPerMinute_;
};

// The source the window reads when it opens: unless one is installed (tests),
// the application's set list with the shared counters and typing speed.
const StatisticsSource& currentStatisticsSource();
// The same, kept alive for as long as a window reads it.
std::shared_ptr<const StatisticsSource> sharedStatisticsSource();
void installStatisticsSource(std::shared_ptr<const StatisticsSource> source);

}  // namespace statistics
