// Identity, characters, quotations, text views and the support switches of
// QMUtilities; time zones, input sources and secure input have files of their
// own.
#include "foundation/QMUtilities.h"

#include <QMutex>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QUuid>

#include "foundation/LWDefaults.h"
#include "foundation/Logger.h"

namespace {

constexpr char16_t noBreakSpace = 0x00A0;
constexpr char16_t objectReplacementCharacter = 0xFFFC;

bool isQuotationCharacter(QChar c) {
    switch (c.unicode()) {
        case 0x0022:  // "
        case 0x00AB:  // «
        case 0x00BB:  // »
        case 0x201C:  // “
        case 0x201D:  // ”
        case 0x201E:  // „
            return true;
        default:
            return false;
    }
}

bool isGuillemet(QChar c) {
    return c.unicode() == 0x00AB || c.unicode() == 0x00BB;
}

}  // namespace

const QString QMUtilities::installationIDKey = QStringLiteral("installationID");

QString QMUtilities::computerUserIDFrom(LWDefaults& defaults) {
    QString id = defaults.stringForKey(installationIDKey).trimmed();
    if (QUuid::fromString(id).isNull()) {
        // A fresh random identifier: nothing in it tells who or which
        // machine made it, and it stays the same for this installation.
        id = QUuid::createUuid().toString(QUuid::WithoutBraces);
        defaults.setStringForKey(id, installationIDKey);
        defaults.synchronize();
    }
    Logger::logWithLevel(Logger::Trace, "installation-specific ID: %@", id);
    return id;
}

QString QMUtilities::computerUserID() {
    static QMutex mutex;
    static QString id;
    QMutexLocker lock(&mutex);
    if (id.isEmpty()) {
        id = computerUserIDFrom(LWDefaults::userDefaults());
    }
    return id;
}

icu::UnicodeSet QMUtilities::wordCharacterSetWith(const QString& extraCharacters) {
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeSet set(icu::UnicodeString(u"[[:L:][:M:][:N:]]"), status);
    if (U_FAILURE(status)) {
        set.clear();
    }
    if (!extraCharacters.isEmpty()) {
        set.addAll(icu::UnicodeString(reinterpret_cast<const UChar*>(extraCharacters.utf16()),
                                      static_cast<int32_t>(extraCharacters.size())));
    }
    set.freeze();
    return set;
}

const icu::UnicodeSet& QMUtilities::wordCharacterSet() {
    // Later changes of the setting take effect at the next launch.
    static const icu::UnicodeSet set = wordCharacterSetWith(
        LWDefaults::userDefaults().stringForKey(QStringLiteral("wordCharacters")));
    return set;
}

QString QMUtilities::visibleSpace() {
    return QString(QChar(visibleSpaceCharacter));
}

QString QMUtilities::stringWithVisibleSpaces(const QString& text) {
    if (!text.contains(u' ')) {
        return text;
    }
    QString out = text;
    out.replace(u' ', QChar(visibleSpaceCharacter));
    return out;
}

QString QMUtilities::stringWithoutVisibleSpaces(const QString& text) {
    if (!text.contains(QChar(visibleSpaceCharacter))) {
        return text;
    }
    QString out = text;
    out.replace(QChar(visibleSpaceCharacter), u' ');
    return out;
}

std::optional<QString> QMUtilities::stringInsideQuotes(const QString& text) {
    if (text.size() < 3) {
        return std::nullopt;
    }
    const QChar open = text.front();
    const QChar close = text.back();
    if (!isQuotationCharacter(open) || !isQuotationCharacter(close)) {
        return std::nullopt;
    }
    QString content = text.mid(1, text.size() - 2);
    if (isGuillemet(open) && content.startsWith(QChar(noBreakSpace))) {
        content.remove(0, 1);
    }
    if (isGuillemet(close) && content.endsWith(QChar(noBreakSpace))) {
        content.chop(1);
    }
    if (content.isEmpty()) {
        return std::nullopt;
    }
    return content;
}

void QMUtilities::removeAttachments(QTextEdit* view) {
    if (view == nullptr) {
        return;
    }
    QTextDocument* document = view->document();
    QTextCursor cursor(document);
    cursor.beginEditBlock();
    int position = 0;
    while (position < document->characterCount()) {
        if (document->characterAt(position) != QChar(objectReplacementCharacter)) {
            ++position;
            continue;
        }
        cursor.setPosition(position);
        cursor.setPosition(position + 1, QTextCursor::KeepAnchor);
        // Only embedded objects (pictures and the like) go; a character that
        // merely looks like one stays, and so does anything in a view the user
        // may not edit.
        const QTextCharFormat format = cursor.charFormat();
        const bool isObject =
            format.objectType() != QTextFormat::NoObject || format.isImageFormat();
        if (isObject && !view->isReadOnly()) {
            cursor.removeSelectedText();
        } else {
            ++position;
        }
    }
    cursor.endEditBlock();
}

void QMUtilities::performWithoutUndoRegistration(QTextDocument* document,
                                                 const std::function<void()>& operation) {
    if (!operation) {
        return;
    }
    if (document == nullptr) {
        operation();
        return;
    }
    // The document records nothing while undo is off (and drops its history
    // when it is switched off); switching it on again happens on every path,
    // an exception included.
    struct Restore {
        QTextDocument* document;
        bool wasEnabled;
        ~Restore() {
            if (wasEnabled && !document->isUndoRedoEnabled()) {
                document->setUndoRedoEnabled(true);
            }
        }
    } restore{document, document->isUndoRedoEnabled()};
    document->setUndoRedoEnabled(false);
    operation();
}

void QMUtilities::clearTextView(QTextEdit* view) {
    if (view == nullptr) {
        return;
    }
    performWithoutUndoRegistration(view->document(), [view] {
        view->setAcceptRichText(true);
        view->clear();
        // Typing starts again with the plain default format.
        view->setCurrentCharFormat(QTextCharFormat());
        removeAttachments(view);
    });
}

const std::map<QString, QString>& QMUtilities::standardSettingValues() {
    static const std::map<QString, QString> table = {
        {"tapTunnel", "off"},
        {"reopenAfterForm", "-NONE-"},
        {"keyStringDelay1", "-NONE-"},
        {"keyStringDelay2", "-NONE-"},
        {"keyStringDelay3", "-NONE-"},
        {"keyStringDelayEnd", "-NONE-"},
        {"bsPreDelay", "-NONE-"},
        {"bsPostDelay", "-NONE-"},
        {"bsInterDelay", "-NONE-"},
        {"bsPreMinDelay", "-NONE-"},
        {"bsPostMinDelay", "-NONE-"},
        {"bsInterMinDelay", "-NONE-"},
        {"fuzzyAbbreviationSearch", "0"},
        {"fuzzyExpansionSearch", "0"},
        {"fuzzyAbbrWeight", "1.0"},
        {"fuzzyExpWeight", "1.0"},
        {"qssize", "-NONE-"},
        {"backspace", "0"},
        {"allowAllSources", "0"},
        {"ignoreCapsLock", "-NONE-"},
        {"expandInLaunchBar", "0"},
        {"shellScriptTimeout", "-NONE-"},
        {"alwaysPositionForm", "-NONE-"},
        {"allowRemovableStorage", "0"},
        {"openEntersFind", "0"},
        {"expFontSize", "-NONE-"},
        {"expFont", "-NONE-"},
        {"duplicateKeyEvents", "0"},
        {"debugkeys", "0"},
        {"inputFormDelay", "-NONE-"},
        {"Start at Login", "1"},
        {"QuickExpansion", "1"},
        {"soundTest", "-NONE-"},
        {"clipRestoreSound", "-NONE-"},
        // Support reads the report against these standards, which are not
        // always the program's defaults: Return, Enter and Tab end
        // abbreviations only once turned on, yet a stored "off" is reported.
        {"enterExpandsWholeWord", "1"},
        {"returnExpandsWholeWord", "1"},
        {"tabExpandsWholeWord", "1"},
        {"lastMonKey", "-NONE-"},
        {"shiftMagic", "-NONE-"},
        {"commandMagic", "-NONE-"},
        {"controlMagic", "-NONE-"},
        {"optionMagic", "-NONE-"},
        {"useLastKeyboard", "-NONE-"},
        {"pauseSound", "-NONE-"},
        {"muteDND", "-NONE-"},
        {"cppmode", "-NONE-"},
        {"disableFocusedProcess", "0"},
    };
    return table;
}

QString QMUtilities::nonStandardSettingsFrom(LWDefaults& defaults) {
    QString report;
    report.reserve(1000);
    for (const auto& [key, standard] : standardSettingValues()) {
        const QVariant value = defaults.objectForKey(key);
        if (!value.isValid() || LWDefaults::isAbsentMarker(value)) {
            continue;
        }
        const QString description = LWFormat::format("%@", value);
        if (description != standard) {
            report += LWFormat::format("  %@: %@\n", key, description);
        }
    }
    return report;
}

QString QMUtilities::nonStandardSettings() {
    return nonStandardSettingsFrom(LWDefaults::userDefaults());
}

bool QMUtilities::logExceptionTrace() {
    return LWDefaults::userDefaults().boolForKey(QStringLiteral("excTrace"));
}
