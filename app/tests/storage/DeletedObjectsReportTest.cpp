#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonObject>

#include "model/storage/DeletedObjectsReport.h"

namespace {

QJsonObject record(const QString& uuid, bool deleted, const QString& timestamp,
                   const QString& base = QString(), double rank = 1) {
    QJsonObject r;
    r.insert(QStringLiteral("uuid"), uuid);
    r.insert(QStringLiteral("host_uuid"), QStringLiteral("h1"));
    if (!timestamp.isEmpty()) {
        r.insert(QStringLiteral("timestamp"), timestamp);
    }
    if (!base.isEmpty()) {
        r.insert(QStringLiteral("base_timestamp"), base);
    }
    r.insert(QStringLiteral("rank"), rank);
    r.insert(QStringLiteral("deleted"), deleted);
    r.insert(QStringLiteral("name"), QStringLiteral("Secret name"));
    return r;
}

}  // namespace

// The report of a fixture, word for word: three sets deleted at one instant
// form a cluster, the rules of a deleted set are listed with its UUID,
// subscriptions are only counted, and no names appear.
TEST(DeletedObjectsReportTest, FixtureReportWordForWord) {
    DeletedObjectsReport::Source source;
    source.allSets = [] {
        return QJsonArray{
            record(QStringLiteral("s1"), true, QStringLiteral("2025-03-01T10:00:00.000Z")),
            record(QStringLiteral("s2"), true, QStringLiteral("2025-03-01T10:00:00.000Z"),
                   QStringLiteral("2025-02-01T09:00:00.000Z"), 2.5),
            record(QStringLiteral("s3"), true, QStringLiteral("2025-03-01T10:00:00.000Z")),
            record(QStringLiteral("s4"), false, QStringLiteral("2025-01-01T00:00:00.000Z")),
        };
    };
    source.rulesOfSet = [](const QString& set) {
        if (set == QLatin1String("s4")) {
            return QJsonArray{
                record(QStringLiteral("r1"), true, QStringLiteral("2025-04-01T08:00:00.500Z")),
                record(QStringLiteral("r2"), true, QStringLiteral("2025-04-01T08:00:00.500Z")),
                record(QStringLiteral("r3"), false, QStringLiteral("2025-04-02T08:00:00.000Z")),
            };
        }
        if (set == QLatin1String("s1")) {
            return QJsonArray{record(QStringLiteral("r4"), true, QString())};
        }
        return QJsonArray();
    };
    source.allSubscriptions = [] {
        return QJsonArray{record(QStringLiteral("u1"), true, QStringLiteral("2025-05-01T00:00:00.000Z")),
                          record(QStringLiteral("u2"), false, QStringLiteral("2025-05-01T00:00:00.000Z"))};
    };
    const QString expected = QStringLiteral(
        "Deleted sets: 3, deleted rules: 3, deleted subscriptions: 1\n"
        "\n"
        "Set deletion-timestamp clusters (>=2 sets sharing an exact timestamp \u2014 possible sync issue):\n"
        "  2025-03-01T10:00:00.000Z  \u00D73\n"
        "\n"
        "Rule deletion-timestamp clusters (>=2 rules sharing an exact timestamp; batch deletes are normal):\n"
        "  2025-04-01T08:00:00.500Z  \u00D72\n"
        "\n"
        "Last 10 deleted objects (newest first, no rule/set content for privacy):\n"
        "  rule uuid=r1 host=h1 ts=2025-04-01T08:00:00.500Z base=- rank=1 set=s4\n"
        "  rule uuid=r2 host=h1 ts=2025-04-01T08:00:00.500Z base=- rank=1 set=s4\n"
        "  set  uuid=s1 host=h1 ts=2025-03-01T10:00:00.000Z base=- rank=1\n"
        "  set  uuid=s2 host=h1 ts=2025-03-01T10:00:00.000Z base=2025-02-01T09:00:00.000Z rank=2.5\n"
        "  set  uuid=s3 host=h1 ts=2025-03-01T10:00:00.000Z base=- rank=1\n"
        "  rule uuid=r4 host=h1 ts=- base=- rank=1 set=s1\n");
    EXPECT_EQ(DeletedObjectsReport::report(source), expected);
}

TEST(DeletedObjectsReportTest, EmptyCoreAndTheTenNewest) {
    DeletedObjectsReport::Source empty;
    EXPECT_EQ(DeletedObjectsReport::report(empty),
              QStringLiteral("Deleted sets: 0, deleted rules: 0, deleted subscriptions: 0\n\n"
                             "Set deletion-timestamp clusters (>=2 sets sharing an exact timestamp "
                             "\u2014 possible sync issue):\n  (none)\n\n"
                             "Rule deletion-timestamp clusters (>=2 rules sharing an exact timestamp; "
                             "batch deletes are normal):\n  (none)\n\n"
                             "Last 10 deleted objects (newest first, no rule/set content for privacy):\n"
                             "  (none)\n"));

    DeletedObjectsReport::Source fifteen;
    fifteen.allSets = [] {
        QJsonArray sets;
        for (int i = 0; i < 15; ++i) {
            sets.append(record(QStringLiteral("s%1").arg(i), true,
                               QStringLiteral("2025-01-%1T00:00:00.000Z").arg(i + 1, 2, 10, QLatin1Char('0'))));
        }
        return sets;
    };
    const QStringList lines = DeletedObjectsReport::report(fifteen).split(QLatin1Char('\n'));
    const qsizetype heading = lines.indexOf(
        QStringLiteral("Last 10 deleted objects (newest first, no rule/set content for privacy):"));
    ASSERT_GE(heading, 0);
    const QStringList listed = lines.mid(heading + 1, 11);
    EXPECT_TRUE(listed.at(0).contains(QStringLiteral("uuid=s14 ")));
    EXPECT_TRUE(listed.at(9).contains(QStringLiteral("uuid=s5 ")));
    EXPECT_TRUE(listed.at(10).isEmpty()) << "exactly ten lines";
    EXPECT_EQ(DeletedObjectsReport::deletionLine(QStringLiteral("subscription"), QJsonObject(),
                                                 QString()),
              QStringLiteral("  subs uuid=- host=- ts=- base=- rank=-"));
}
