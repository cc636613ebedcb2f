#pragma once
// Which records of a document the core's refusal names. The core checks a
// document before it reads it and answers with a line per fault, each
// starting with where it found the fault: the record's place in the
// document ("/rules/12/set_uuid UUID string expected"). One answer thus
// tells every record refused for what it holds, however many there are.
#include <QHash>
#include <QPair>
#include <QString>

#include <optional>

namespace RefusedRecords {

// A record's place: its array in the document ("rules") and its index there.
using Place = QPair<QString, qsizetype>;

// The refusal's lines by the record each names (a record named by several
// lines has them all, in order). None when a line names no record (a fault
// of the document itself, or an answer that is no list of faults): such a
// refusal does not say which records are at fault.
std::optional<QHash<Place, QString>> faultsByRecord(const QString& refusal);

}  // namespace RefusedRecords
