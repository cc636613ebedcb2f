#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QTextEdit>
#include <QUuid>

#include "foundation/LWAppSettings.h"
#include "foundation/LWDefaults.h"
#include "foundation/QMOptions.h"
#include "foundation/QMUtilities.h"

namespace {

std::unique_ptr<LWDefaults> makeStore(const QTemporaryDir& folder) {
    LWDefaults::Options options;
    options.directory = folder.path();
    options.bundleReader = []() -> std::optional<QVariantMap> { return QVariantMap(); };
    auto store = std::make_unique<LWDefaults>(options);
    store->loadInitialValues();
    return store;
}

QString u(const char16_t* text) {
    return QString::fromUtf16(text);
}

TEST(QMUtilities, QuotedText) {
    const struct {
        QString text;
        std::optional<QString> expected;
    } cases[] = {
        {u(u"\u201Cabc\u201D"), "abc"},
        {"\"abc\"", "abc"},
        {u(u"\u201Eabc\u201C"), "abc"},
        {u(u"\u00AB\u00A0abc\u00A0\u00BB"), "abc"},
        {u(u"\u00BBabc\u00AB"), "abc"},
        {u(u"\"abc\u00BB"), "abc"},                // mixed pairs are fine
        {u(u"\u00AB\u00A0\u00BB"), std::nullopt},  // only the no-break space inside
        {"\"\"", std::nullopt},
        {"\"", std::nullopt},
        {"abc\"", std::nullopt},
        {"\"abc", std::nullopt},
        {u(u"\"\u00A0abc\u00A0\""), u(u"\u00A0abc\u00A0")},  // no-break spaces stay in "…"
    };
    for (const auto& c : cases) {
        EXPECT_EQ(QMUtilities::stringInsideQuotes(c.text).value_or("(none)"),
                  c.expected.value_or("(none)"))
            << c.text.toStdString();
    }
}

TEST(QMUtilities, VisibleSpaces) {
    EXPECT_EQ(QMUtilities::stringWithVisibleSpaces("a b  c"), u(u"a\u02FDb\u02FD\u02FDc"));
    EXPECT_EQ(QMUtilities::stringWithoutVisibleSpaces(u(u"a\u02FDb")), "a b");
    EXPECT_EQ(QMUtilities::visibleSpace(), u(u"\u02FD"));
    EXPECT_EQ(QMUtilities::stringWithVisibleSpaces("ab"), "ab");
}

TEST(QMUtilities, UTCOffsetsInEveryForm) {
    const struct {
        int seconds;
        const char* text;
        const char* hoursAndMinutes;
        double hours;
    } cases[] = {
        {0, "+0h", "+00:00", 0.0},
        {5 * 3600 + 1800, "+5h30m", "+05:30", 5.5},
        {-3 * 3600, "-3h", "-03:00", -3.0},
        {-(9 * 3600 + 1800), "-9h30m", "-09:30", -9.5},
        {5 * 3600 + 45 * 60, "+5h45m", "+05:45", 5.75},
        {14 * 3600, "+14h", "+14:00", 14.0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(QMUtilities::utcOffsetAsString(c.seconds), c.text) << c.seconds;
        EXPECT_EQ(QMUtilities::utcOffsetAsHoursAndMinutes(c.seconds), c.hoursAndMinutes);
        EXPECT_DOUBLE_EQ(QMUtilities::utcOffsetAsFloat(c.seconds), c.hours);
    }
    // Through a date and its zone.
    const QDateTime inKolkata(QDate(2026, 1, 15), QTime(12, 0), QTimeZone("Asia/Kolkata"));
    EXPECT_EQ(QMUtilities::timeZoneUTCOffsetForDateAsString(inKolkata), "+5h30m");
    const QDateTime inMarquesas(QDate(2026, 1, 15), QTime(12, 0), QTimeZone("Pacific/Marquesas"));
    EXPECT_EQ(QMUtilities::timeZoneUTCOffsetForDateAsHoursAndMinutes(inMarquesas), "-09:30");
    EXPECT_DOUBLE_EQ(QMUtilities::timeZoneUTCOffsetForDateAsFloat(inMarquesas), -9.5);
    const QDateTime utc(QDate(2026, 1, 15), QTime(12, 0), Qt::UTC);
    EXPECT_EQ(QMUtilities::timeZoneUTCOffsetForDateAsString(utc), "+0h");
}

TEST(QMUtilities, ZoneAbbreviationsComeFromTheZoneFiles) {
    const struct {
        const char* zone;
        QDate date;
        const char* expected;
    } cases[] = {
        {"Europe/Berlin", QDate(2026, 1, 15), "CET"},
        {"Europe/Berlin", QDate(2026, 7, 15), "CEST"},
        {"America/New_York", QDate(2026, 7, 15), "EDT"},
        {"Asia/Kolkata", QDate(2026, 7, 15), "IST"},
        {"UTC", QDate(2026, 7, 15), "UTC"},
    };
    for (const auto& c : cases) {
        const QTimeZone zone(c.zone);
        ASSERT_TRUE(zone.isValid()) << c.zone;
        EXPECT_EQ(QMUtilities::timeZoneAbbreviation(zone, QDateTime(c.date, QTime(12, 0), zone)),
                  c.expected)
            << c.zone;
    }
    // A name a rule might supply is only ever a zone identifier: text that a
    // shell would act on names no zone.
    EXPECT_TRUE(QMUtilities::timeZoneAbbreviation(QTimeZone("UTC; touch /tmp/x"),
                                                  QDateTime::currentDateTimeUtc())
                    .isEmpty());
}

TEST(QMUtilities, ZoneNamesAreCachedForFifteenMinutesPerZone) {
    const QTimeZone berlin("Europe/Berlin");
    const QTimeZone tokyo("Asia/Tokyo");
    const QDateTime start(QDate(2031, 3, 3), QTime(10, 0), berlin);
    const auto before = QMUtilities::timeZoneLookupCount();
    EXPECT_EQ(QMUtilities::timeZoneNameForDate(start), "CET");
    EXPECT_EQ(QMUtilities::timeZoneNameForDate(start.addSecs(600)), "CET");
    EXPECT_EQ(QMUtilities::timeZoneLookupCount() - before, 1u);
    EXPECT_EQ(QMUtilities::timeZoneNameForDate(start.toTimeZone(tokyo)), "JST");
    EXPECT_EQ(QMUtilities::timeZoneLookupCount() - before, 2u);
    EXPECT_EQ(QMUtilities::timeZoneNameForDate(start.toTimeZone(tokyo).addSecs(-1000)), "JST");
    EXPECT_EQ(QMUtilities::timeZoneLookupCount() - before, 3u);
}

TEST(QMUtilities, SecureInputCategories) {
    const struct {
        const char* windowClass;
        const char* name;
        bool running;
        int category;
        const char* displayName;
    } cases[] = {
        {"firefox", "firefox-esr", true, 1, "firefox-esr"},
        {"Google-chrome", "chrome", true, 1, "chrome"},
        {"XTerm", "xterm", true, 3, "xterm"},
        {"KeePassXC", "keepassxc", true, 4, "keepassxc"},
        {"Gcr-prompter", "gcr-prompter", true, 5, "gcr-prompter"},
        {"xscreensaver", "xscreensaver", true, 2, "xscreensaver"},
        {"Gedit", "gedit", true, 0, "gedit"},
        {"firefox", "firefox", false, 6, "firefox"},
        {"", "AutoFill (Firefox)", true, 1, "Firefox"},
        {"", "AutoFill ()", true, 1, "AutoFill ()"},
    };
    for (const auto& c : cases) {
        QString display = "unchanged";
        EXPECT_EQ(QMUtilities::secureInputCategoryFor(c.windowClass, c.name, c.running, &display),
                  c.category)
            << c.windowClass << " " << c.name;
        EXPECT_EQ(display, c.displayName);
    }
    QString display = "x";
    EXPECT_EQ(QMUtilities::secureInputCategoryForProcess(nullptr, &display), 0);
    EXPECT_TRUE(display.isEmpty());

    const struct {
        int category;
        const char* tag;
    } tags[] = {{0, "generic"},  {1, "browser"},   {2, "loginwindow"},
                {3, "terminal"}, {4, "pwmanager"}, {5, "systemauth"},
                {6, "exited"},   {7, "generic"},   {-1, "generic"}};
    for (const auto& t : tags) {
        EXPECT_EQ(QMUtilities::secureInputCategoryTag(t.category), t.tag);
    }
    EXPECT_EQ(QMUtilities::secureInputTerminalMenuKeyForClass("XTerm").value_or(""),
              "secinput.body.terminal.menu.main");
    EXPECT_FALSE(QMUtilities::secureInputTerminalMenuKeyForClass("konsole"));
}

TEST(QMUtilities, InputSourceListEntries) {
    const struct {
        const char* name;
        const char* entry;
        bool matches;
    } cases[] = {
        {"Chinese (Pinyin)", "*Pinyin*", true},
        {"Pinyin", "*Pinyin*", true},
        {"Chinese (Pinyin)", "Chinese*", true},
        {"Chinese (Pinyin)", "*(Pinyin)", true},
        {"Chinese (Pinyin)", "*Chinese", false},
        {"Chinese (Pinyin)", "Pinyin*", false},
        {"Anthy", "Anthy", true},
        {"Anthy", "anthy", false},
        {"Anthy", "*", true},
        {"", "*", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(QMUtilities::sourceNameMatchesEntry(c.name, c.entry), c.matches)
            << c.name << " / " << c.entry;
    }
}

TEST(QMUtilities, KeyboardInputModeFromThePerApplicationLists) {
    QTemporaryDir dir;
    const QString resource = dir.filePath("AppSettings.plist");
    QFile file(resource);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(
        "{ default = {}; safeInputSources = (\"*Pinyin*\"); unsafeInputSources = "
        "(\"Dvorak*\"); }");
    file.close();
    LWAppSettings::Environment env;
    env.resourcePath = resource;
    env.folder = dir.filePath("Application Settings");
    env.systemVersion = "12";
    env.appVersion = "1.0";
    env.userDefault = [](const QString&) -> std::optional<QVariant> { return std::nullopt; };
    LWAppSettings::setEnvironment(env);

    std::optional<QMUtilities::KeyboardSource> source;
    QMUtilities::setKeyboardSourceHook([&source] { return source; });
    const struct {
        const char* name;
        bool inputMode;
        int expected;
    } cases[] = {
        {"English (US)", false, 0},
        {"Dvorak (US)", false, 2},
        {"Chinese (Pinyin)", true, 1},
        {"Japanese (Anthy)", true, 2},
    };
    for (const auto& c : cases) {
        source = QMUtilities::KeyboardSource{c.name, c.inputMode};
        EXPECT_EQ(QMUtilities::keyboardInputMode(), c.expected) << c.name;
    }
    source.reset();
    EXPECT_EQ(QMUtilities::keyboardInputMode(), 0);
    QMUtilities::setKeyboardSourceHook({});
    LWAppSettings::setEnvironment({});
}

TEST(QMUtilities, InstallationIdIsRandomAndKept) {
    QTemporaryDir one, two;
    auto first = makeStore(one);
    const QString id = QMUtilities::computerUserIDFrom(*first);
    EXPECT_FALSE(QUuid::fromString(id).isNull());
    EXPECT_EQ(QMUtilities::computerUserIDFrom(*first), id);
    // Kept across launches, through the settings file.
    first.reset();
    auto again = makeStore(one);
    EXPECT_EQ(QMUtilities::computerUserIDFrom(*again), id);
    // Another installation of the same user on the same machine differs, so
    // nothing of the user or the machine went into it.
    auto other = makeStore(two);
    EXPECT_NE(QMUtilities::computerUserIDFrom(*other), id);
    const QString login = qEnvironmentVariable("USER");
    if (!login.isEmpty()) {
        EXPECT_FALSE(id.contains(login));
    }
}

TEST(QMUtilities, WordCharacters) {
    const icu::UnicodeSet plain = QMUtilities::wordCharacterSetWith("");
    const icu::UnicodeSet extended = QMUtilities::wordCharacterSetWith("-_");
    EXPECT_TRUE(plain.contains(U'a'));
    EXPECT_TRUE(plain.contains(U'\u00E9'));
    EXPECT_TRUE(plain.contains(U'7'));
    EXPECT_FALSE(plain.contains(U'-'));
    EXPECT_TRUE(extended.contains(U'-'));
    EXPECT_TRUE(extended.contains(U'_'));
    EXPECT_FALSE(extended.contains(U' '));
}

TEST(QMUtilities, SettingsReportListsWhatDiffersFromTheStandard) {
    QTemporaryDir dir;
    auto store = makeStore(dir);
    EXPECT_EQ(QMUtilities::nonStandardSettingsFrom(*store), "");
    store->setStringForKey("on", "tapTunnel");
    store->setBoolForKey(false, "Start at Login");
    store->setBoolForKey(true, "QuickExpansion");  // standard
    store->setStringForKey("-NONE-", "expFont");   // literally the standard text
    store->setIntegerForKey(20, "qssize");         // any value of a "-NONE-" key
    store->setBoolForKey(true, "tabExpandsWholeWord");      // standard
    store->setBoolForKey(false, "returnExpandsWholeWord");  // not the standard
    EXPECT_EQ(QMUtilities::nonStandardSettingsFrom(*store),
              "  Start at Login: 0\n  qssize: 20\n  returnExpandsWholeWord: 0\n  tapTunnel: on\n");
    EXPECT_EQ(QMUtilities::standardSettingValues().size(), 47u);
}

TEST(QMUtilities, TextViewsWithoutUndo) {
    QTextEdit view;
    view.setPlainText("before");
    QTextCursor cursor(view.document());
    cursor.movePosition(QTextCursor::End);
    QTextImageFormat image;
    image.setName("picture.png");
    cursor.insertImage(image);
    cursor.insertText(QString(QChar(0xFFFC)) + "x");  // a plain character that only looks alike
    QMUtilities::removeAttachments(&view);
    EXPECT_EQ(view.toPlainText(), QString("before") + QChar(0xFFFC) + "x");

    view.setPlainText("some text");
    QMUtilities::clearTextView(&view);
    EXPECT_TRUE(view.toPlainText().isEmpty());
    EXPECT_FALSE(view.document()->isUndoAvailable());
    EXPECT_TRUE(view.document()->isUndoRedoEnabled());

    // Undo recording comes back on after an exception as well.
    QTextDocument document;
    EXPECT_THROW(QMUtilities::performWithoutUndoRegistration(
                     &document, [] { throw std::runtime_error("inside"); }),
                 std::runtime_error);
    EXPECT_TRUE(document.isUndoRedoEnabled());
    bool ran = false;
    QMUtilities::performWithoutUndoRegistration(nullptr, [&ran] { ran = true; });
    EXPECT_TRUE(ran);
}

}  // namespace
