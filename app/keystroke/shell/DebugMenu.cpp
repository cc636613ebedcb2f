#include "keystroke/shell/DebugMenu.h"

#include <QDesktopServices>
#include <QElapsedTimer>
#include <QMenu>
#include <QRandomGenerator>
#include <QUrl>

#include "foundation/Logger.h"
#include "foundation/QMPaths.h"
#include "model/Abbreviation.h"
#include "model/setlist/SetStorage.h"

namespace keystroke::shell::debugmenu {

QList<char32_t> unicodeSetCodePoints() {
    QList<char32_t> codes;
    codes.reserve(0xFFFF - 0x20 + 1 - 0x800);
    for (char32_t code = 0x20; code <= 0xFFFF; ++code) {
        if (code < 0xD800 || code > 0xDFFF) {
            codes << code;
        }
    }
    return codes;
}

AbbreviationSetPtr makeUnicodeSet() {
    auto set = std::make_shared<AbbreviationSet>();
    set->setVisibleName(QStringLiteral("Unicode"));
    QList<AbbreviationPtr> rules;
    for (const char32_t code : unicodeSetCodePoints()) {
        rules << Abbreviation::abbreviationWithExpansion(
            QStringLiteral("%1").arg(uint(code), 4, 16, QLatin1Char('0')).toUpper(),
            QString(QChar(char16_t(code))));
    }
    set->addAbbreviationsFromArray(rules);
    set->setPrefixString(QStringLiteral(".u"));
    return set;
}

AbbreviationSetPtr makeRandomSet() {
    auto set = std::make_shared<AbbreviationSet>();
    set->setVisibleName(QStringLiteral("Random Set"));
    QList<AbbreviationPtr> rules;
    for (int i = 0; i < 1000; ++i) {
        const QString abbreviation =
            QStringLiteral("a%1").arg(QRandomGenerator::global()->bounded(10000));
        rules << Abbreviation::abbreviationWithExpansion(
            abbreviation, QStringLiteral("Random Expansion for %1").arg(abbreviation));
    }
    set->addAbbreviationsFromArray(rules);
    return set;
}

std::unique_ptr<QMenu> makeDebugMenu(Commands commands) {
    auto menu = std::make_unique<QMenu>(QStringLiteral("Debug"));
    auto added = [commands] {
        if (commands.setAdded) {
            commands.setAdded();
        }
    };
    menu->addAction(QStringLiteral("Import 1.x"), [commands, added] {
        if (commands.storage == nullptr) return;
        if (const AbbreviationSetPtr set = commands.storage->addV1Set()) {
            set->setVisibleName(QStringLiteral("Quillmate 1"));
            added();
        }
    });
    menu->addAction(QStringLiteral("Add Random Set"), [commands, added] {
        if (commands.storage == nullptr) return;
        commands.storage->addSet(makeRandomSet());
        added();
    });
    menu->addAction(QStringLiteral("Add Unicode Set"), [commands, added] {
        if (commands.storage == nullptr) return;
        QElapsedTimer timer;
        timer.start();
        commands.storage->addSet(makeUnicodeSet());
        added();
        Logger::logWithLevel(Logger::Info, "add Unicode: %1.3f sec", timer.elapsed() / 1000.0);
    });
    menu->addAction(QStringLiteral("Add Default Set"), [commands, added] {
        if (commands.storage != nullptr && commands.storage->addDefaultSet()) {
            added();
        }
    });
    menu->addSeparator();
    menu->addAction(QStringLiteral("Show Tutorial"), [commands] {
        if (commands.showTutorial) {
            commands.showTutorial();
        } else {
            Logger::logWithLevel(Logger::Info, "the tutorial: not available yet");
        }
    });
    menu->addSeparator();
    menu->addAction(QStringLiteral("Update All Conflicts"), [commands] {
        if (commands.storage == nullptr) return;
        QElapsedTimer timer;
        timer.start();
        const bool fixed = commands.storage->resolveExistingConflicts();
        commands.storage->invalidateAllSetOverlaps();
        Logger::logWithLevel(Logger::Info, "checked all fixes in %1.3f sec", timer.elapsed() / 1000.0);
        if (fixed && commands.beep) {
            commands.beep();
        }
    });
    menu->addAction(QStringLiteral("Log Prefixes"), [commands] {
        AbbreviationSet* set = commands.selectedSet ? commands.selectedSet() : nullptr;
        if (set != nullptr) {
            // Prefixes are parts of abbreviations: only their number is logged.
            Logger::logWithLevel(Logger::Info, "prefixes of set %@: %d entries", set->uniqueID(),
                                 int(set->count()));
        }
    });
    menu->addAction(QStringLiteral("Open App Support Folder"), [] {
        QDesktopServices::openUrl(QUrl::fromLocalFile(QMPaths::dataDirectory()));
    });
    return menu;
}

}  // namespace keystroke::shell::debugmenu
