#pragma once
// The statistics window's source over the application's set list: the sets
// in their order and each set's expansion-count record. The counters and the
// typing speed come from the shared settings and typing buffer, as for any
// StatisticsSetListSource.
#include "windows/statistics/StatisticsSource.h"

class SetStorage;

namespace statistics {

class SetListStatisticsSource final : public StatisticsSetListSource {
  public:
    // nullptr: the shared set list (none yet: no sets).
    explicit SetListStatisticsSource(SetStorage* storage = nullptr) : storage_(storage) {}

    QList<AbbreviationSet*> setsWithoutHeaders() const override;
    std::uint64_t useCount(const AbbreviationSet& set, const QString& abbreviation) const override;
    std::uint64_t totalExpansionCount(const AbbreviationSet& set) const override;
    std::optional<QDateTime> firstExpansionDate(const AbbreviationSet& set) const override;

  private:
    SetStorage* storage() const;
    SetStorage* storage_;
};

}  // namespace statistics
