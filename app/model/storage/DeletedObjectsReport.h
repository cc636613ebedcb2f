#pragma once
// The plain-text report of the tombstones in the core, for problem reports:
// how many sets, rules and subscriptions are deleted, which exact deletion
// time stamps several sets or rules share, and the ten newest deletions, with
// identities and time stamps only (no names, abbreviations or expansions).
#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <functional>

namespace DeletedObjectsReport {

// What the report reads from the core: all sets (deleted ones included), the
// rules of one set (deleted ones included) and all subscriptions.
struct Source {
    std::function<QJsonArray()> allSets;
    std::function<QJsonArray(const QString& setUuid)> rulesOfSet;
    std::function<QJsonArray()> allSubscriptions;
};

QString report(const Source& source);
// One deletion line, without its line feed ("set " or "rule" padded to four).
QString deletionLine(const QString& kind, const QJsonObject& record, const QString& setUuid);
// The cluster lines of the time stamps that occur at least twice, or "  (none)".
QString clusterLines(const QStringList& timestamps);

}  // namespace DeletedObjectsReport
