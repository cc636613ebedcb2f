#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "foundation/LWAppSettings.h"
#include "foundation/LWPropertyList.h"
#include "platform/sim/FakeClock.h"

namespace {

class LWAppSettingsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        folder_ = dir_.filePath("Application Settings");
        QDir().mkpath(folder_);
        resource_ = dir_.filePath("AppSettings.plist");
    }
    void TearDown() override { LWAppSettings::setEnvironment({}); }

    void writeFile(const QString& path, const QByteArray& text) {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
    }

    // Installs an environment over the given resource text.
    void use(const QByteArray& resourceText, const QString& systemVersion = "12",
             const QString& updateHost = "updates.example.org") {
        writeFile(resource_, resourceText);
        LWAppSettings::Environment env;
        env.resourcePath = resource_;
        env.folder = folder_;
        env.systemVersion = systemVersion;
        env.appVersion = "3.1s";
        env.updateHost = updateHost;
        env.userDefault = [this](const QString& name) -> std::optional<QVariant> {
            if (user_.contains(name)) {
                return user_.value(name);
            }
            return std::nullopt;
        };
        env.clock = &clock_;
        env.fetch = [this](const QUrl& url, qint64, LWAppSettings::FetchDone done) {
            fetched_.append(url);
            if (served_) {
                done(*served_, {});
            } else {
                done(std::nullopt, "offline");
            }
        };
        env.confirm = [this](const QString&) { return confirmAnswer_; };
        LWAppSettings::setEnvironment(env);
    }

    static std::shared_ptr<LWAppSettings> lookup(const QString& identifier,
                                                 const QString& name = "App", int major = 1,
                                                 const QString& platform = "Cocoa") {
        LWAppSettingsProcessInfo info;
        info.identifier = identifier;
        info.name = name;
        info.signature = "????";
        info.platform = platform;
        info.majorVersion = major;
        return std::make_shared<LWAppSettings>(info);
    }

    QTemporaryDir dir_;
    QString folder_, resource_;
    QVariantMap user_;
    platform::sim::FakeClock clock_;
    QList<QUrl> fetched_;
    std::optional<QByteArray> served_;
    bool confirmAnswer_ = true;
};

TEST_F(LWAppSettingsTest, LookupPrefersLongerPrefixesAndStopsAtAnArray) {
    const struct {
        const char* resource;
        const char* identifier;
        const char* name;
        const char* expected;  // value of "who", "" when only the default applies
    } cases[] = {
        {"{ default = {who = default;}; \"com.example.*\" = {who = example;}; \"com.*\" = {who = "
         "com;}; }",
         "com.example.app", "App", "example"},
        {"{ default = {who = default;}; \"com.*\" = {who = com;}; }", "com.example.app", "App",
         "com"},
        {"{ default = {who = default;}; \"com.example.app\" = {who = exact;}; \"com.*\" = {who = "
         "com;}; }",
         "com.example.app", "App", "exact"},
        // An array without a qualifying element ends the search: the name is
        // not tried.
        {"{ default = {who = default;}; \"com.example.app\" = ( {version = 9; who = v9;} ); "
         "\"/App\" = {who = name;}; }",
         "com.example.app", "App", "default"},
        {"{ default = {who = default;}; \"/Word*\" = {who = word;}; }", "", "Word Pro 2", "word"},
        {"{ default = {who = default;}; \"/Word Pro*\" = {who = wordpro;}; \"/Word*\" = {who = "
         "word;}; }",
         "", "Word Pro 2", "wordpro"},
        {"{ default = {who = default;}; \"Java.x.Tool\" = {who = java;}; }", "org.java.x.Tool", "T",
         "java"},
        {"{ default = {who = default;}; \"/gedit\" = {who = gedit;}; }", "", "gedit", "gedit"},
    };
    for (const auto& c : cases) {
        use(c.resource);
        const auto s = lookup(c.identifier, c.name, 3);
        EXPECT_EQ(s->stringForKey("who").value_or(""), QString(c.expected)) << c.resource;
    }
}

TEST_F(LWAppSettingsTest, VersionedEntriesPlatformAndRemoval) {
    use("{ default = {pasteDelay = 2; who = default;}; Java = {who = java;};"
        " gimp = ( {version = 3; who = three;}, {version = 2; who = two;}, {who = any; pasteDelay "
        "= none;} ); }");
    EXPECT_EQ(lookup("gimp", "GIMP", 3)->stringForKey("who").value_or(""), "three");
    EXPECT_EQ(lookup("gimp", "GIMP", 2)->stringForKey("who").value_or(""), "two");
    const auto old = lookup("gimp", "GIMP", 1);
    EXPECT_EQ(old->stringForKey("who").value_or(""), "any");
    EXPECT_FALSE(old->settings().contains("pasteDelay"));
    EXPECT_EQ(lookup("other", "Other", 1, "Java")->stringForKey("who").value_or(""), "java");
    EXPECT_EQ(lookup("other", "Other")->intForKeyIfAbsent("pasteDelay", 0), 2);
}

TEST_F(LWAppSettingsTest, SystemVersionKeysApplyAfterTheMerge) {
    const QByteArray resource =
        "{ OS_Versions = ( 10, 11, 12 ); default = { delay_2_or_newer = 20; delay_3_or_newer = 30;"
        " delay_4_or_newer = 40; }; app = { delay = 1; }; }";
    use(resource, "11");  // reaches two of the listed versions
    EXPECT_EQ(lookup("app")->intForKeyIfAbsent("delay", 0), 20);
    use(resource, "12");
    EXPECT_EQ(lookup("app")->intForKeyIfAbsent("delay", 0), 30);
    use(resource, "9");
    EXPECT_EQ(lookup("app")->intForKeyIfAbsent("delay", 0), 1);
}

TEST_F(LWAppSettingsTest, OverrideFilesMergeByPluginVersion) {
    writeFile(folder_ + "/old.plist",
              "{ pluginVersion = 4; app = { a = file; b = file; }; extra = 1; }");
    writeFile(folder_ + "/-off/skipped.plist", "{ pluginVersion = 9; app = { a = skipped; }; }");
    writeFile(folder_ + "/broken.plist", "{ app = ");
    use("{ pluginVersion = 5; app = { a = resource; }; }");
    auto s = lookup("app");
    EXPECT_EQ(s->stringForKey("a").value_or(""), "resource");
    EXPECT_EQ(s->stringForKey("b").value_or(""), "file");
    EXPECT_EQ(LWAppSettings::appSettingsDictionary().value("extra").toString(), "1");
    const QString info = LWAppSettings::applicationSettingsOverrideDiagnosticInfo();
    EXPECT_TRUE(info.contains("  app.b <- old.plist\n")) << info.toStdString();
    EXPECT_FALSE(info.contains("app.a <-")) << info.toStdString();

    writeFile(folder_ + "/old.plist", "{ pluginVersion = 5; app = { a = file; }; }");
    LWAppSettings::reloadSettings();
    EXPECT_EQ(lookup("app")->stringForKey("a").value_or(""), "file");

    // Without a resource version every file wins, "override" or not.
    writeFile(folder_ + "/old.plist", "{ override = no; app = { a = file; }; }");
    use("{ app = { a = resource; }; }");
    EXPECT_EQ(lookup("app")->stringForKey("a").value_or(""), "file");
}

TEST_F(LWAppSettingsTest, DeferredValuesAndBooleanRule) {
    use("{ app = { d1 = \"$(typingDelay)(7)\"; d2 = \"$(missing)\"; t = yes; u = YES; n = 2; b = "
        "true; }; }");
    auto s = lookup("app");
    EXPECT_EQ(s->stringForKey("d1").value_or(""), "7");
    EXPECT_FALSE(s->objectForKey("d2").isValid());
    user_["typingDelay"] = 12;
    user_["missing"] = "here";
    EXPECT_EQ(s->intForKeyIfAbsent("d1", 0), 12);
    EXPECT_EQ(s->stringForKey("d2").value_or(""), "here");
    EXPECT_TRUE(s->boolForKey("t"));
    EXPECT_FALSE(s->boolForKey("u"));
    EXPECT_TRUE(s->boolForKey("n"));
    EXPECT_TRUE(s->boolForKey("b"));
    EXPECT_TRUE(s->boolForKeyIfAbsent("absent", true));
}

TEST_F(LWAppSettingsTest, MinimumKeyGetters) {
    use("{ minimumDelay = 5; app = { delay = 3; }; }");
    auto s = lookup("app");
    EXPECT_EQ(s->intForKeyMinimumKeyIfAbsent("delay", "minimumDelay", 0), 5);
    user_["minimumDelay"] = 4;
    EXPECT_EQ(s->intForKeyMinimumKeyIfAbsent("delay", "minimumDelay", 0), 5);
    user_["minimumDelay"] = 8;
    EXPECT_DOUBLE_EQ(s->doubleForKeyMinimumKeyIfAbsent("delay", "minimumDelay", 0), 8.0);
    user_["delay"] = 1;  // the user's own value wins, below the minimum or not
    EXPECT_EQ(s->intForKeyMinimumKeyIfAbsent("delay", "minimumDelay", 0), 1);
    EXPECT_FLOAT_EQ(s->floatForKeyMinimumKeyIfAbsent("other", "", 2.5f), 2.5f);
}

TEST_F(LWAppSettingsTest, DownloadsAtMostOncePerMinuteFromTheUpdateHostOnly) {
    use("{ app = { a = resource; }; }");
    const QString url = "https://updates.example.org/quillmate/" + LWAppSettings::updateFileName();
    served_ = QByteArray("{ dynamicUpdate = 3; app = { a = update; }; newKey = 1; }");
    EXPECT_TRUE(LWAppSettings::updateWithRemoteData(url));
    clock_.advance(std::chrono::seconds(30));
    EXPECT_FALSE(LWAppSettings::updateWithRemoteData(url));
    EXPECT_EQ(fetched_.size(), 1);
    QCoreApplication::processEvents();
    const QString installed = folder_ + "/autoupdate3.1.plist";
    ASSERT_TRUE(QFile::exists(installed));
    EXPECT_EQ(LWAppSettings::appSettingsDictionary().value("newKey").toString(), "1");
    EXPECT_EQ(LWAppSettings::appSettingsDictionary().value("dynamicUpdateVersion").toString(),
              "3.1");
    // The update only adds what the resource lacks.
    EXPECT_EQ(lookup("app")->stringForKey("a").value_or(""), "resource");

    clock_.advance(std::chrono::seconds(31));
    served_ = QByteArray("{ dynamicUpdate = 2; newKey = 2; }");  // older: ignored
    EXPECT_TRUE(LWAppSettings::updateWithRemoteData(url));
    EXPECT_EQ(fetched_.size(), 2);
    QCoreApplication::processEvents();
    EXPECT_TRUE(QFile(installed).open(QIODevice::ReadOnly));
    EXPECT_EQ(LWAppSettings::appSettingsDictionary().value("newKey").toString(), "1");

    const char* refused[] = {"http://updates.example.org/x.plist",
                             "https://evil.example.com/x.plist",
                             "https://user@updates.example.org/x.plist", "file:///etc/passwd"};
    for (const char* bad : refused) {
        clock_.advance(std::chrono::seconds(61));
        EXPECT_FALSE(LWAppSettings::updateWithRemoteData(bad)) << bad;
    }
    EXPECT_EQ(fetched_.size(), 2);
}

// Until the update check names its server, nothing is downloaded.
TEST_F(LWAppSettingsTest, NoUpdateHostNoDownload) {
    use("{ }", "12", "");
    EXPECT_FALSE(LWAppSettings::updateWithRemoteData("https://updates.example.org/" +
                                                     LWAppSettings::updateFileName()));
    EXPECT_TRUE(fetched_.isEmpty());
}

TEST_F(LWAppSettingsTest, UnsuitableUpdatesLeaveTheInstalledFile) {
    use("{ }");
    const QString url = "https://updates.example.org/" + LWAppSettings::updateFileName();
    const QByteArray bad[] = {"( 1, 2 )", "{ noStamp = 1; }", "{ dynamicUpdate = 1; broken = ",
                              QByteArray("{ dynamicUpdate = 9; pad = \"") +
                                  QByteArray(LWAppSettings::kMaxUpdateBytes, 'x') + "\"; }"};
    for (const QByteArray& data : bad) {
        served_ = data;
        clock_.advance(std::chrono::seconds(61));
        EXPECT_TRUE(LWAppSettings::updateWithRemoteData(url));
        QCoreApplication::processEvents();
        EXPECT_FALSE(QFile::exists(folder_ + "/" + LWAppSettings::updateFileName()))
            << data.left(40).constData();
    }
}

TEST_F(LWAppSettingsTest, AppSettingRoundTripNeedsTheLocalSocketAndConfirmation) {
    use("{ pluginVersion = 5; }");
    const QUrl add(
        "quillmate://appsetting?name=my-app_1&signature=org.gnome.gedit&pasteDelay=0.2"
        "&evil=%22%3B%20x%20%3D%20%7B");
    EXPECT_TRUE(LWAppSettings::addAppSettingFromURL(add, QMURLOrigin::Link).has_value());
    EXPECT_FALSE(QFile::exists(folder_ + "/my-app_1.plist"));

    confirmAnswer_ = false;
    EXPECT_FALSE(LWAppSettings::addAppSettingFromURL(add, QMURLOrigin::LocalSocket).has_value());
    EXPECT_FALSE(QFile::exists(folder_ + "/my-app_1.plist"));

    confirmAnswer_ = true;
    EXPECT_FALSE(LWAppSettings::addAppSettingFromURL(add, QMURLOrigin::LocalSocket).has_value());
    ASSERT_TRUE(QFile::exists(folder_ + "/my-app_1.plist"));
    const auto s = lookup("org.gnome.gedit");
    EXPECT_DOUBLE_EQ(s->doubleForKeyIfAbsent("pasteDelay", 0), 0.2);
    EXPECT_EQ(s->stringForKey("evil").value_or(""), "\"; x = {");
    const QVariantMap d = LWAppSettings::appSettingsDictionary();
    EXPECT_EQ(d.value("org.gnome.gedit").toMap().size(), 2);

    const auto shown = LWAppSettings::addAppSettingFromURL(
        QUrl("quillmate://appsetting?show=org.gnome.gedit"), QMURLOrigin::Link);
    ASSERT_TRUE(shown);
    EXPECT_TRUE(shown->startsWith("Application Settings (org.gnome.gedit):\r\r"));

    EXPECT_FALSE(LWAppSettings::addAppSettingFromURL(
        QUrl("quillmate://appsetting?name=my-app_1&delete=1"), QMURLOrigin::LocalSocket));
    EXPECT_FALSE(QFile::exists(folder_ + "/my-app_1.plist"));
}

TEST_F(LWAppSettingsTest, AppSettingRefusesNamesOutsideItsFolder) {
    use("{ }");
    writeFile(dir_.filePath("victim.plist"), "{ keep = 1; }");
    const char* names[] = {"..%2Fvictim", "../victim", "a%2Fb", "..", ".", "x%00y", "with%20space"};
    for (const char* name : names) {
        const QUrl url(QString("quillmate://appsetting?signature=x&k=v&delete=1&name=") + name);
        EXPECT_TRUE(LWAppSettings::addAppSettingFromURL(url, QMURLOrigin::LocalSocket).has_value())
            << name;
    }
    EXPECT_TRUE(QFile::exists(dir_.filePath("victim.plist")));
    EXPECT_EQ(QDir(folder_).entryList(QDir::Files).size(), 0);
}

}  // namespace
