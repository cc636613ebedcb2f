#include "windows/editor/editing/MarkerRanges.h"

#include <QTextBlock>
#include <QTextDocument>

#include <cstdint>
#include <vector>

namespace editor::editing {

namespace {

constexpr char16_t openBrace = u'{';
constexpr char16_t closeBrace = u'}';
constexpr char16_t fullStop = u'.';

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

// Every marker's end from tables over the braces only (the other characters
// never change a level). A single-brace marker is ordinary bracket matching
// over the braces that count, so its end is the partner of its brace (one
// stack pass). A double-brace marker ends at the first "}}" on its own level
// after its inner brace's partner: closeAtLevel answers that for every
// brace, filled from the back.
QList<MarkerRange> markerRanges(QStringView text) {
    const qsizetype n = text.size();
    QList<MarkerRange> ranges;
    if (n < 2) {
        return ranges;
    }
    const char16_t* chars = text.utf16();
    // Positions of every "{" and "}", collected without a branch per
    // character: each position is written, and kept only for a brace. The
    // buffer is reused from call to call (main thread only).
    static thread_local std::vector<std::int32_t> bracePositions;
    if (bracePositions.size() < static_cast<std::size_t>(n) + 1) {
        bracePositions.resize(static_cast<std::size_t>(n) + 1);
    }
    std::int32_t* braces = bracePositions.data();
    std::size_t found = 0;
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = chars[i];
        braces[found] = static_cast<std::int32_t>(i);
        found += static_cast<std::size_t>((c == openBrace) | (c == closeBrace));
    }
    const std::size_t count = found;
    // partner[k]: the entry of the brace that closes the level brace k opens.
    static thread_local std::vector<std::int32_t> partnerBuffer;
    partnerBuffer.assign(count, -1);
    std::int32_t* partner = partnerBuffer.data();
    static thread_local std::vector<std::int32_t> open;
    open.clear();
    bool anyDouble = false;
    for (std::size_t k = 0; k < count; ++k) {
        const qsizetype i = braces[k];
        if (chars[i] == openBrace) {
            if (i + 1 < n && chars[i + 1] != fullStop) {
                open.push_back(static_cast<std::int32_t>(k));
                anyDouble = anyDouble || chars[i + 1] == openBrace;
            }
        } else if ((i == 0 || chars[i - 1] != fullStop) && !open.empty()) {
            partner[static_cast<std::size_t>(open.back())] = static_cast<std::int32_t>(k);
            open.pop_back();
        }
    }
    // closeAtLevel[k]: scanning from brace k at the marker's own level, the
    // index after the "}}" that ends it, or 0 (closeAtLevel[count]: 0).
    static thread_local std::vector<qsizetype> closeAtLevel;
    if (anyDouble) {
        closeAtLevel.assign(count + 1, 0);
        for (std::size_t k = count; k-- > 0;) {
            const qsizetype p = braces[k];
            qsizetype result = 0;
            if (chars[p] == openBrace && p + 1 < n && chars[p + 1] != fullStop) {
                const std::int32_t q = partner[k];
                result = q < 0 ? 0 : closeAtLevel[static_cast<std::size_t>(q) + 1];
            } else if (chars[p] == closeBrace && p > 0 && chars[p - 1] == closeBrace) {
                result = p + 1;
            } else {
                result = closeAtLevel[k + 1];
            }
            closeAtLevel[k] = result;
        }
    }
    ranges.reserve(static_cast<qsizetype>(count / 2) + 1);
    qsizetype skipUntil = 0;  // the second brace of "{{" is not examined again
    for (std::size_t k = 0; k < count; ++k) {
        const qsizetype a = braces[k];
        if (chars[a] != openBrace || a < skipUntil) {
            continue;
        }
        if (a + 1 >= n) {
            break;
        }
        const char16_t next = chars[a + 1];
        if (next == fullStop) {
            continue;
        }
        qsizetype end = 0;
        if (next != openBrace) {
            const std::int32_t q = partner[k];
            end = q < 0 ? 0 : braces[static_cast<std::size_t>(q)] + 1;
        } else {
            skipUntil = a + 2;
            // Brace k + 1 is the inner "{"; the braces after it start at a + 2.
            if (a + 2 < n && chars[a + 2] != fullStop) {
                const std::int32_t q = partner[k + 1];
                end = q < 0 ? 0 : closeAtLevel[static_cast<std::size_t>(q) + 1];
            } else {
                end = closeAtLevel[k + 2];
            }
        }
        if (end != 0) {
            ranges.append({a, end - a});
        }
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
