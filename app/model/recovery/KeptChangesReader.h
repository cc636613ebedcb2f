#pragma once
// Reads a file of kept changes in pieces, one record at a time: the file may
// hold tens of MB (100,000 rules), and neither its text nor a document of all
// its records is ever held whole. Each record of its "sets", "rules" and
// "deletions" lists is handed over as one JSON object as soon as it is read;
// the time stamp ("kept_at") is kept, within its bound, and so is whether the
// store refused them ("refused"). A reader that asks
// for them gets each rule's record as the members a rule is made from
// instead, built as it is read, its expansion as the bytes the file gives.
//
// The file is outside input: the first fault (not JSON, a list that is no
// list, a record that is no object, a number beyond a double, a time stamp
// beyond its bound, a list given twice) ends the reading with its reason.
#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <functional>
#include <optional>

#include "model/storage/RuleJSON.h"

class QIODevice;

namespace KeptChangesReader {

enum class List { Sets, Rules, Deletions };

// A record read. Returns false to end the reading; `problem` then says what
// is wrong with the record (left empty when the reading ends for a reason of
// the caller's own).
using TakeRecord = std::function<bool(List list, QJsonObject&& record, QString& problem)>;

// A rule's record as its members are read, without a JSON object: its
// members read as RuleJSON::recordOfJSONDictionary reads them from one
// (`record.expansion` and `record.expansionData` are left empty).
struct KeptRule {
    RuleJSON::RuleRecord record;
    QString setUuid;
    // The expansion's text as UTF-8, when the record gives it as a text.
    std::optional<QByteArray> expansion;
};
using TakeRule = std::function<bool(KeptRule&& rule, QString& problem)>;

struct Outcome {
    bool whole = false;    // read to its end, every record taken
    QString problem;       // why not, when the file is at fault
    bool ofShape = false;  // the problem is in what the file holds, not its JSON
    QString keptAt;        // the time stamp, when the file has one
    // Whether the store refused what the file keeps ("refused"), or the
    // program only ended before it could know the file sound (false).
    bool refusedByStore = true;
};

// Reads at most `maxBytes` of `device` (open for reading); a device holding
// more is refused by its caller before. With `longestRuleText` (0 or more),
// a text of a rule's record longer than that many bytes is given as an empty
// text, never held: for a reading that only checks and counts the rules.
// With `takeRule`, the rules' records go to it rather than to `take`.
Outcome read(QIODevice& device, qint64 maxBytes, qsizetype maxKeptAtLength, const TakeRecord& take,
             qsizetype longestRuleText = -1, const TakeRule& takeRule = {});

}  // namespace KeptChangesReader
