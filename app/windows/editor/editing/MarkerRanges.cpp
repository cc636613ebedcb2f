#include "windows/editor/editing/MarkerRanges.h"

#include <QTextBlock>
#include <QTextDocument>

#include <vector>

namespace editor::editing {

namespace {

constexpr char16_t openBrace = u'{';
constexpr char16_t closeBrace = u'}';
constexpr char16_t fullStop = u'.';

// A "{" opens a level unless it is the last character or a full stop follows.
bool opensLevel(QStringView text, qsizetype i) {
    return text[i] == openBrace && i + 1 < text.size() && text[i + 1] != fullStop;
}

// A "}" closes a level unless a full stop stands before it.
bool closesLevel(QStringView text, qsizetype i) {
    return text[i] == closeBrace && (i == 0 || text[i - 1] != fullStop);
}

}  // namespace

qsizetype findMatchingBrace(QStringView text, qsizetype open) {
    const qsizetype n = text.size();
    if (open < 0 || open + 1 >= n) {
        return 0;
    }
    const bool isDouble = text[open + 1] == openBrace;
    int depth = 1;
    char16_t previous = u' ';
    for (qsizetype i = open + 1; i < n; ++i) {
        const char16_t c = text[i].unicode();
        if (c == openBrace) {
            if (i < n - 1 && text[i + 1] != fullStop) {
                ++depth;
            }
        } else if (c == closeBrace && previous != fullStop) {
            if (!isDouble || depth >= 2 || previous == closeBrace) {
                --depth;
            }
        }
        previous = c;
        if (depth == 0) {
            return i + 1;
        }
    }
    return 0;
}

// Every marker's end from two tables made once. A single-brace marker is
// ordinary bracket matching over the braces that count, so its end is the
// partner of its brace (one stack pass). A double-brace marker ends at the
// first "}}" on its own level after its inner brace's partner: closeAtLevel
// answers that for every position, filled from the back.
QList<MarkerRange> markerRanges(QStringView text) {
    const qsizetype n = text.size();
    QList<MarkerRange> ranges;
    if (n < 2) {
        return ranges;
    }
    std::vector<qsizetype> partner(static_cast<std::size_t>(n), -1);
    std::vector<qsizetype> open;
    bool anyDouble = false;
    for (qsizetype i = 0; i < n; ++i) {
        if (opensLevel(text, i)) {
            open.push_back(i);
            anyDouble = anyDouble || text[i + 1] == openBrace;
        } else if (closesLevel(text, i) && !open.empty()) {
            partner[static_cast<std::size_t>(open.back())] = i;
            open.pop_back();
        }
    }
    // closeAtLevel[p]: scanning from p at the marker's own level, the index
    // after the "}}" that ends it, or 0.
    std::vector<qsizetype> closeAtLevel;
    if (anyDouble) {
        closeAtLevel.assign(static_cast<std::size_t>(n) + 1, 0);
        for (qsizetype p = n - 1; p >= 0; --p) {
            qsizetype result = 0;
            if (opensLevel(text, p)) {
                const qsizetype q = partner[static_cast<std::size_t>(p)];
                result = q < 0 ? 0 : closeAtLevel[static_cast<std::size_t>(q) + 1];
            } else if (text[p] == closeBrace && p > 0 && text[p - 1] == closeBrace) {
                result = p + 1;
            } else {
                result = closeAtLevel[static_cast<std::size_t>(p) + 1];
            }
            closeAtLevel[static_cast<std::size_t>(p)] = result;
        }
    }
    auto endOfMarker = [&](qsizetype a) -> qsizetype {
        if (a + 1 >= n) {
            return 0;
        }
        if (text[a + 1] != openBrace) {
            const qsizetype q = partner[static_cast<std::size_t>(a)];
            return q < 0 ? 0 : q + 1;
        }
        if (opensLevel(text, a + 1)) {
            const qsizetype q = partner[static_cast<std::size_t>(a) + 1];
            return q < 0 ? 0 : closeAtLevel[static_cast<std::size_t>(q) + 1];
        }
        return closeAtLevel[static_cast<std::size_t>(a) + 2];
    };
    qsizetype i = 0;
    while (i < n) {
        if (text[i] != openBrace) {
            ++i;
            continue;
        }
        if (i + 1 < n && text[i + 1] == fullStop) {
            i += 2;
            continue;
        }
        const qsizetype end = endOfMarker(i);
        if (end != 0) {
            ranges.append({i, end - i});
        }
        i += (i + 1 < n && text[i + 1] == openBrace) ? 2 : 1;
    }
    return ranges;
}

MarkerRange rangeOfMarkerAtSelection(const QList<MarkerRange>& ranges, qsizetype location,
                                     qsizetype length) {
    MarkerRange best;
    bool found = false;
    for (const MarkerRange& range : ranges) {
        if (range.location > location) {
            break;  // in order of their start: no later one can hold the selection
        }
        const bool inside = length == 0
                                ? (range.location < location && location < range.end())
                                : (range.location <= location && location + length <= range.end());
        if (inside && (!found || range.length < best.length)) {
            best = range;
            found = true;
        }
    }
    return found ? best : MarkerRange{};
}

void removeCursorPositionMarkers(QString& text, qsizetype* tracked) {
    qsizetype from = 0;
    while (true) {
        const qsizetype at = text.indexOf(cursorMarker, from);
        if (at < 0) {
            return;
        }
        text.remove(at, cursorMarker.size());
        if (tracked && *tracked >= at + cursorMarker.size()) {
            *tracked -= cursorMarker.size();
        }
        // Joining the text around the removed marker can make a new one
        // that starts at most two characters earlier.
        from = std::max<qsizetype>(0, at - (cursorMarker.size() - 1));
    }
}

MarkerReplacement replaceMarkerAtRange(const QString& text, MarkerRange range,
                                       const QString& replacement) {
    const qsizetype location = std::clamp<qsizetype>(range.location, 0, text.size());
    const qsizetype length = std::clamp<qsizetype>(range.length, 0, text.size() - location);
    if (replacement != cursorMarker) {
        QString result = text;
        result.replace(location, length, replacement);
        return {result, {location, replacement.size()}};
    }
    // A one-character stand-in for the new marker, so that removing the old
    // ones cannot touch it; its place is followed through the removals.
    QString result = text;
    result.replace(location, length, QString(QChar(0x29E9)));
    qsizetype place = location;
    removeCursorPositionMarkers(result, &place);
    result.replace(place, 1, cursorMarker);
    return {result, {place, cursorMarker.size()}};
}

MarkerInsertion markerInsertion(const QString& marker) {
    const qsizetype open = marker.indexOf(QLatin1Char('['));
    const qsizetype close = marker.indexOf(QLatin1Char(']'));
    if (open < 0 || close < 0) {
        return {marker, {}};
    }
    QString text = marker;
    text.remove(std::max(open, close), 1);
    text.remove(std::min(open, close), 1);
    if (open < close) {
        return {text, {open, close - open - 1}};
    }
    return {text, {}};
}

QString expansionPlainText(const QTextDocument& document) {
    QString text;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        if (block != document.begin()) {
            text.append(QLatin1Char('\n'));
        }
        text.append(block.text());
    }
    return text;
}

}  // namespace editor::editing
