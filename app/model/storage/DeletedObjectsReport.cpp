#include "model/storage/DeletedObjectsReport.h"

#include <QMap>

#include <algorithm>

namespace {

QString valueText(const QJsonObject& record, const QString& key) {
    const QJsonValue value = record.value(key);
    switch (value.type()) {
        case QJsonValue::String:
            return value.toString();
        case QJsonValue::Double: {
            const double number = value.toDouble();
            if (number == static_cast<double>(static_cast<qint64>(number))) {
                return QString::number(static_cast<qint64>(number));
            }
            return QString::number(number, 'g', 17);
        }
        case QJsonValue::Bool:
            return value.toBool() ? QStringLiteral("1") : QStringLiteral("0");
        default:
            return QStringLiteral("-");
    }
}

bool isDeleted(const QJsonObject& record) {
    return record.value(QStringLiteral("deleted")).toBool(false);
}

}  // namespace

namespace DeletedObjectsReport {

QString deletionLine(const QString& kind, const QJsonObject& record, const QString& setUuid) {
    QString line = QStringLiteral("  %1 uuid=%2 host=%3 ts=%4 base=%5 rank=%6")
                       .arg(kind.left(4).leftJustified(4, QLatin1Char(' ')),
                            valueText(record, QStringLiteral("uuid")),
                            valueText(record, QStringLiteral("host_uuid")),
                            valueText(record, QStringLiteral("timestamp")),
                            valueText(record, QStringLiteral("base_timestamp")),
                            valueText(record, QStringLiteral("rank")));
    if (!setUuid.isNull()) {
        line += QStringLiteral(" set=%1").arg(setUuid);
    }
    return line;
}

QString clusterLines(const QStringList& timestamps) {
    QMap<QString, qsizetype> counts;
    for (const QString& stamp : timestamps) {
        ++counts[stamp];
    }
    QString lines;
    for (auto it = counts.constEnd(); it != counts.constBegin();) {
        --it;
        if (it.value() >= 2) {
            lines += QStringLiteral("  %1  \u00D7%2\n").arg(it.key()).arg(it.value());
        }
    }
    return lines.isEmpty() ? QStringLiteral("  (none)\n") : lines;
}

QString report(const Source& source) {
    struct Entry {
        QString line;
        QString timestamp;
    };
    QList<Entry> entries;
    QStringList setStamps;
    QStringList ruleStamps;
    qsizetype deletedSets = 0;
    qsizetype deletedRules = 0;
    const QJsonArray sets = source.allSets ? source.allSets() : QJsonArray();
    for (const QJsonValue& value : sets) {
        const QJsonObject set = value.toObject();
        const QString stamp = set.value(QStringLiteral("timestamp")).toString();
        if (isDeleted(set)) {
            ++deletedSets;
            if (set.contains(QStringLiteral("timestamp"))) {
                setStamps.append(stamp);
            }
            entries.append({deletionLine(QStringLiteral("set"), set, QString()), stamp});
        }
        const QString setUuid = set.value(QStringLiteral("uuid")).toString();
        if (setUuid.isEmpty() || !source.rulesOfSet) {
            continue;
        }
        for (const QJsonValue& ruleValue : source.rulesOfSet(setUuid)) {
            const QJsonObject rule = ruleValue.toObject();
            if (!isDeleted(rule)) {
                continue;
            }
            ++deletedRules;
            const QString ruleStamp = rule.value(QStringLiteral("timestamp")).toString();
            if (rule.contains(QStringLiteral("timestamp"))) {
                ruleStamps.append(ruleStamp);
            }
            entries.append({deletionLine(QStringLiteral("rule"), rule, setUuid), ruleStamp});
        }
    }
    qsizetype deletedSubscriptions = 0;
    const QJsonArray subscriptions = source.allSubscriptions ? source.allSubscriptions() : QJsonArray();
    for (const QJsonValue& value : subscriptions) {
        if (isDeleted(value.toObject())) {
            ++deletedSubscriptions;
        }
    }
    QString text = QStringLiteral("Deleted sets: %1, deleted rules: %2, deleted subscriptions: %3\n\n")
                       .arg(deletedSets)
                       .arg(deletedRules)
                       .arg(deletedSubscriptions);
    text += QStringLiteral(
        "Set deletion-timestamp clusters (>=2 sets sharing an exact timestamp \u2014 possible sync "
        "issue):\n");
    text += clusterLines(setStamps) + QLatin1Char('\n');
    text += QStringLiteral(
        "Rule deletion-timestamp clusters (>=2 rules sharing an exact timestamp; batch deletes are "
        "normal):\n");
    text += clusterLines(ruleStamps) + QLatin1Char('\n');
    text += QStringLiteral("Last 10 deleted objects (newest first, no rule/set content for privacy):\n");
    // Newest first; entries without a time stamp last (the empty text sorts lowest).
    std::stable_sort(entries.begin(), entries.end(),
                     [](const Entry& a, const Entry& b) { return a.timestamp > b.timestamp; });
    if (entries.isEmpty()) {
        text += QStringLiteral("  (none)\n");
    }
    for (qsizetype i = 0; i < std::min<qsizetype>(10, entries.size()); ++i) {
        text += entries[i].line + QLatin1Char('\n');
    }
    return text;
}

}  // namespace DeletedObjectsReport
