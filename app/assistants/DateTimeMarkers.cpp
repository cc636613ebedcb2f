#include "assistants/DateTimeMarkers.h"

namespace DateTimeMarkers {

const QStringList& dateMarkersForTags() {
    static const QStringList markers = {
        QString(),         QStringLiteral("YYYY"), QStringLiteral("YY"),   QStringLiteral("M"),
        QStringLiteral("MM"),  QStringLiteral("N"),    QStringLiteral("NN"),   QStringLiteral("D"),
        QStringLiteral("DD"),  QStringLiteral("W"),    QStringLiteral("WW"),   QStringLiteral("J"),
        QStringLiteral("JJ"),  QStringLiteral("DM1"),  QStringLiteral("DM0"),  QStringLiteral("DS1"),
        QStringLiteral("DS0"), QStringLiteral("W#ISO"), QStringLiteral("W#US")};
    return markers;
}

const QStringList& timeMarkersForTags() {
    static const QStringList markers = {
        QString(),           QStringLiteral("h12"), QStringLiteral("h012"), QStringLiteral("h24"),
        QStringLiteral("h024"), QStringLiteral("A"),   QStringLiteral("a"),    QStringLiteral("m"),
        QStringLiteral("s"),    QStringLiteral("Z"),   QStringLiteral("z"),    QStringLiteral("zh"),
        QStringLiteral("zn")};
    return markers;
}

}  // namespace DateTimeMarkers
