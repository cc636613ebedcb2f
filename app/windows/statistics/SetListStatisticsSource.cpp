#include "windows/statistics/SetListStatisticsSource.h"

#include "model/AbbreviationSet.h"
#include "model/setlist/SetExpansionCounts.h"
#include "model/setlist/SetStorage.h"

namespace statistics {

namespace {

// The count records load lazily and belong to their set; reading one changes
// nothing the user sees, so the window's const view may ask for it.
SetExpansionCounts& countsOf(const AbbreviationSet& set) {
    return SetExpansionCounts::forSet(const_cast<AbbreviationSet&>(set));
}

}  // namespace

SetStorage* SetListStatisticsSource::storage() const {
    return storage_ ? storage_ : SetStorage::shared();
}

QList<AbbreviationSet*> SetListStatisticsSource::setsWithoutHeaders() const {
    SetStorage* list = storage();
    return list ? list->setsWithoutHeaders() : QList<AbbreviationSet*>();
}

std::uint64_t SetListStatisticsSource::useCount(const AbbreviationSet& set, const QString& abbreviation) const {
    return abbreviation.isEmpty() ? 0 : countsOf(set).expansionCountOfAbbreviation(abbreviation);
}

std::uint64_t SetListStatisticsSource::totalExpansionCount(const AbbreviationSet& set) const {
    return countsOf(set).totalExpansionCount();
}

std::optional<QDateTime> SetListStatisticsSource::firstExpansionDate(const AbbreviationSet& set) const {
    return countsOf(set).firstExpansionDate();
}

}  // namespace statistics
