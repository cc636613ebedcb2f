#include "keystroke/KeyHistoryClasses.h"

#include <QList>

namespace keystroke {

QChar keyHistoryClassOf(char32_t character) {
    if (character < 0x20 || character == 0x7F)
        return QLatin1Char('^');
    if (character > 0x10FFFF || (character >= 0xD800 && character <= 0xDFFF)) {
        return QLatin1Char('?');
    }
    if (QChar::isLetter(character))
        return QLatin1Char('a');
    if (QChar::isDigit(character) || QChar::isNumber(character))
        return QLatin1Char('9');
    if (QChar::isSpace(character))
        return QLatin1Char('_');
    if (QChar::isPunct(character) || QChar::isSymbol(character))
        return QLatin1Char('.');
    return QLatin1Char('?');
}

QString keyHistoryClassesOf(const QString& text) {
    QString classes;
    for (const char32_t character : text.toUcs4())
        classes += keyHistoryClassOf(character);
    return classes;
}

}  // namespace keystroke
