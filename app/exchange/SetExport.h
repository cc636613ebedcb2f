#pragma once
// Writing the selected set to a file of one of the five export formats, and
// the choices of the export panel that do not need a widget: the types each
// format tag offers and the interval item closest to the set's own.
#include <QList>
#include <QString>
#include <QStringList>

class AbbreviationSet;

namespace exchange {

// The file types of a format tag, the proposed one first: 0 (and any other
// value) set bundle, 1 text, 2 CSV, 3 published set.
QStringList exportTypesForTag(int tag);
// Tags 1 and 2 let the user choose whether options are written.
bool exportTagOffersOptionsChoice(int tag);
// The interval tag closest to the seconds, starting from a day: a tag
// replaces the best one only when strictly closer (ties keep the earlier).
// Tags of 0 or less are not intervals.
int closestIntervalTag(const QList<int>& tags, qint64 seconds);

// Writes the set by the path's ending (".qmset", ".txt", ".tab", ".csv",
// ".qmimport", ".qmpubset"); false, with the reason, when nothing usable was
// written. The set itself is left unchanged.
bool exportSet(AbbreviationSet& set, const QString& path, bool withOptions, qint64 checkIntervalSeconds,
               QString* error = nullptr);

}  // namespace exchange
