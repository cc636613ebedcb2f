#include "assistants/ControlMarkers.h"

#include "foundation/QMUtilities.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <string>

namespace ControlMarkers {

const QStringList& markersForTags() {
    static const QStringList markers = {QString(),          QStringLiteral("^"), QStringLiteral("clip"),
                                        QStringLiteral("paste"), delayChoice,         nestedChoice,
                                        QStringLiteral("X"),     QStringLiteral("X>")};
    return markers;
}

Opening openingForMarker(const QString& marker) {
    Opening opening;
    if (marker.size() < 2) {
        return opening;
    }
    const QString inner = marker.mid(1, marker.size() - 2);
    // Only the markers that stand for themselves; "delay" and "nested" need
    // their values and are never written bare.
    if (inner != delayChoice && inner != nestedChoice && markersForTags().indexOf(inner) > 0) {
        opening.choice = inner;
        return opening;
    }
    static const QString delayPrefix = QStringLiteral("{delay:");
    if (marker.startsWith(delayPrefix)) {
        opening.choice = delayChoice;
        opening.delayText = marker.mid(delayPrefix.size(), marker.size() - delayPrefix.size() - 1);
        return opening;
    }
    if (const std::optional<QString> quoted = QMUtilities::stringInsideQuotes(inner)) {
        opening.choice = nestedChoice;
        opening.abbreviation = *quoted;
    }
    return opening;
}

double delaySeconds(const QString& text) {
    std::string bytes = QString(text).replace(QLatin1Char(','), QLatin1Char('.')).toStdString();
    std::size_t start = 0;
    while (start < bytes.size() && (bytes[start] == ' ' || bytes[start] == '\t' || bytes[start] == '\n' ||
                                    bytes[start] == '\r')) {
        ++start;
    }
    if (start < bytes.size() && bytes[start] == '+') {
        ++start;  // from_chars takes no plus sign
    }
    double value = 0;
    const char* first = bytes.data() + start;
    const char* last = bytes.data() + bytes.size();
    const auto [end, error] = std::from_chars(first, last, value);
    if (error == std::errc::result_out_of_range) {
        // Too large (or too small) to hold: the clamp decides by its sign.
        value = (first < last && *first == '-') ? 0.0 : 10.0;
    } else if (error != std::errc() || !std::isfinite(value)) {
        value = 0;  // no number ("inf" and "nan" are words here, not numbers)
    }
    return std::clamp(value, 0.0, 10.0) + 0.0;  // + 0.0: "-0" is written as 0
}

QString delayMarker(const QString& text) {
    char number[32];
    std::snprintf(number, sizeof number, "%1.6g", delaySeconds(text));
    return QStringLiteral("{delay:%1}").arg(QString::fromLatin1(number));
}

QString nestedMarker(const QString& abbreviation) {
    return QStringLiteral("{\"%1\"}").arg(abbreviation);
}

}  // namespace ControlMarkers
