#pragma once

#include "exchange/ImportOutcome.h"
#include "model/AbbreviationSet.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

namespace exchange {

// What a reader of one import file hands to the import dispatch: the sets in
// the file's order (the groups of one file become sets at consecutive rows of
// the set list), the name of the source for the summary, and the rules it
// imported switched off. A non-empty `error` means the file failed and nothing
// of it is imported; the dispatch shows the error naming the file. `skipped`
// names the parts of a source read in parts (the group files of a bundle) that
// could not be read, each with its reason, when the rest was imported: the
// dispatch tells the user, so nothing goes missing unannounced.
struct ImportedSets {
    std::vector<AbbreviationSetPtr> sets;
    QString sourceName;
    std::vector<QMSwitchedOffRules> switchedOff;
    QString error;
    QStringList skipped;  // "part: reason"

    static ImportedSets failure(QString reason) {
        ImportedSets result;
        result.error = std::move(reason);
        return result;
    }
    bool failed() const { return !error.isEmpty(); }
};

// Reads one file or folder into sets without touching the set list.
using FileImporter = std::function<ImportedSets(const QString &path)>;

} // namespace exchange
