#pragma once

#include "exchange/ImportOutcome.h"
#include "model/AbbreviationSet.h"

#include <QString>

#include <functional>
#include <vector>

namespace exchange {

// What a reader of one import file hands to the import dispatch: the sets in
// the file's order (the groups of one file become sets at consecutive rows of
// the set list), the name of the source for the summary, and the rules it
// imported switched off. A non-empty `error` means the file failed and nothing
// of it is imported; the dispatch shows the error naming the file.
struct ImportedSets {
    std::vector<AbbreviationSetPtr> sets;
    QString sourceName;
    std::vector<QMSwitchedOffRules> switchedOff;
    QString error;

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
