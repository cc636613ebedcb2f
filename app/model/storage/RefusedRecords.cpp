#include "model/storage/RefusedRecords.h"

#include <QRegularExpression>
#include <QStringView>

namespace RefusedRecords {

std::optional<QHash<Place, QString>> faultsByRecord(const QString& refusal) {
    // "/<array>/<index>" followed by the member's path or the fault's words.
    static const QRegularExpression recordPath(QStringLiteral("^/([a-z_]+)/([0-9]{1,9})(?:/| |$)"));
    QHash<Place, QString> faults;
    for (const QStringView line : QStringView(refusal).split(u'\n', Qt::SkipEmptyParts)) {
        const QRegularExpressionMatch match = recordPath.match(line);
        if (!match.hasMatch()) {
            return std::nullopt;
        }
        QString& named = faults[Place{match.captured(1), match.captured(2).toLongLong()}];
        if (!named.isEmpty()) {
            named += u'\n';
        }
        named += line;
    }
    if (faults.isEmpty()) {
        return std::nullopt;
    }
    return faults;
}

}  // namespace RefusedRecords
