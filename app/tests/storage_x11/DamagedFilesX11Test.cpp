// The program's own files other than its database, damaged before it
// starts: a settings file beyond its bound, one whose values are of the
// wrong kind or would be read as other values, one that is no valid JSON,
// one of countless bad lines or one enormous key, an empty one, and a FIFO
// in the place of the settings and of the file of kept changes. Each start ends with the person
// told in a window what was kept and where the old file lies; nothing
// undamaged is lost, a FIFO holds neither the start nor the quit, and the
// damaged file is never written back.
#include <gtest/gtest.h>

#include "common/ProgramUnderTest.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace {

using app_test::ProgramUnderTest;
using app_test::waitUntil;

QString settingsPathOf(const ProgramUnderTest& home) {
    return home.filePath("config/Quillmate/settings.json");
}

void makeFifoAt(const QString& path) {
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
    ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
}

// The one setting every damage leaves sound beside it.
const QByteArray& keptSetting() {
    static const QByteArray setting = R"("Expansion Sound": "Pop")";
    return setting;
}

// One damage: each is a test of its own, so that the parts of the X11
// tests share the program's starts evenly.
struct Damage {
    const char* name;  // the test's name
    std::function<void(ProgramUnderTest&)> damage;
    QStringList told;            // what a window says
    QString asideNamed;          // a file beside the settings, by pattern; empty: none
    bool keepsTheSound = false;  // the undamaged setting is still there at the end
    QJsonObject listed = {};     // settings as `pref` lists them once started
};

void PrintTo(const Damage& damage, std::ostream* out) {
    *out << damage.name;
}

std::vector<Damage> damagesOfTheOwnFiles() {
    const QByteArray& kept = keptSetting();
    return {
        {"SettingsBeyondTheirBound",
         [kept](ProgramUnderTest& home) {
             home.writeSettings("{\n    " + kept + ",\n    \"Junk\": \"" +
                                QByteArray(17 << 20, 'j') + "\"\n}\n");
         },
         {"larger than 16 MB", "set aside as", "no setting was kept"},
         "settings.json.set-aside-*"},
        {"SettingsOfTheWrongKind",
         [kept](ProgramUnderTest& home) {
             home.writeSettings("{\n    " + kept +
                                ",\n    \"updateInterval\": [1, 2],\n    "
                                "\"returnExpandsWholeWord\": {\"x\": 1}\n}\n");
         },
         {"2 setting(s) held a value that does not fit them",
          "\"updateInterval\" held a list where a whole number from 0 to 3",
          "The other settings were kept"},
         "settings.json.damaged-*",
         true},
        {"SettingsThatAreNoValidJson",
         [kept](ProgramUnderTest& home) {
             home.writeSettings("{\n    " + kept + ",\n    \"broken\": [\n");
         },
         {"is damaged", "1 settings were kept", "the damaged file was kept as"},
         "settings.json.damaged-*",
         true},
        // Damage that once held the start for seconds or minutes: told in a
        // few named problems and a count, the window shown once the start
        // is done.
        {"AMegabyteOfLinesOfOneQuote",
         [kept](ProgramUnderTest& home) {
             home.writeSettings("{\n    " + kept + ",\n" + QByteArray("\"\n").repeated(512 * 1024));
         },
         {"is damaged", "line 3 cannot be read", "and 524284 more problems",
          "1 settings were kept"},
         "settings.json.damaged-*",
         true},
        {"AKeyOfAMegabyte",
         [kept](ProgramUnderTest& home) {
             home.writeSettings("{" + kept + ", \"" + QByteArray(1 << 20, 'k') + "\": null}\n");
         },
         {"the value of \"kkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkk… (1048576 characters)\" cannot "
          "be read"},
         "settings.json.damaged-*",
         true},
        {"SettingsTheStoreWouldReadAsOtherValues",
         [kept](ProgramUnderTest& home) {
             home.writeSettings(
                 "{\n    " + kept +
                 ",\n    \"QuickExpansion\": \"maybe\",\n    \"Correction Sound\": 7\n}\n");
         },
         {"\"QuickExpansion\" held the text \"maybe\" where on or off",
          "\"Correction Sound\" held the number 7 where a text"},
         "settings.json.damaged-*",
         true,
         {{"QuickExpansion", true}, {"Correction Sound", ""}}},
        {"AnEmptySettingsFile",
         [](ProgramUnderTest& home) { home.writeSettings(""); },
         {"was empty", "back at its default value"},
         ""},
        {"FifosInPlaceOfTheSettingsAndOfTheKeptChanges",
         [](ProgramUnderTest& home) {
             makeFifoAt(settingsPathOf(home));
             makeFifoAt(home.filePath("state/Quillmate/Unsaved Changes/changes.json"));
         },
         {"kept from the last run", "not a regular file", "set aside"},
         "settings.json.set-aside-*"},
    };
}

class DamagedFiles : public ::testing::TestWithParam<Damage> {
  protected:
    // A fresh private home for each damage.
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(home.prepareHome()); }
    void TearDown() override { home.end(ProgramUnderTest::Ending::Kill); }

    QString settingsPath() const { return settingsPathOf(home); }
    QStringList besideSettings(const QString& pattern) const {
        return QDir(home.filePath("config/Quillmate"))
            .entryList({pattern}, QDir::Files | QDir::System);
    }

    // Whether a window of the program says all of the fragments.
    bool windowSays(const QStringList& fragments) const {
        for (const QJsonValue& window : home.windowsState().value("windows").toArray()) {
            QString said;
            for (const QJsonValue& text : window.toObject().value("texts").toArray()) {
                said += text.toString() + u'\n';
            }
            const bool all =
                std::all_of(fragments.cbegin(), fragments.cend(),
                            [&said](const QString& fragment) { return said.contains(fragment); });
            if (all) {
                return true;
            }
        }
        return false;
    }

    // Asks the program to quit and waits for its end; a reader held by a
    // file would hold it for ever.
    bool quits() {
        home.ask({{"command", "quit"}});
        return home.process()->waitForFinished(30000);
    }

    QJsonObject settingsAfter() const {
        QFile file(settingsPath());
        return file.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(file.readAll()).object()
                                              : QJsonObject{};
    }

    ProgramUnderTest home;
};

TEST_P(DamagedFiles, IsToldInAWindowAndLosesNothingUndamaged) {
    const Damage& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(c.damage(home));
    ASSERT_NO_FATAL_FAILURE(home.start());
    EXPECT_TRUE(waitUntil([&] { return windowSays(c.told); }, 30000)) << home.windowsShown();
    if (c.asideNamed.isEmpty()) {
        EXPECT_EQ(besideSettings("settings.json.*").size(), 0)
            << besideSettings("*").join(' ').toStdString();
    } else {
        EXPECT_EQ(besideSettings(c.asideNamed).size(), 1)
            << besideSettings("*").join(' ').toStdString();
    }
    const QJsonObject listed = home.answer({{"command", "pref"}}).value("settings").toObject();
    for (auto it = c.listed.begin(); it != c.listed.end(); ++it) {
        EXPECT_EQ(listed.value(it.key()), it.value()) << it.key().toStdString();
    }
    // Every command is still answered, the kept changes' too.
    EXPECT_TRUE(home.ask({{"command", "unsavedChanges"}}, 10000).has_value());
    EXPECT_TRUE(quits());
    // The damaged file was never written back; the settings are sound.
    EXPECT_LT(QFileInfo(settingsPath()).size(), 1 << 20);
    EXPECT_TRUE(QFileInfo(settingsPath()).isFile());
    if (c.keepsTheSound) {
        EXPECT_EQ(settingsAfter().value("Expansion Sound").toString(), "Pop");
    }
    EXPECT_FALSE(settingsAfter().value("updateInterval").isArray());
}

INSTANTIATE_TEST_SUITE_P(Each, DamagedFiles, ::testing::ValuesIn(damagesOfTheOwnFiles()),
                         [](const ::testing::TestParamInfo<Damage>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
