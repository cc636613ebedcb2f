#include "windows/statistics/SetRows.h"

#include <QTextBoundaryFinder>

#include <algorithm>

#include "model/AbbreviationSet.h"
#include "windows/statistics/StatisticsSource.h"

namespace statistics {

namespace {

bool isAscii(const QString& text) {
    return std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c.unicode() < 0x80 && c != u'\r'; });
}

void sortByUseCount(QList<AbbrRowStat>& rows) {
    std::stable_sort(rows.begin(), rows.end(),
                     [](const AbbrRowStat& a, const AbbrRowStat& b) { return a.useCount > b.useCount; });
}

}  // namespace

std::int64_t userCharacterCount(const QString& text) {
    if (isAscii(text)) {
        return text.size();
    }
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    std::int64_t count = 0;
    while (finder.toNextBoundary() > 0) {
        ++count;
    }
    return count;
}

QString firstUserCharacters(const QString& text, int count) {
    if (isAscii(text)) {
        return text.left(count);
    }
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype end = 0;
    for (int i = 0; i < count; ++i) {
        const qsizetype next = finder.toNextBoundary();
        if (next < 0) {
            break;
        }
        end = next;
    }
    return text.left(end);
}

QList<SetRowStat> buildSetRows(const StatisticsSource& source) {
    QList<SetRowStat> rows;
    const QList<AbbreviationSet*> sets = source.setsWithoutHeaders();
    for (qsizetype position = 0; position < sets.size(); ++position) {
        AbbreviationSet* set = sets[position];
        if (set == nullptr) {
            continue;
        }
        const QString name = set->visibleName();
        if (name.isEmpty() || set->count() == 0) {
            continue;
        }
        const QString prefix = QString::number(position) + u'-';
        QList<AbbrRowStat> used;
        for (const AbbreviationPtr& rule : set->list()) {
            if (!rule) {
                continue;
            }
            const QString& abbreviation = rule->abbreviation();
            if (abbreviation.isEmpty()) {
                continue;
            }
            // The count first: the expansion of an unused rule may lie in the
            // store, and loading it would cost a read for nothing.
            const std::uint64_t uses = source.useCount(*set, abbreviation);
            if (uses == 0) {
                continue;
            }
            const QString expansion = rule->expansion().value_or(QString());
            AbbrRowStat row;
            row.id = prefix + abbreviation;
            row.abbreviation = abbreviation;
            row.expansion = firstUserCharacters(expansion, expansionPreviewLength);
            row.useCount = std::int64_t(std::min<std::uint64_t>(uses, INT64_MAX));
            row.inputLength = std::max<std::int64_t>(1, userCharacterCount(abbreviation));
            row.outputLength = std::max<std::int64_t>(1, userCharacterCount(expansion));
            row.setName = name;
            row.colorIndex = position;
            used.append(std::move(row));
        }
        sortByUseCount(used);
        if (used.size() > maxTopAbbreviations) {
            used.resize(maxTopAbbreviations);
        }
        SetRowStat row;
        // Read without making one: showing figures must not give a set an ID.
        const QString& uniqueID = set->uniqueIDIfPresent();
        row.id = uniqueID.isEmpty() ? QString::number(position) : uniqueID;
        row.name = name;
        row.abbreviationCount = set->count();
        row.expansionCount =
            std::int64_t(std::min<std::uint64_t>(source.totalExpansionCount(*set), INT64_MAX));
        row.isCorrections = source.containsCorrections(*set);
        row.colorIndex = position;
        row.topAbbreviations = std::move(used);
        rows.append(std::move(row));
    }
    return rows;
}

QList<AbbrRowStat> rankedRows(const QList<SetRowStat>& sets, bool corrections) {
    QList<AbbrRowStat> rows;
    for (const SetRowStat& set : sets) {
        if (set.isCorrections == corrections) {
            rows.append(set.topAbbreviations);
        }
    }
    sortByUseCount(rows);
    return rows;
}

}  // namespace statistics
