// The shell's smaller parts: session facts from the environment, settings
// changed from outside, the crash relaunch guard, the usage statistics and
// the key filter of the application object.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QFile>
#include <QTemporaryDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeyEvent>

#include "foundation/LWDefaults.h"
#include "foundation/LWDefaultsFile.h"
#include "foundation/sound/SoundExtensions.h"
#include "keystroke/shell/ControlCommandLine.h"
#include "keystroke/shell/CrashSaver.h"
#include "keystroke/shell/QMApplication.h"
#include "keystroke/shell/RelaunchDates.h"
#include "keystroke/shell/SettingsFileNotice.h"
#include "keystroke/shell/ShellPreferences.h"
#include "keystroke/shell/TrayPresenter.h"
#include "platform/x11/X11SessionFacts.h"

using keystroke::shell::QMApplication;
using platform::x11::X11SessionFacts;

TEST(SessionFacts, WaylandFromTheSessionEnvironment) {
    EXPECT_TRUE(X11SessionFacts::isWaylandSession({{"XDG_SESSION_TYPE", "wayland"}}));
    EXPECT_TRUE(X11SessionFacts::isWaylandSession(
        {{"XDG_SESSION_TYPE", "x11"}, {"WAYLAND_DISPLAY", "wayland-0"}}));
    EXPECT_FALSE(X11SessionFacts::isWaylandSession({{"XDG_SESSION_TYPE", "x11"}}));
    EXPECT_FALSE(X11SessionFacts::isWaylandSession({}));
}

TEST(SessionFacts, InputMethodEngineNeedsBothTheEnvironmentAndTheRunningService) {
    const auto running = [](const QStringList& names) {
        return [names](const QString& name) { return names.contains(name); };
    };
    struct Case {
        QMap<QString, QString> environment;
        QStringList services;
        const char* engine;
    } cases[] = {
        {{{"GTK_IM_MODULE", "ibus"}}, {"org.freedesktop.IBus"}, "IBus"},
        {{{"XMODIFIERS", "@im=fcitx"}}, {"org.fcitx.Fcitx5"}, "Fcitx"},
        {{{"QT_IM_MODULE", "fcitx5"}}, {"org.fcitx.Fcitx5"}, "Fcitx"},
        // Named but not running, running but not named, and neither.
        {{{"GTK_IM_MODULE", "ibus"}}, {}, ""},
        {{{"GTK_IM_MODULE", "xim"}}, {"org.freedesktop.IBus"}, ""},
        {{}, {}, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(X11SessionFacts::inputMethodEngine(c.environment, running(c.services)),
                  QString::fromLatin1(c.engine));
    }
}

TEST(ShellPreferences, OnlyKnownKeysWithFittingValuesAreStored) {
    using keystroke::shell::ShellPreferences::apply;
    using keystroke::shell::ShellPreferences::checkedValue;
    EXPECT_EQ(checkedValue(QVariant(false), "yes"), QVariant(true));
    EXPECT_EQ(checkedValue(QVariant(false), "0"), QVariant(false));
    EXPECT_FALSE(checkedValue(QVariant(false), "maybe"));
    EXPECT_EQ(checkedValue(QVariant(3), " 42 "), QVariant(42));
    EXPECT_FALSE(checkedValue(QVariant(3), "4x"));
    EXPECT_FALSE(checkedValue(QVariant(0.5), "inf"));
    EXPECT_FALSE(checkedValue(QVariant(QVariantList{}), "a"));
    EXPECT_FALSE(checkedValue(QVariant(QString()), QString(5000, u'x')));

    LWDefaults& defaults = LWDefaults::userDefaults();
    const QVariantMap known = {{"shellTestFlag", false}, {"shellTestCount", 1}};
    defaults.setObjectForKey(QVariant(7), "shellTestCount");
    const auto outcome = apply(defaults, known,
                               {{"shellTestFlag", "true"},
                                {"shellTestCount", ""},
                                {"notASetting", "1"},
                                {"shellTestFlag2", "x"}});
    EXPECT_EQ(outcome.changed, (QStringList{"shellTestCount", "shellTestFlag"}));
    EXPECT_EQ(outcome.refused.size(), 2);
    EXPECT_TRUE(defaults.boolForKey("shellTestFlag"));
    EXPECT_NE(defaults.objectForKey("shellTestCount").toInt(), 7);
    EXPECT_FALSE(defaults.objectForKey("notASetting").toBool());
    // A refused value is never named in the reasons.
    defaults.setObjectForKey(QVariant(), "shellTestFlag");
    const auto bad = apply(defaults, known, {{"shellTestCount", "secret-text"}});
    ASSERT_EQ(bad.refused.size(), 1);
    EXPECT_FALSE(bad.refused.first().contains("secret"));
}

TEST(ShellPreferences, EverySettingOfThePreferencesWindowIsSettableAsTheWindowStoresIt) {
    using namespace keystroke::shell::ShellPreferences;
    LWDefaults& defaults = LWDefaults::userDefaults();
    const QVariantMap known = knownSettings({{"shellScriptTimeout", QString("5")}});
    EXPECT_TRUE(known.contains("shellScriptTimeout"));
    for (const QString& key : windowPreferences().keys()) {
        EXPECT_TRUE(known.contains(key)) << key.toStdString();
    }
    struct Case {
        const char* key;
        const char* text;
        QVariant stored;  // nothing: refused
    } cases[] = {
        {"QuickExpansion", "1", QVariant(qlonglong(1))},
        {"QuickExpansion", "no", QVariant(qlonglong(0))},
        {"Start at Login", "yes", QVariant(qlonglong(1))},
        {"updateInterval", "2", QVariant(QString("2"))},
        {"updateInterval", "4", QVariant()},
        {"updateInterval", "-1", QVariant()},
        {"checkForBetaVersions", "1", QVariant(QString("1"))},
        {"Expansion Sound", "Pop", QVariant()},  // no such sound is installed
        {"Open Window at Start", "maybe", QVariant()},
    };
    for (const Case& c : cases) {
        defaults.setObjectForKey(QVariant(), c.key);
        const Outcome outcome = apply(defaults, known, {{c.key, c.text}});
        EXPECT_EQ(outcome.refused.isEmpty(), c.stored.isValid()) << c.key << " " << c.text;
        const QVariant now = defaults.objectForKey(c.key);
        if (c.stored.isValid()) {
            EXPECT_EQ(now, c.stored) << c.key << " " << c.text;
        }
        defaults.setObjectForKey(QVariant(), c.key);
    }
    // A sound that is installed is taken as the window would store it.
    if (const QString sound = SoundExtensions::feedbackSounds().value(0); !sound.isEmpty()) {
        EXPECT_TRUE(apply(defaults, known, {{"Expansion Sound", sound}}).refused.isEmpty()) << sound.toStdString();
        EXPECT_EQ(defaults.stringForKey("Expansion Sound"), sound);
        defaults.setObjectForKey(QVariant(), "Expansion Sound");
    }
}

TEST(ControlCommandLine, WordsBecomeOneRequest) {
    using keystroke::shell::controlRequestFromArguments;
    struct Case {
        QStringList words;
        const char* request;  // compact JSON; empty: refused
    } cases[] = {
        {{"status"}, R"({"command":"status"})"},
        {{"open", "sheet=preferences"}, R"({"command":"open","sheet":"preferences"})"},
        {{"pref", "QuickExpansion=1", "updateInterval=2"},
         R"({"command":"pref","settings":{"QuickExpansion":"1","updateInterval":"2"}})"},
        {{"expand", "text=a=b"}, R"({"command":"expand","text":"a=b"})"},
        {{R"({"command":"pause"})"}, R"({"command":"pause"})"},
        {{}, ""},
        {{"pref", "QuickExpansion"}, ""},
        {{"{not json"}, ""},
    };
    for (const Case& c : cases) {
        QString error;
        const auto request = controlRequestFromArguments(c.words, &error);
        if (*c.request == 0) {
            EXPECT_FALSE(request) << c.words.join(' ').toStdString();
            EXPECT_FALSE(error.isEmpty());
            continue;
        }
        ASSERT_TRUE(request) << error.toStdString();
        EXPECT_EQ(QJsonDocument(*request).toJson(QJsonDocument::Compact), QByteArray(c.request));
    }
}

TEST(TrayPresenter, ABalloonStaysLongEnoughToReadIt) {
    using keystroke::shell::TrayPresenter;
    const QString firstStart = QStringLiteral(
        "You have no sets yet: Quillmate added its demo set (Demo Set) to your profile. Type "
        "\"sig\" followed by a space in any window to try it.");
    EXPECT_EQ(TrayPresenter::messageMilliseconds(QStringLiteral("Quillmate is already running.")), 15000);
    EXPECT_GE(TrayPresenter::messageMilliseconds(firstStart), 15000);
    EXPECT_EQ(TrayPresenter::messageMilliseconds(QString(1000, u'x')), 30000);
}

TEST(CrashSaver, RelaunchGuardStopsAfterThreeRelaunchesWithinAMinute) {
    const double now = 2'000'000'000.0;
    auto dates = [now](std::initializer_list<double> secondsAgo) {
        QVariantList list;
        for (const double ago : secondsAgo) {
            list << QDateTime::fromMSecsSinceEpoch(qint64((now - ago) * 1000), Qt::UTC)
                        .toString(Qt::ISODateWithMs);
        }
        return QVariant(list);
    };
    using keystroke::shell::CrashSaver::shouldInstallHandlers;
    EXPECT_TRUE(shouldInstallHandlers(QVariant(), now));
    EXPECT_TRUE(shouldInstallHandlers(dates({5, 1}), now));
    EXPECT_FALSE(shouldInstallHandlers(dates({59, 20, 1}), now));
    EXPECT_TRUE(shouldInstallHandlers(dates({61, 20, 1}), now));
    EXPECT_TRUE(shouldInstallHandlers(QVariant(QVariantList{"garbage", "x", "y"}), now));
}

// Relaunches are written in one form, the stored date form in UTC, and the
// list keeps the last ten; what earlier versions wrote (ISO texts and the
// local date's text, often both for one relaunch) is still read, by the
// guard too.
TEST(CrashSaver, RelaunchDatesAreWrittenInOneFormAndReadInEveryFormerOne) {
    namespace dates = keystroke::shell::RelaunchDates;
    const QDateTime moment =
        QDateTime::fromMSecsSinceEpoch(1'709'647'629'000, Qt::UTC);  // 2024-03-05 14:07:09
    EXPECT_EQ(dates::text(moment), "2024-03-05 14:07:09 +0000");
    EXPECT_EQ(dates::text(moment.toOffsetFromUtc(3600)), "2024-03-05 14:07:09 +0000");

    const struct {
        QVariant written;
        std::optional<QDateTime> read;
    } cases[] = {
        {"2024-03-05 14:07:09 +0000", moment},
        {"2024-03-05 15:07:09 +0100", moment},
        {"2024-03-05T14:07:09.000Z", moment},
        {"2024-03-05T14:07:09Z", moment},
        {moment.toLocalTime().toString(Qt::TextDate), moment},
        {moment, moment},
        {"garbage", std::nullopt},
        {"", std::nullopt},
        {42, std::nullopt},
    };
    for (const auto& c : cases) {
        const std::optional<QDateTime> read = dates::read(c.written);
        ASSERT_EQ(read.has_value(), c.read.has_value()) << c.written.toString().toStdString();
        if (c.read) {
            EXPECT_EQ(read->toMSecsSinceEpoch(), c.read->toMSecsSinceEpoch())
                << c.written.toString().toStdString();
        }
    }

    QTemporaryDir profile;
    LWDefaults defaults(LWDefaults::Options{profile.path(), [] { return QVariantMap{}; }, {}});
    for (int i = 0; i < 12; ++i) {
        EXPECT_EQ(dates::record(defaults, moment.addSecs(i)), std::min(i + 1, 10));
    }
    const QVariantList kept = defaults.objectForKey("RelaunchDates").toList();
    ASSERT_EQ(kept.size(), 10);
    EXPECT_EQ(kept.first().toString(), "2024-03-05 14:07:11 +0000");
    EXPECT_EQ(kept.last().toString(), "2024-03-05 14:07:20 +0000");

    // The guard over a list of an earlier version: its third-last entry is
    // the local date's text.
    const double now = double(moment.toMSecsSinceEpoch()) / 1000.0;
    const auto olderList = [&moment](int secondsAgo) {
        const QDateTime then = moment.addSecs(-secondsAgo);
        return QVariant(QVariantList{then.toLocalTime().toString(Qt::TextDate),
                                     then.toString(Qt::ISODateWithMs), dates::text(moment)});
    };
    EXPECT_FALSE(keystroke::shell::CrashSaver::shouldInstallHandlers(olderList(59), now));
    EXPECT_TRUE(keystroke::shell::CrashSaver::shouldInstallHandlers(olderList(61), now));
}

TEST(CrashSaver, HandlersOnlyForTheLinuxCrashSignals) {
    using namespace keystroke::shell::CrashSaver;
    EXPECT_EQ(crashSignals(), (QList<int>{SIGSEGV, SIGILL, SIGABRT, SIGTRAP, SIGBUS}));
    EXPECT_EQ(SIGBUS, 7);
    rescueFromSignal(40);
    EXPECT_FALSE(isInstalled(40));
    rescueFromSignal(SIGTRAP);
    EXPECT_TRUE(isInstalled(SIGTRAP));
    resetForTesting();
    EXPECT_FALSE(isInstalled(SIGTRAP));
}

TEST(QMApplication, StatisticsText) {
    EXPECT_EQ(QMApplication::statisticsText(0, 3, 0, 0, 0, 300), "3 corrections, 0 expansions");
    EXPECT_EQ(QMApplication::statisticsText(1, 0, 10, 40, 0, 300),
              "0 corrections, 1 expansions, saving 6 seconds (30.0 characters each at 300 "
              "keystrokes per minute)");
    EXPECT_TRUE(QMApplication::statisticsText(10, 0, 0, 6000, 0, 60).contains("saving 1.7 hours"));
}

TEST(QMApplication, KeyFilterSwallowsSuperTabAndInsertsTheCursorMarker) {
    QStringList inserted;
    bool focus = false;
    QMApplication::KeyHooks hooks;
    hooks.expansionFieldHasFocus = [&focus] { return focus; };
    hooks.insertMarker = [&inserted](const QString& marker) { inserted << marker; };
    auto filtered = [&hooks](QEvent::Type type, int key, Qt::KeyboardModifiers modifiers) {
        QKeyEvent event(type, key, modifiers);
        return QMApplication::filterKeyEventWithHooks(event, hooks);
    };
    EXPECT_TRUE(filtered(QEvent::KeyPress, Qt::Key_Tab, Qt::MetaModifier));
    EXPECT_TRUE(filtered(QEvent::KeyPress, Qt::Key_Backtab, Qt::MetaModifier | Qt::ShiftModifier));
    EXPECT_FALSE(filtered(QEvent::KeyPress, Qt::Key_Tab, Qt::MetaModifier | Qt::AltModifier));
    EXPECT_FALSE(filtered(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier));
    EXPECT_FALSE(filtered(QEvent::KeyPress, Qt::Key_Equal, Qt::MetaModifier));
    focus = true;
    EXPECT_TRUE(filtered(QEvent::KeyPress, Qt::Key_Equal, Qt::MetaModifier));
    EXPECT_TRUE(filtered(QEvent::KeyRelease, Qt::Key_Equal, Qt::MetaModifier));
    EXPECT_EQ(inserted, QStringList{"{^}"});
    // Quick search takes its keys before anything else.
    hooks.quickSearchHandleKey = [](QKeyEvent& event) { return event.key() == Qt::Key_A; };
    EXPECT_TRUE(filtered(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier));
}

// Settings whose stored value is not of their kind (a list where a number
// belongs) are reset to their standard values once, a copy of the file kept
// first, and the person's text names each of them and what was kept.
TEST(SettingsFileNotice, MisfitsAreResetAndNamedTheRestKept) {
    QTemporaryDir folder;
    // Values the store would read as something else are misfits too: a
    // text that is no on or off ("maybe" would read as off), a text that is
    // no number, a number where a text belongs. Those it reads as meant are
    // kept.
    ASSERT_TRUE(LWDefaultsFile::save(folder.filePath("settings.json"),
                                     {{"updateInterval", QVariantList{1, 2}},
                                      {"returnExpandsWholeWord", QVariantMap{{"x", 1}}},
                                      {"QuickExpansion", QString("maybe")},
                                      {"Correction Sound", QVariant(7)},
                                      {"checkForBetaVersions", QString("often")},
                                      {"Expansion Sound", QString("Pop")},
                                      {"Start at Login", QString("YES")},
                                      {"tabExpandsWholeWord", QVariant(1)},
                                      {"updateDelayAfterLaunch", QString("2.5")}})
                    .isNull());
    LWDefaults::Options options;
    options.directory = folder.path();
    options.bundleReader = [] { return LWDefaults::builtInDefaultValues(); };
    LWDefaults defaults(options);
    defaults.loadInitialValues();
    QString copy;
    const QStringList reset = keystroke::shell::SettingsFileNotice::resetMisfits(defaults, &copy);
    EXPECT_EQ(reset.size(), 5) << reset.join('\n').toStdString();
    for (const char* told : {"\"updateInterval\" held a list where a whole number from 0 to 3 "
                             "belongs (0 never, 1 daily, 2 weekly, 3 monthly)",
                             "\"QuickExpansion\" held the text \"maybe\" where on or off belongs "
                             "(1, 0, yes, no, true or false)",
                             "\"Correction Sound\" held the number 7 where a text belongs (the "
                             "name of an installed sound, or nothing)",
                             "\"checkForBetaVersions\" held the text \"often\" where a whole "
                             "number from 0 to 1 belongs (0 or 1)"}) {
        EXPECT_TRUE(reset.join('\n').contains(QString::fromUtf8(told))) << told;
    }
    EXPECT_FALSE(defaults.objectForKey("updateInterval").isValid());
    EXPECT_FALSE(defaults.objectForKey("returnExpandsWholeWord").isValid());
    EXPECT_FALSE(defaults.objectForKey("Correction Sound").isValid());
    EXPECT_EQ(defaults.stringForKey("Expansion Sound"), "Pop");
    // Reset, each reads as its standard value, as the program reads it.
    const QJsonObject current = keystroke::shell::ShellPreferences::currentValues(defaults);
    EXPECT_EQ(current.value("QuickExpansion"), QJsonValue(true));
    EXPECT_EQ(current.value("Correction Sound"), QJsonValue(""));
    EXPECT_TRUE(defaults.boolForKey("Start at Login"));
    EXPECT_TRUE(defaults.boolForKey("tabExpandsWholeWord"));
    ASSERT_TRUE(QFile::exists(copy));
    EXPECT_EQ(LWDefaultsFile::load(copy).values.value("updateInterval").toList().size(), 2);
    const QString text =
        keystroke::shell::SettingsFileNotice::text({}, defaults.filePath(), reset, copy);
    EXPECT_TRUE(text.contains("5 setting(s) held a value that does not fit them"));
    EXPECT_TRUE(text.contains(copy));
    // A sound file has nothing to tell.
    QString none;
    EXPECT_TRUE(keystroke::shell::SettingsFileNotice::resetMisfits(defaults, &none).isEmpty());
    EXPECT_TRUE(keystroke::shell::SettingsFileNotice::text({}, defaults.filePath(), {}, none).isEmpty());
}
