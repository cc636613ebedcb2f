#pragma once
// The rows of the statistics window: one per set with its most used rules.
// Built from the live sets of a statistics source; reads, never writes.
#include <QList>
#include <QString>

#include <cstdint>

namespace statistics {

class StatisticsSource;

struct AbbrRowStat {
    // "<set position>-<abbreviation>". Two rules with one abbreviation in one
    // set share it; views key their widgets by list position, never by id.
    QString id;
    QString abbreviation;
    QString expansion;  // the first 60 user-perceived characters
    std::int64_t useCount = 0;
    std::int64_t inputLength = 1;
    std::int64_t outputLength = 1;
    QString setName;
    std::int64_t colorIndex = 0;

    double lengthRatio() const {
        return double(outputLength) / double(inputLength < 2 ? 1 : inputLength);
    }
};

struct SetRowStat {
    QString id;  // the set's unique ID, else its position
    QString name;
    std::int64_t abbreviationCount = 0;
    std::int64_t expansionCount = 0;
    bool isCorrections = false;
    std::int64_t colorIndex = 0;
    QList<AbbrRowStat> topAbbreviations;
};

inline constexpr int maxTopAbbreviations = 8;
inline constexpr int expansionPreviewLength = 60;

QList<SetRowStat> buildSetRows(const StatisticsSource& source);

// The number of user-perceived characters, and the text cut to at most that many.
std::int64_t userCharacterCount(const QString& text);
QString firstUserCharacters(const QString& text, int count);

// The top rows of the correction sets (or of the others), set after set,
// stably sorted by use count, highest first.
QList<AbbrRowStat> rankedRows(const QList<SetRowStat>& sets, bool corrections);

}  // namespace statistics
