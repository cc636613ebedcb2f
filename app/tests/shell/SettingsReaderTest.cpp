// The one reader of setting values: the settings file at start, "pref"
// (texts from links, JSON values from commands) and the shortcut fields
// refuse the same values for the same reasons, say what fits, and store
// what they take in one form.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include "foundation/LWDefaults.h"
#include "foundation/LWDefaultsFile.h"
#include "keystroke/shell/GlobalHotKeys.h"
#include "keystroke/shell/SettingsFileNotice.h"
#include "keystroke/shell/ShellPreferences.h"
#include "updates/UpdateSettingNames.h"

namespace prefs = keystroke::shell::ShellPreferences;
using keystroke::shell::GlobalHotKeys;

namespace {

// A store over a folder of its own, started as the program starts it.
struct ReaderStore {
    QTemporaryDir folder;
    std::unique_ptr<LWDefaults> store;

    QString path() const { return folder.filePath("settings.json"); }
    void writeFile(const QByteArray& bytes) {
        QFile file(path());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    LWDefaults& start() {
        LWDefaults::Options options;
        options.directory = folder.path();
        options.bundleReader = [] { return LWDefaults::builtInDefaultValues(); };
        store = std::make_unique<LWDefaults>(options);
        store->loadInitialValues();
        return *store;
    }
    QByteArray fileBytes() const {
        QFile file(path());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
};

void processEventsFor(int milliseconds) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < milliseconds) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
}

}  // namespace

// Each road gives a value in its own kind; every one is read the same way.
TEST(SettingsReader, EveryKindOfValueIsReadByOneRuleThatSaysWhatFits) {
    updates::nameUpdateSettingsForCommands();
    QTemporaryDir folder;
    const QString certificates = folder.filePath("authorities.pem");
    const struct {
        const char* key;
        QVariant given;
        prefs::ReadFor purpose;
        QVariant taken;       // invalid: refused
        const char* because;  // a part of the reason when refused
    } cases[] = {
        {"updateInterval", QString("2"), prefs::ReadFor::Change, 2, ""},
        {"updateInterval", QString(" 3 "), prefs::ReadFor::Change, 3, ""},
        {"updateInterval", 2.0, prefs::ReadFor::Start, 2, ""},
        {"updateInterval", qlonglong(99), prefs::ReadFor::Start, {}, "a whole number from 0 to 3 belongs"},
        {"updateInterval",
         1e30,
         prefs::ReadFor::Start,
         {},
         "belongs (0 never, 1 daily, 2 weekly, 3 monthly)"},
        {"updateInterval", QString("2.5"), prefs::ReadFor::Change, {}, "a whole number"},
        {"updateInterval", true, prefs::ReadFor::Change, {}, "a whole number"},
        {"updateDelayAfterLaunch",
         -1e308,
         prefs::ReadFor::Start,
         {},
         "a number from 0 to 31536000 belongs (seconds)"},
        {"updateIdleBeforeCheck",
         9.9e307,
         prefs::ReadFor::Start,
         {},
         "a number from 0 to 31536000"},
        {"updateDelayAfterLaunch", true, prefs::ReadFor::Change, {}, "a number from 0"},
        {"updateDelayAfterLaunch", QString("2.5"), prefs::ReadFor::Change, 2.5, ""},
        {"updateServerHost", QString("host:99999"), prefs::ReadFor::Start, {}, "from 1 to 65535"},
        {"updateServerHost", true, prefs::ReadFor::Change, {}, "a text belongs (a host name or address"},
        {"updateServerHost", 1.5, prefs::ReadFor::Change, {}, "a text belongs (a host name"},
        {"updateServerHost",
         QString("1.5"),
         prefs::ReadFor::Change,
         {},
         "not a host name or address"},
        {"updateServerHost", QString("a b"), prefs::ReadFor::Change, {}, "not a host name"},
        {"updateServerHost",
         QString("-x.example.org"),
         prefs::ReadFor::Change,
         {},
         "not a host name"},
        {"updateServerHost", QString("updates.example.org:8443"), prefs::ReadFor::Change,
         QString("updates.example.org:8443"), ""},
        {"updateServerHost", QString("192.0.2.7"), prefs::ReadFor::Change, QString("192.0.2.7"),
         ""},
        {"updateServerHost", QString("[2001:db8::7]:443"), prefs::ReadFor::Change,
         QString("[2001:db8::7]:443"), ""},
        {"updateServerCertificates", true, prefs::ReadFor::Change, {}, "a text"},
        {"updateServerCertificates", QVariantMap{}, prefs::ReadFor::Change, {}, "a text"},
        {"updateServerCertificates", QVariantList{}, prefs::ReadFor::Change, {}, "a text"},
        {"updateServerCertificates",
         QString("/etc/a") + QChar(0) + "b",
         prefs::ReadFor::Change,
         {},
         "without control characters"},
        {"updateServerCertificates",
         QString("authorities.pem"),
         prefs::ReadFor::Change,
         {},
         "whole path"},
        // A file that is not there yet is kept from the file at start, and
        // refused when a command names it.
        {"updateServerCertificates", certificates, prefs::ReadFor::Start, certificates, ""},
        {"updateServerCertificates",
         certificates,
         prefs::ReadFor::Change,
         {},
         "no file Quillmate can read"},
        {"GlyphixQuickSearchPrefix", QVariantList{}, prefs::ReadFor::Change, {}, "a text"},
        {"GlyphixQuickSearchPrefix",
         QString("g") + QChar(0),
         prefs::ReadFor::Change,
         {},
         "control characters"},
        {"GlyphixQuickSearchPrefix", QString("gly:"), prefs::ReadFor::Change, QString("gly:"), ""},
        {"QuickExpansion",
         QString("maybe"),
         prefs::ReadFor::Start,
         {},
         "on or off belongs (1, 0, yes, no, true or false)"},
        {"QuickExpansion", QString("YES"), prefs::ReadFor::Start, true, ""},
        {"QuickExpansion", qlonglong(2), prefs::ReadFor::Change, {}, "on or off"},
        {"QuickExpansion", qlonglong(0), prefs::ReadFor::Start, false, ""},
        {"pauseHotkey", QString("-262144,35"), prefs::ReadFor::Change, {}, "are no modifiers"},
        {"pauseHotkey",
         QString("9223372036854775807,35"),
         prefs::ReadFor::Change,
         {},
         "Super 1048576"},
        {"pauseHotkey", QString("-1,35"), prefs::ReadFor::Start, {}, "are no modifiers"},
        {"pauseHotkey", QString("786721,17"), prefs::ReadFor::Change, {}, "are no modifiers"},
        {"pauseHotkey", QString(" 262144 , 1 "), prefs::ReadFor::Change, QString("262144,1"), ""},
        {"pauseHotkey", QString("0,0"), prefs::ReadFor::Start, {}, "needs Control or Super"},
        {"quickSearchHotkey",
         QString("786432,999"),
         prefs::ReadFor::Start,
         {},
         "999 is no key number"},
        {"quickSearchHotkey", QString("abc"), prefs::ReadFor::Start, {}, "<modifiers>,<key code>"},
        {"quickSearchHotkey", 786432.0, prefs::ReadFor::Change, {}, "a text"},
        {"Expansion Sound", QString("NoSuchSound"), prefs::ReadFor::Start, QString("NoSuchSound"),
         ""},
        {"Expansion Sound",
         QString("NoSuchSound"),
         prefs::ReadFor::Change,
         {},
         "no such sound is installed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " " +
                     QJsonDocument::fromVariant(QVariantList{c.given})
                         .toJson(QJsonDocument::Compact)
                         .toStdString());
        const std::optional<prefs::NamedSetting> setting = prefs::namedSetting(c.key);
        ASSERT_TRUE(setting);
        const prefs::Reading reading = prefs::readSetting(*setting, c.given, c.purpose);
        if (c.taken.isValid()) {
            ASSERT_TRUE(reading.value) << reading.reason().toStdString();
            EXPECT_EQ(*reading.value, c.taken);
            continue;
        }
        ASSERT_FALSE(reading.value);
        EXPECT_TRUE(reading.reason().contains(QString::fromUtf8(c.because)))
            << reading.reason().toStdString();
        EXPECT_FALSE(reading.heldReason().isEmpty());
    }
}

// "pref" (a command's JSON values, a link's texts): what does not fit is
// refused with what fits, a shortcut another one holds is refused instead
// of moving that other one, and what is taken is stored in one form.
TEST(SettingsReader, PrefRefusesWhatDoesNotFitAndAnotherShortcutsKey) {
    updates::nameUpdateSettingsForCommands();
    ReaderStore f;
    LWDefaults& defaults = f.start();
    const QVariantMap known =
        prefs::knownSettings(LWDefaults::builtInDefaultValues().value_or(QVariantMap{}));
    defaults.setStringForKey("786432,35", "showWindowHotkey");

    const prefs::Outcome taken = prefs::applyValues(
        defaults, known,
        {{"pauseHotkey", QString("786432,35")}, {"quickSearchHotkey", QString(" 262144 , 1 ")}});
    ASSERT_EQ(taken.refused.size(), 1);
    EXPECT_TRUE(
        taken.refused.first().startsWith("pauseHotkey: Ctrl+Alt+P is already the shortcut of Show "
                                         "the set editor (showWindowHotkey)"))
        << taken.refused.first().toStdString();
    EXPECT_EQ(taken.changed, QStringList{"quickSearchHotkey"});
    EXPECT_EQ(defaults.stringForKey("pauseHotkey"), "");
    EXPECT_EQ(defaults.stringForKey("showWindowHotkey"), "786432,35");
    EXPECT_EQ(defaults.stringForKey("quickSearchHotkey"), "262144,1");

    // Two shortcuts that trade places in one request are both taken.
    const prefs::Outcome swapped = prefs::applyValues(
        defaults, known,
        {{"showWindowHotkey", QString("262144,1")}, {"quickSearchHotkey", QString("786432,35")}});
    EXPECT_TRUE(swapped.refused.isEmpty()) << swapped.refused.join('\n').toStdString();
    EXPECT_EQ(defaults.stringForKey("showWindowHotkey"), "262144,1");
    EXPECT_EQ(defaults.stringForKey("quickSearchHotkey"), "786432,35");

    // Values of the wrong kind, out of range or of no form are refused,
    // each saying what fits, and nothing of them is stored.
    const prefs::Outcome refused = prefs::applyValues(defaults, known,
                                                      {{"updateInterval", qlonglong(99)},
                                                       {"updateServerHost", true},
                                                       {"updateDelayAfterLaunch", true},
                                                       {"GlyphixQuickSearchPrefix", QVariantList{}},
                                                       {"pauseHotkey", QString("-262144,35")}});
    EXPECT_TRUE(refused.changed.isEmpty());
    EXPECT_EQ(refused.refused.size(), 5);
    const QString reasons = refused.refused.join('\n');
    for (const char* part :
         {"updateInterval: a whole number from 0 to 3 belongs (0 never, 1 daily, 2 weekly, 3 "
          "monthly)",
          "updateServerHost: a text belongs (a host name or address, with :port from 1 to 65535 "
          "if need be)",
          "updateDelayAfterLaunch: a number from 0 to 31536000 belongs (seconds)",
          "GlyphixQuickSearchPrefix: a text belongs (a short text",
          "pauseHotkey: -262144 are no modifiers"}) {
        EXPECT_TRUE(reasons.contains(QString::fromUtf8(part))) << part << "\n"
                                                               << reasons.toStdString();
    }
    for (const char* key : {"updateInterval", "updateServerHost", "updateDelayAfterLaunch",
                            "GlyphixQuickSearchPrefix"}) {
        EXPECT_FALSE(defaults.objectForKey(key).isValid() &&
                     defaults.objectForKey(key) != QVariant(QString("2")))
            << key;
    }
    EXPECT_EQ(defaults.stringForKey("pauseHotkey"), "");
}

// A settings folder the program cannot write: the change holds while the
// program runs, the answer says it was not saved, and the person is told
// once, again only after a save worked in between.
TEST(SettingsReader, AFolderThatCannotBeWrittenIsAnsweredAndToldOnce) {
    QTemporaryDir home;
    const QString folder = home.filePath("Quillmate");
    ASSERT_TRUE(QDir().mkpath(folder));
    LWDefaults::Options options;
    options.directory = folder;
    options.bundleReader = [] { return LWDefaults::builtInDefaultValues(); };
    LWDefaults defaults(options);
    defaults.loadInitialValues();
    QStringList told;
    defaults.setSaveFailureReporter([&told](const QString& reason) { told << reason; });
    const QVariantMap known =
        prefs::knownSettings(LWDefaults::builtInDefaultValues().value_or(QVariantMap{}));

    // Root may write any folder: a file where the folder was is a folder
    // nobody can write into, whoever runs the test.
    auto breakFolder = [&] {
        ASSERT_TRUE(QDir(folder).removeRecursively());
        QFile blocker(folder);
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    };
    auto mendFolder = [&] {
        ASSERT_TRUE(QFile::remove(folder));
        ASSERT_TRUE(QDir().mkpath(folder));
    };
    breakFolder();
    const prefs::Outcome first =
        prefs::apply(defaults, known, {{"QuickExpansion", "0"}, {"updateInterval", "3"}});
    EXPECT_EQ(first.changed, (QStringList{"QuickExpansion", "updateInterval"}));
    EXPECT_FALSE(first.saveFailure.isEmpty());
    EXPECT_FALSE(defaults.boolForKey("QuickExpansion"))
        << "the change holds while the program runs";
    const prefs::Outcome second = prefs::apply(defaults, known, {{"updateInterval", "1"}});
    EXPECT_FALSE(second.saveFailure.isEmpty());
    processEventsFor(100);
    ASSERT_EQ(told.size(), 1) << "told once";
    EXPECT_EQ(told.first(), first.saveFailure);
    EXPECT_TRUE(
        keystroke::shell::SettingsFileNotice::saveFailureText(defaults.filePath(), told.first())
            .contains("are lost when it ends"));

    mendFolder();
    const prefs::Outcome mended = prefs::apply(defaults, known, {{"updateInterval", "2"}});
    EXPECT_TRUE(mended.saveFailure.isEmpty());
    EXPECT_TRUE(defaults.saveProblem().isNull());
    EXPECT_EQ(LWDefaultsFile::load(defaults.filePath()).values.value("QuickExpansion"),
              QVariant(qlonglong(0)));
    breakFolder();
    EXPECT_FALSE(prefs::apply(defaults, known, {{"updateInterval", "1"}}).saveFailure.isEmpty());
    processEventsFor(100);
    EXPECT_EQ(told.size(), 2) << "told again after a save worked in between";
    mendFolder();
}

// The start reads the file with the same reader: what no road would take
// goes back to its standard value and is told once, a copy of the file as
// read is kept, shortcuts that clash are moved with a word, and nothing is
// written back in a form of its own.
TEST(SettingsReader, TheStartRefusesWhatPrefRefusesAndTellsIt) {
    updates::nameUpdateSettingsForCommands();
    ReaderStore f;
    const QByteArray original = R"({
    "updateInterval": 99,
    "updateDelayAfterLaunch": -1e308,
    "updateIdleBeforeCheck": 9.9e307,
    "updateFolderTidyDelay": 30.0,
    "updateServerHost": "host:99999",
    "pauseHotkey": "0,0",
    "quickSearchHotkey": "786432,999",
    "suggestionHotkey": "abc",
    "showWindowHotkey": "-1,35",
    "defineSelectionHotkey": " 786432 , 35 ",
    "defineClipboardHotkey": "786432,35",
    "QuickExpansion": "true",
    "Expansion Sound": "NoSuchSound"
}
)";
    f.writeFile(original);
    LWDefaults& defaults = f.start();
    QString copy;
    const QStringList told = keystroke::shell::SettingsFileNotice::resetMisfits(defaults, &copy);
    const QString all = told.join('\n');
    for (const char* part :
         {"\"updateInterval\" held the number 99 where a whole number from 0 to 3 belongs",
          "\"updateDelayAfterLaunch\" held the number -1e+308 where a number from 0 to 31536000 "
          "belongs (seconds)",
          "\"updateIdleBeforeCheck\" held the number 9.9e+307 where",
          "\"updateServerHost\" held the text \"host:99999\": the port after",
          "\"pauseHotkey\" held the text \"0,0\": key 0 needs Control or Super",
          "\"quickSearchHotkey\" held the text \"786432,999\": 999 is no key number",
          "\"suggestionHotkey\" held the text \"abc\": not a shortcut",
          "\"showWindowHotkey\" held the text \"-1,35\": -1 are no modifiers",
          "\"defineClipboardHotkey\" held Ctrl+Alt+P, the shortcut of Define from selection as "
          "well; it was moved "
          "to Ctrl+Alt+T"}) {
        EXPECT_TRUE(all.contains(QString::fromUtf8(part))) << part << "\n" << all.toStdString();
    }
    EXPECT_EQ(told.size(), 9) << all.toStdString();
    EXPECT_FALSE(all.contains("Expansion Sound")) << "a sound this machine lacks is kept";

    // The copy is the file as it was read, byte for byte, though the start
    // wrote the file since.
    ASSERT_FALSE(copy.isEmpty());
    QFile kept(copy);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), original);

    ASSERT_TRUE(defaults.synchronize());
    const QByteArray now = f.fileBytes();
    EXPECT_FALSE(now.contains("$double")) << now.toStdString();
    const QVariantMap values = LWDefaultsFile::load(f.path()).values;
    for (const char* key :
         {"updateInterval", "updateDelayAfterLaunch", "updateIdleBeforeCheck", "updateServerHost",
          "pauseHotkey", "quickSearchHotkey", "suggestionHotkey", "showWindowHotkey"}) {
        EXPECT_FALSE(values.contains(key)) << key;
    }
    EXPECT_EQ(values.value("updateFolderTidyDelay"), QVariant(QString("30")));
    EXPECT_EQ(values.value("defineSelectionHotkey"), QVariant(QString("786432,35")));
    EXPECT_EQ(values.value("defineClipboardHotkey"), QVariant(QString("786432,17")));
    EXPECT_EQ(values.value("QuickExpansion"), QVariant(qlonglong(1)))
        << "the text true is on, as pref reads it";
    EXPECT_EQ(values.value("Expansion Sound"), QVariant(QString("NoSuchSound")));
    const QJsonObject listed = prefs::currentValues(defaults);
    EXPECT_EQ(listed.value("pauseHotkey"), QJsonValue(""));
    EXPECT_EQ(listed.value("updateInterval"), QJsonValue(2));
    EXPECT_EQ(listed.value("updateDelayAfterLaunch"), QJsonValue(10.0));

    // Read again, the file has nothing more to tell.
    QString none;
    EXPECT_TRUE(keystroke::shell::SettingsFileNotice::resetMisfits(defaults, &none).isEmpty());
    EXPECT_TRUE(none.isEmpty());
}

// A file that was damaged and also held a misfit keeps one copy: the one
// made when it was read, which is the file as it was.
TEST(SettingsReader, ADamagedFileWithAMisfitNamesTheCopyOfTheFileAsItWas) {
    ReaderStore f;
    const QByteArray original = "{\n    \"updateInterval\": [1, 2],\n    \"broken\": [\n";
    f.writeFile(original);
    LWDefaults& defaults = f.start();
    ASSERT_TRUE(defaults.loadProblem().contains("is damaged"));
    QString copy;
    const QStringList told = keystroke::shell::SettingsFileNotice::resetMisfits(defaults, &copy);
    ASSERT_EQ(told.size(), 1);
    ASSERT_FALSE(copy.isEmpty());
    QFile kept(copy);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), original);
    EXPECT_TRUE(defaults.loadProblem().contains(copy)) << "the same copy both parts name";
    EXPECT_EQ(QDir(f.folder.path()).entryList({"settings.json.damaged-*"}).size(), 1);
    const QString text = keystroke::shell::SettingsFileNotice::text(
        defaults.loadProblem(), defaults.filePath(), told, copy);
    EXPECT_TRUE(text.contains(QStringLiteral("The file as it was is kept as %1.").arg(copy)));
}

// Earlier versions moved a clashing shortcut to one that carried bits no
// modifier names; such a value reads as today's replacement, without a word.
TEST(SettingsReader, AnEarlierReplacementShortcutReadsAsTodays) {
    ReaderStore f;
    f.writeFile(R"({"quickSearchHotkey": "786721,17"})");
    LWDefaults& defaults = f.start();
    QString copy;
    EXPECT_TRUE(keystroke::shell::SettingsFileNotice::resetMisfits(defaults, &copy).isEmpty());
    EXPECT_EQ(defaults.stringForKey("quickSearchHotkey"), "786432,17");
    EXPECT_EQ(GlobalHotKeys::resolveClashes({"786432,17", "786432,17"}),
              (QStringList{"786432,17", "1310720,17"}));
}
