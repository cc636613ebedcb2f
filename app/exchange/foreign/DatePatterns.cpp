#include "exchange/foreign/DatePatterns.h"

#include "assistants/MarkerSyntax.h"

namespace exchange::foreign {

QString translateDatePattern(const QString& pattern, const DatePatternTable& table) {
    QString out;
    out.reserve(pattern.size() * 3);
    qsizetype i = 0;
    while (i < pattern.size()) {
        bool matched = false;
        for (const auto& [group, marker] : table) {
            if (QStringView(pattern).mid(i).startsWith(group)) {
                out += marker;
                i += group.size();
                matched = true;
                break;
            }
        }
        if (!matched) {
            out += MarkerSyntax::escapedBraces(QString(pattern.at(i)));
            ++i;
        }
    }
    return out;
}

}  // namespace exchange::foreign
