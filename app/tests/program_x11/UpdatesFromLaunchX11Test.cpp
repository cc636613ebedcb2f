// The running program's update machinery against a loopback HTTPS server it
// trusts through its settings: the checker starts with the program (its
// counters reach the server at once when the user shares them), "Check
// Now" in the settings shows the newer version, "What's New" opens its
// window with the server's text and "Download and Install" fetches,
// verifies and offers the package to the user without installing it. On
// its own schedule the check waits for the user to leave keyboard and
// pointer alone, then shows the new-version alert; old update folders go a
// while after the start. (The test's settings shorten those waits.)
#include <gtest/gtest.h>

#include "tests/updates/UpdateTestSupport.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>
#include <QtTest/QTest>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include "updates/PackageVerification.h"
#include "common/ProgramOnScreen.h"

using app_test::ProgramUnderTest;
using app_test::waitUntil;

namespace {

// A user who keeps moving the pointer, on the X server named, until the
// object goes.
class BusyPointer {
  public:
    explicit BusyPointer(const QByteArray& displayName)
        : mover_([this, displayName] {
              Display* own = XOpenDisplay(displayName.constData());
              for (int step = 0; own != nullptr && moving_; ++step) {
                  XTestFakeMotionEvent(own, -1, 400 + (step % 2) * 40, 400, CurrentTime);
                  XSync(own, False);
                  std::this_thread::sleep_for(std::chrono::milliseconds(100));
              }
              if (own != nullptr) {
                  XCloseDisplay(own);
              }
          }) {}
    ~BusyPointer() {
        moving_ = false;
        mover_.join();
    }
    BusyPointer(const BusyPointer&) = delete;
    BusyPointer& operator=(const BusyPointer&) = delete;

  private:
    std::atomic<bool> moving_ = true;
    std::thread mover_;
};

class UpdatesFromLaunch : public app_test::ProgramOnScreen {
  protected:
    // The settings that point the program at the test server.
    QJsonObject serverSettings() {
        const QString authorities = program.filePath("update-server.pem");
        QFile pem(authorities);
        EXPECT_TRUE(pem.open(QIODevice::WriteOnly));
        pem.write(app_test::TestCertificate::shared().certificate.toPem());
        return {{"Open Window at Start", true},
                {"updateServerHost", server.host()},
                {"updatePublicKey", key.publicKeyBase64()},
                {"updateServerCertificates", authorities}};
    }

    // Version 9.2 with a package signed by the test key.
    void publish(const QByteArray& package) {
        const QString name = QStringLiteral("quillmate_9.2_amd64.deb");
        const QString digest =
            QString::fromLatin1(QCryptographicHash::hash(package, QCryptographicHash::Sha256).toHex());
        const QString signature = key.sign(updates::signedPackageText(name, QStringLiteral("9.2"), digest));
        const QByteArray file =
            "<XML_DIZ_INFO><Program_Info><Program_Version>9.2</Program_Version>"
            "<Program_Release_Year>2025</Program_Release_Year><Program_Release_Month>3</Program_Release_Month>"
            "<Program_Release_Day>7</Program_Release_Day><Program_Package_File>" +
            name.toUtf8() + "</Program_Package_File><Program_Package_SHA256>" + digest.toUtf8() +
            "</Program_Package_SHA256><Program_Package_Signature>" + signature.toUtf8() +
            "</Program_Package_Signature></Program_Info></XML_DIZ_INFO>";
        server.routes[QStringLiteral("/vck/quillmate.xml")] = update_test::Route{200, file, true, {}};
        server.routes[QStringLiteral("/downloads/products/quillmate/") + name] =
            update_test::Route{200, package, true, {}};
        server.routes[QStringLiteral("/whatsnew/quillmate/9.2-EN.txt")] =
            update_test::Route{200, "\nFaster starts\n", true, {}};
    }

    QJsonObject state() const { return program.ask({{"command", "windows"}}).value_or(QJsonObject{}); }
    std::string shown() const { return QJsonDocument(state()).toJson(QJsonDocument::Compact).toStdString(); }
    QJsonObject window(const QString& title) const {
        for (const QJsonValue& window : state().value("windows").toArray()) {
            if (window.toObject().value("title").toString().startsWith(title)) {
                return window.toObject();
            }
        }
        return {};
    }
    // The window that says it (an alert shares the program's title).
    QJsonObject windowSaying(const QString& part) const {
        for (const QJsonValue& window : state().value("windows").toArray()) {
            if (says(window.toObject(), part)) {
                return window.toObject();
            }
        }
        return {};
    }
    bool says(const QJsonObject& window, const QString& part) const {
        for (const QJsonValue& text : window.value("texts").toArray()) {
            if (text.toString().contains(part)) {
                return true;
            }
        }
        return false;
    }
    void press(const QString& title, const QString& button) { press(window(title), button); }
    void press(const QJsonObject& window, const QString& button) {
        const QJsonArray r = window.value("buttons").toObject().value(button).toArray();
        ASSERT_EQ(r.size(), 4) << button.toStdString() << " " << shown();
        click(r[0].toInt() + r[2].toInt() / 2, r[1].toInt() + r[3].toInt() / 2);
    }

    // An update folder as a download leaves it, marked with its version
    // (none: no marker).
    QString updateFolder(const QString& name, const QString& version) const {
        const QString folder = program.filePath("cache/Quillmate/updates/quillmate-update-" + name);
        EXPECT_TRUE(QDir().mkpath(folder));
        QFile::setPermissions(program.filePath("cache/Quillmate/updates"),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        if (!version.isEmpty()) {
            QFile marker(folder + "/.quillmate-update");
            EXPECT_TRUE(marker.open(QIODevice::WriteOnly));
            marker.write(version.toUtf8() + "\n");
        }
        QFile package(folder + "/quillmate.deb");
        EXPECT_TRUE(package.open(QIODevice::WriteOnly));
        return folder;
    }

    update_test::LoopbackServer server;
    update_test::SigningKey key;
};

TEST_F(UpdatesFromLaunch, CheckWhatsNewAndAVerifiedDownloadForTheUser) {
    publish(QByteArray(20000, 'q'));
    QJsonObject settings = serverSettings();
    settings.insert("shareInfoWithDevelopers", true);
    ASSERT_NO_FATAL_FAILURE(program.writeSettings(QJsonDocument(settings).toJson()));
    QProcess* instance = program.launch();
    ASSERT_TRUE(program.waitUntilExpanding()) << instance->readAllStandardError().toStdString();

    // Made at launch, the checker sends the counters the user agreed to share.
    EXPECT_TRUE(waitUntil([&] { return server.requests.join(' ').contains("/once/"); }, app_test::kProgramWaitMs))
        << server.requests.join(' ').toStdString();

    // The settings' update tab, opened by link: "Check Now" checks at once
    // (a check link's own check would wait out the one at launch) and shows
    // the newer version.
    ASSERT_TRUE(program.launch({"quillmate://open?sheet=pref&tab=upd"})->waitForFinished(app_test::kProgramWaitMs));
    ASSERT_TRUE(waitUntil([&] { return !window("Preferences").isEmpty(); }, app_test::kProgramWaitMs)) << shown();
    press("Preferences", "Check Now");
    ASSERT_TRUE(waitUntil([&] { return says(window("Preferences"), "New version 9.2 is available"); }, app_test::kProgramWaitMs))
        << shown() << server.requests.join(' ').toStdString();
    EXPECT_TRUE(server.requests.contains("/vck/quillmate.xml")) << server.requests.join(' ').toStdString();

    press("Preferences", "What's New");
    ASSERT_TRUE(waitUntil([&] { return !window("What's new in version 9.2?").isEmpty(); }, app_test::kProgramWaitMs)) << shown();
    EXPECT_TRUE(waitUntil([&] { return server.requests.contains("/whatsnew/quillmate/9.2-EN.txt"); }, app_test::kProgramWaitMs))
        << server.requests.join(' ').toStdString();

    // Nothing installs by itself: the verified package waits for the user.
    press("What's new in version 9.2?", "Download");
    ASSERT_TRUE(waitUntil([&] { return says(window("Quillmate Update"), "is downloaded and verified"); }, app_test::kProgramWaitMs))
        << shown();
    const QJsonObject offered = window("Quillmate Update").value("buttons").toObject();
    EXPECT_EQ(offered.size(), 3) << shown();
    EXPECT_TRUE(offered.contains("Close")) << shown();
}

TEST_F(UpdatesFromLaunch, TheScheduledCheckWaitsForAnIdleUserThenAlertsAndOldUpdateFoldersGo) {
    publish(QByteArray(30000, 'n'));
    // Left by earlier downloads: an installed version's, a newer one still
    // waiting to be installed, and a folder without our marker.
    const QString installed = updateFolder("installed", "0.1");
    const QString waiting = updateFolder("waiting", "99.0");
    const QString foreign = updateFolder("foreign", QString());
    QJsonObject settings = serverSettings();
    settings.insert("updateDelayAfterLaunch", 1);
    settings.insert("updateIdleBeforeCheck", 5);
    settings.insert("updateFolderTidyDelay", 2);
    ASSERT_NO_FATAL_FAILURE(program.writeSettings(QJsonDocument(settings).toJson()));
    // The user moves the pointer from before the start on: the check waits.
    // The moves come from a thread with a connection of its own: this
    // thread's event loop stands still while it waits for the program's
    // answers, which a loaded machine stretched past the idle time.
    std::optional<BusyPointer> busyUser(std::in_place, QByteArray(DisplayString(display)));
    QProcess* instance = program.launch();
    ASSERT_TRUE(program.waitUntilExpanding()) << instance->readAllStandardError().toStdString();
    QTest::qWait(3000);
    busyUser.reset();
    EXPECT_FALSE(server.requests.contains("/vck/quillmate.xml")) << server.requests.join(' ').toStdString();
    // Left alone, the program checks and offers the new version.
    const QString offer = QStringLiteral("A newer version of Quillmate is available.");
    ASSERT_TRUE(waitUntil([&] { return !windowSaying(offer).isEmpty(); }, app_test::kProgramWaitMs))
        << shown() << server.requests.join(' ').toStdString();
    const QJsonObject alert = windowSaying(offer);
    EXPECT_TRUE(says(alert, "The latest version of Quillmate is 9.2")) << shown();
    for (const char* button : {"Download", "Skip Version 9.2", "Not Now", "What's New?"}) {
        EXPECT_TRUE(alert.value("buttons").toObject().contains(button)) << button << " " << shown();
    }

    press(alert, "What's New?");
    ASSERT_TRUE(waitUntil([&] { return !window("What's new in version 9.2?").isEmpty(); }, app_test::kProgramWaitMs)) << shown();
    EXPECT_TRUE(windowSaying(offer).isEmpty()) << shown();
    press("What's new in version 9.2?", "Download");
    ASSERT_TRUE(waitUntil([&] { return says(window("Quillmate Update"), "is downloaded and verified"); }, app_test::kProgramWaitMs))
        << shown();

    // The installed version's folder went; the others stay.
    EXPECT_TRUE(waitUntil([&] { return !QFileInfo::exists(installed); }, app_test::kProgramWaitMs));
    EXPECT_TRUE(QFileInfo::exists(waiting + "/quillmate.deb"));
    EXPECT_TRUE(QFileInfo::exists(foreign + "/quillmate.deb"));
}

}  // namespace
