// The running program's update machinery against a loopback HTTPS server it
// trusts through its settings: the checker starts with the program (its
// counters reach the server at once when the user shares them), "Check
// Now" in the settings shows the newer version, "What's New" opens its
// window with the server's text and "Download and Install" fetches,
// verifies and offers the package to the user without installing it.
#include <gtest/gtest.h>

#include "common/ProgramUnderTest.h"
#include "tests/updates/UpdateTestSupport.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest/QTest>

#include "updates/PackageVerification.h"
#include "common/X11Pointer.h"

using app_test::ProgramUnderTest;
using app_test::waitUntil;

namespace {

class UpdatesFromLaunch : public ::testing::Test, protected app_test::X11Pointer {
  protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(program.prepareHome());
        display = XOpenDisplay(nullptr);
        ASSERT_NE(display, nullptr);
        attach(display);
    }
    void TearDown() override {
        program.end(ProgramUnderTest::Ending::Kill);
        if (display != nullptr) {
            XCloseDisplay(display);
        }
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
    bool says(const QJsonObject& window, const QString& part) const {
        for (const QJsonValue& text : window.value("texts").toArray()) {
            if (text.toString().contains(part)) {
                return true;
            }
        }
        return false;
    }
    void press(const QString& title, const QString& button) {
        const QJsonArray r = window(title).value("buttons").toObject().value(button).toArray();
        ASSERT_EQ(r.size(), 4) << button.toStdString() << " " << shown();
        click(r[0].toInt() + r[2].toInt() / 2, r[1].toInt() + r[3].toInt() / 2);
    }

    ProgramUnderTest program;
    update_test::LoopbackServer server;
    update_test::SigningKey key;
    Display* display = nullptr;
};

TEST_F(UpdatesFromLaunch, CheckWhatsNewAndAVerifiedDownloadForTheUser) {
    publish(QByteArray(20000, 'q'));
    const QString authorities = program.filePath("update-server.pem");
    QFile pem(authorities);
    ASSERT_TRUE(pem.open(QIODevice::WriteOnly));
    pem.write(app_test::TestCertificate::shared().certificate.toPem());
    pem.close();
    QJsonObject settings{{"Open Window at Start", true},
                         {"updateServerHost", server.host()},
                         {"updatePublicKey", key.publicKeyBase64()},
                         {"updateServerCertificates", authorities},
                         {"shareInfoWithDevelopers", true}};
    ASSERT_NO_FATAL_FAILURE(program.writeSettings(QJsonDocument(settings).toJson()));
    QProcess* instance = program.launch();
    ASSERT_TRUE(program.waitUntilExpanding()) << instance->readAllStandardError().toStdString();

    // Made at launch, the checker sends the counters the user agreed to share.
    EXPECT_TRUE(waitUntil([&] { return server.requests.join(' ').contains("/once/"); }, 10000))
        << server.requests.join(' ').toStdString();

    // The settings' update tab, opened by link: "Check Now" checks at once
    // (a check link's own check would wait out the one at launch) and shows
    // the newer version.
    ASSERT_TRUE(program.launch({"quillmate://open?sheet=pref&tab=upd"})->waitForFinished(20000));
    ASSERT_TRUE(waitUntil([&] { return !window("Preferences").isEmpty(); }, 10000)) << shown();
    press("Preferences", "Check Now");
    ASSERT_TRUE(waitUntil([&] { return says(window("Preferences"), "New version 9.2 is available"); }, 15000))
        << shown() << server.requests.join(' ').toStdString();
    EXPECT_TRUE(server.requests.contains("/vck/quillmate.xml")) << server.requests.join(' ').toStdString();

    press("Preferences", "What's New");
    ASSERT_TRUE(waitUntil([&] { return !window("What's new in version 9.2?").isEmpty(); }, 10000)) << shown();
    EXPECT_TRUE(waitUntil([&] { return server.requests.contains("/whatsnew/quillmate/9.2-EN.txt"); }, 10000))
        << server.requests.join(' ').toStdString();

    // Nothing installs by itself: the verified package waits for the user.
    press("What's new in version 9.2?", "Download");
    ASSERT_TRUE(waitUntil([&] { return says(window("Quillmate Update"), "is downloaded and verified"); }, 15000))
        << shown();
    const QJsonObject offered = window("Quillmate Update").value("buttons").toObject();
    EXPECT_EQ(offered.size(), 3) << shown();
    EXPECT_TRUE(offered.contains("Close")) << shown();
}

}  // namespace
