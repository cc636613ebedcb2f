#include "assistants/KeyMarkerWriting.h"

#include "foundation/Logger.h"

#include <QList>

#include <algorithm>
#include <utility>

namespace KeyMarkerWriting {

namespace {

// The keys that have a marker of their own, by virtual key code.
const QList<std::pair<int, QString>>& namedKeys() {
    static const QList<std::pair<int, QString>> keys = {
        {36, QStringLiteral("return")}, {48, QStringLiteral("tab")},   {53, QStringLiteral("esc")},
        {76, QStringLiteral("enter")},  {123, QStringLiteral("left")}, {124, QStringLiteral("right")},
        {125, QStringLiteral("down")},  {126, QStringLiteral("up")}};
    return keys;
}

bool isDigit(QChar c) {
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

// The value of the leading ASCII digits; 0 when there are none.
int leadingNumber(const QString& text, qsizetype& at) {
    long long value = 0;
    while (at < text.size() && isDigit(text.at(at))) {
        value = std::min<long long>(value * 10 + (text.at(at).unicode() - u'0'), 1'000'000);
        ++at;
    }
    return static_cast<int>(value);
}

MarkerKey keyOfCompactMarker(const QString& marker) {
    MarkerKey key;
    QString body = marker.mid(5, marker.size() - 6);  // without "{key#" and the closing brace
    const qsizetype star = body.indexOf(QLatin1Char('*'));
    if (star >= 0) {
        qsizetype at = 0;
        key.repeat = leadingNumber(body.left(star), at);
        body = body.mid(star + 1);
    }
    qsizetype at = 0;
    key.keyCode = leadingNumber(body, at);
    for (; at < body.size(); ++at) {
        switch (body.at(at).unicode()) {
        case u'S':
        case u's':
            key.modifiers |= shiftFlag;
            break;
        case u'C':
        case u'c':
            key.modifiers |= commandFlag;
            break;
        case u'A':
        case u'a':
            key.modifiers |= optionFlag;
            break;
        case u'^':
            key.modifiers |= controlFlag;
            break;
        default:
            break;
        }
    }
    return key;
}

}  // namespace

MarkerKey keyOfMarker(const QString& marker, const DescriptiveReader& readDescriptive) {
    MarkerKey key;
    const QString inner = marker.size() >= 2 && marker.startsWith(QLatin1Char('{')) && marker.endsWith(QLatin1Char('}'))
                              ? marker.mid(1, marker.size() - 2)
                              : QString();
    const auto named = std::find_if(namedKeys().begin(), namedKeys().end(),
                                    [&](const auto& entry) { return entry.second == inner; });
    if (named != namedKeys().end()) {
        key.keyCode = named->first;
    } else if (marker.startsWith(QLatin1String("{key#")) && marker.size() >= 6) {
        key = keyOfCompactMarker(marker);
    } else if (marker.startsWith(QLatin1String("{key:")) && marker.size() >= 6 && readDescriptive) {
        key = readDescriptive(marker);
        if (key.error) {
            // The marker is the user's text: only its length is logged.
            Logger::logWithLevel(Logger::Trace, "*** ERROR in key description of length %d",
                                 static_cast<int>(marker.size()));
        }
    } else {
        key.keyCode = seedKeyCode;
    }
    key.repeat = std::clamp(key.repeat, 1, 1000);
    Logger::logWithLevel(Logger::Trace, "key=%d, mod=%tx, rep=%d", key.keyCode,
                         key.modifiers, key.repeat);
    return key;
}

QString keyMarker(int keyCode, std::uint64_t modifiers, int repeat, const QString& modifierSymbols,
                  const QString& keyLabel) {
    modifiers &= modifierFlags;
    Logger::logWithLevel(Logger::Trace, "resulting: modifiers=%tu, keyCode=%d", modifiers,
                         keyCode);
    if (modifiers == 0 && repeat == 1) {
        for (const auto& [code, name] : namedKeys()) {
            if (code == keyCode) {
                return QLatin1Char('{') + name + QLatin1Char('}');
            }
        }
    }
    QString label = keyLabel;
    if (label.size() == 1 && label.at(0).isLetter()) {
        // Key caps show letters in upper case; the marker names the key by
        // what it types without modifiers, as the parser reads it.
        label = label.toLower();
    } else if (label == QLatin1String(".")) {
        label = QStringLiteral("\".\"");
    } else if (label == QStringLiteral(u"\u02FD")) {
        label = QStringLiteral("space");
    }
    const QString count = repeat >= 2 ? QStringLiteral("%1*").arg(repeat) : QString();
    return QStringLiteral("{key:") + count + modifierSymbols + label + QLatin1Char('}');
}

}  // namespace KeyMarkerWriting
