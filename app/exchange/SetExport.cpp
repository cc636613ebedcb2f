#include "exchange/SetExport.h"

#include <QDateTime>

#include <cstdlib>

#include "foundation/Logger.h"
#include "model/AbbreviationSet.h"
#include "model/setfiles/SetFiles.h"
#include "model/setlist/SetExports.h"

namespace exchange {

QStringList exportTypesForTag(int tag) {
    switch (tag) {
        case 1: return {"txt", "qmset", "csv", "qmimport", "qmpubset"};
        case 2: return {"csv", "qmset", "txt", "qmimport", "qmpubset"};
        case 3: return {"qmpubset", "qmset", "txt", "csv", "qmimport"};
        default: return {"qmset", "txt", "csv", "qmimport", "qmpubset"};
    }
}

bool exportTagOffersOptionsChoice(int tag) { return tag == 1 || tag == 2; }

int closestIntervalTag(const QList<int>& tags, qint64 seconds) {
    qint64 best = 86400;
    for (const int tag : tags) {
        if (tag > 0 && std::llabs(tag - seconds) < std::llabs(best - seconds)) {
            best = tag;
        }
    }
    return static_cast<int>(best);
}

bool exportSet(AbbreviationSet& set, const QString& path, bool withOptions, qint64 checkIntervalSeconds,
               QString* error) {
    auto failed = [error](const QString& reason) {
        if (error != nullptr) {
            *error = reason;
        }
        return false;
    };
    const QDateTime now = QDateTime::currentDateTimeUtc();
    if (path.endsWith(QLatin1String(".qmset"))) {
        return SetFiles::exportQmset(set, path, now, error);
    }
    if (path.endsWith(QLatin1String(".txt")) || path.endsWith(QLatin1String(".tab"))) {
        return SetExports::exportText(set, path, withOptions) || failed(QStringLiteral("the text file was not written"));
    }
    if (path.endsWith(QLatin1String(".csv"))) {
        return SetExports::exportCSV(set, path, withOptions) || failed(QStringLiteral("the CSV file was not written"));
    }
    if (path.endsWith(QLatin1String(".qmimport"))) {
        return SetFiles::exportCompact(set, path, now, error);
    }
    if (path.endsWith(QLatin1String(".qmpubset"))) {
        // The suggested check interval travels in the file, not in the set.
        const QVariant before = set.optionForKey(AbbreviationSet::subscriptionCheckIntervalKey);
        set.setOptionForKeyWithSaving(QString::number(checkIntervalSeconds),
                                      AbbreviationSet::subscriptionCheckIntervalKey, false);
        const bool written = SetFiles::exportCompact(set, path, now, error);
        set.setOptionForKeyWithSaving(before, AbbreviationSet::subscriptionCheckIntervalKey, false);
        return written;
    }
    Logger::logWithLevel(Logger::Info, "export to an unknown file type refused");
    return failed(QStringLiteral("unknown file type"));
}

}  // namespace exchange
