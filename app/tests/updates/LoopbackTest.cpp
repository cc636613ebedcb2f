// Against a loopback HTTPS server whose certificate only the test trusts: the
// fetch rules, the alert with each result, the what's-new chain, and the
// package download with its verification and hand-off.
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDialog>
#include <QDir>
#include <QMessageBox>
#include <QTimer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include "platform/sim/FakeClock.h"
#include "tests/updates/UpdateTestSupport.h"
#include "updates/PackageDownload.h"
#include "updates/UpdateFolders.h"
#include "updates/UpdateSettings.h"
#include "updates/WhatsNew.h"
#include "windows/updates/DownloadWindow.h"
#include "windows/updates/NewVersionAlertBox.h"
#include "windows/updates/UpdateWindows.h"
#include "windows/updates/WhatsNewWindow.h"

using namespace updates;
using update_test::LoopbackServer;
using update_test::Route;

namespace {

QByteArray packageBytes(int size) {
    QByteArray data(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i) data[i] = char((i * 7 + 3) & 0xff);
    return data;
}

class FakeHandOff final : public PackageHandOff {
  public:
    bool showInFolder(const QString& path) override {
        shown.append(path);
        return true;
    }
    bool openWithSoftwareInstaller(const QString& path) override {
        opened.append(path);
        return true;
    }
    QStringList shown, opened;
};

struct LoopbackChecker {
    LoopbackServer server;
    update_test::TempDefaults store;
    platform::sim::FakeClock clock;
    update_test::SigningKey key;
    std::shared_ptr<NewVersionAlertBox> box = std::make_shared<NewVersionAlertBox>();
    std::unique_ptr<QMVersionChecker> checker;
    int downloads = 0;
    int whatsNew = 0;

    explicit LoopbackChecker(bool onWorker = false, std::shared_ptr<NewVersionAlertBox> presenter = {}) {
        if (presenter) box = std::move(presenter);
        store.defaults->setStringForKey(server.host(), keys::updateServerHost);
        store.defaults->setStringForKey(key.publicKeyBase64(), keys::updatePublicKey);
        CheckerEnvironment env;
        env.defaults = store.defaults.get();
        env.clock = &clock;
        env.bootTime = [this] { return clock.now().time_since_epoch(); };
        env.idleTime = [] { return 1000.0; };
        env.fullScreen = [] { return false; };
        env.timer = std::make_shared<update_test::RecordingTimer>();
        env.server = std::make_shared<HttpsUpdateServer>(server.policy());
        env.presenter = box;
        env.hasOption = [](const QString&) { return false; };
        env.updateAppSettings = [](const QString&) {};
        env.facts = [] { return UsageFacts{}; };
        env.currentVersion = QStringLiteral("9.0");
        env.systemVersion = QStringLiteral("12");
        env.synchronousChecks = !onWorker;
        env.pauseBeforeCounters = 0;
        checker = std::make_unique<QMVersionChecker>(env);
        checker->setActions([this] { ++downloads; }, [this] { ++whatsNew; });
        checker->start();
    }

    // Publishes version 9.2 with a package signed by the test key.
    QByteArray publish(const QByteArray& package, const QString& name = QStringLiteral("quillmate_9.2_amd64.deb"),
                       bool withLength = true) {
        const QString digest = QString::fromLatin1(QCryptographicHash::hash(package, QCryptographicHash::Sha256).toHex());
        const QString signature = key.sign(signedPackageText(name, QStringLiteral("9.2"), digest));
        const QByteArray file =
            "<XML_DIZ_INFO><Program_Info><Program_Version>9.2</Program_Version>"
            "<Program_Release_Year>2025</Program_Release_Year><Program_Release_Month>3</Program_Release_Month>"
            "<Program_Release_Day>7</Program_Release_Day><Program_Package_File>" + name.toUtf8() +
            "</Program_Package_File><Program_Package_SHA256>" + digest.toUtf8() +
            "</Program_Package_SHA256><Program_Package_Signature>" + signature.toUtf8() +
            "</Program_Package_Signature></Program_Info></XML_DIZ_INFO>";
        server.routes[QStringLiteral("/vck/quillmate.xml")] = Route{200, file, true, {}};
        server.routes[QStringLiteral("/downloads/products/quillmate/") + name] = Route{200, package, withLength, {}};
        return file;
    }
    void check() {
        clock.advance(std::chrono::seconds(200));
        checker->checkNow(true);
        QCoreApplication::processEvents();
    }
};

QStringList updateFolders() {
    return QDir(updatesBaseFolder()).entryList({kUpdateFolderPrefix + QLatin1Char('*')}, QDir::Dirs | QDir::Hidden);
}

}  // namespace

TEST(UpdateFetch, OnlyHttpsOnTheUpdateHost) {
    LoopbackServer server;
    server.routes[QStringLiteral("/ok.txt")] = Route{200, "hello", true, {}};
    server.routes[QStringLiteral("/big.txt")] = Route{200, QByteArray(5000, 'x'), false, {}};
    server.routes[QStringLiteral("/moved")] = Route{302, "", true, server.base().toUtf8() + "ok.txt"};
    server.routes[QStringLiteral("/tohttp")] =
        Route{302, "", true, "http://127.0.0.1:" + QByteArray::number(server.port()) + "/ok.txt"};
    server.routes[QStringLiteral("/away")] = Route{302, "", true, "https://localhost:" + QByteArray::number(server.port()) + "/ok.txt"};
    const FetchPolicy policy = server.policy();
    struct Case {
        const char* name;
        QString address;
        qint64 cap;
        std::optional<QByteArray> expected;
    };
    const Case cases[] = {
        {"plain fetch", server.base() + QStringLiteral("ok.txt"), 100, QByteArray("hello")},
        {"redirect on the same host", server.base() + QStringLiteral("moved"), 100, QByteArray("hello")},
        {"redirect to http", server.base() + QStringLiteral("tohttp"), 100, std::nullopt},
        {"redirect to another host", server.base() + QStringLiteral("away"), 100, std::nullopt},
        {"plain http", QStringLiteral("http://127.0.0.1:%1/ok.txt").arg(server.port()), 100, std::nullopt},
        {"too large without a length", server.base() + QStringLiteral("big.txt"), 1000, std::nullopt},
        {"missing", server.base() + QStringLiteral("nothing"), 100, std::nullopt},
    };
    for (const Case& c : cases) {
        const FetchResult result = fetchBlocking(QUrl(c.address), policy, c.cap);
        EXPECT_EQ(result.data, c.expected) << c.name << ": " << result.error.toStdString();
    }
    // Without trusting the test certificate the server is refused.
    FetchPolicy untrusted = policy;
    untrusted.ssl.reset();
    EXPECT_FALSE(fetchBlocking(QUrl(server.base() + QStringLiteral("ok.txt")), untrusted, 100).data);
}

TEST(UpdateAlert, EachButtonGivesItsResult) {
    struct Case {
        const char* button;
        int downloads, whatsNew;
        QString skip;
    };
    const Case cases[] = {
        {"download", 1, 0, QString()},
        {"skip", 0, 0, QStringLiteral("9.2")},
        {"notNow", 0, 0, QString()},
        {"whatsNew", 0, 1, QString()},
    };
    for (const Case& c : cases) {
        LoopbackChecker f;
        f.publish(packageBytes(100));
        f.check();
        QMessageBox* box = f.box->currentBox();
        ASSERT_NE(box, nullptr) << c.button;
        EXPECT_EQ(box->text(), QStringLiteral("A newer version of Quillmate is available."));
        auto* button = box->findChild<QPushButton*>(QLatin1String(c.button));
        ASSERT_NE(button, nullptr) << c.button;
        button->click();
        QCoreApplication::processEvents();
        EXPECT_EQ(f.downloads, c.downloads) << c.button;
        EXPECT_EQ(f.whatsNew, c.whatsNew) << c.button;
        EXPECT_EQ(f.store.defaults->stringForKey(keys::versionToSkip), c.skip) << c.button;
    }
}

TEST(UpdateAlert, CheckOnAWorkerThread) {
    LoopbackChecker f(true);
    f.publish(packageBytes(100));
    bool completed = false;
    QObject::connect(f.checker.get(), &LWVersionChecker::checkCompletedSignal, [&] { completed = true; });
    f.clock.advance(std::chrono::seconds(200));
    f.checker->checkNow(true);
    ASSERT_TRUE(update_test::processUntil([&] { return completed; }));
    EXPECT_EQ(f.checker->availableVersion(), QStringLiteral("9.2"));
    EXPECT_NE(f.box->currentBox(), nullptr);
    EXPECT_TRUE(f.checker->versionStatusMessage().endsWith(
        QStringLiteral(": New version 9.2 is available. You have version 9.0.")))
        << f.checker->versionStatusMessage().toStdString();
}

TEST(UpdateAlert, NotShownOverAnotherSheet) {
    QWidget listWindow;
    listWindow.show();
    QDialog sheet(&listWindow);
    sheet.setWindowModality(Qt::WindowModal);
    sheet.show();
    auto presenter = std::make_shared<NewVersionAlertBox>([&] { return &listWindow; });
    LoopbackChecker f(false, presenter);
    f.publish(packageBytes(100));
    f.check();
    EXPECT_EQ(presenter->currentBox(), nullptr);
    sheet.hide();
    f.check();
    ASSERT_NE(presenter->currentBox(), nullptr);
    EXPECT_EQ(presenter->currentBox()->parentWidget(), &listWindow);
    EXPECT_EQ(presenter->currentBox()->windowModality(), Qt::WindowModal);
}

TEST(UpdateAlert, ReturnDoesNotDownload) {
    LoopbackChecker f;
    f.publish(packageBytes(100));
    f.check();
    QMessageBox* box = f.box->currentBox();
    ASSERT_NE(box, nullptr);
    EXPECT_FALSE(box->findChild<QPushButton*>(QStringLiteral("download"))->isDefault());
    QTest::keyClick(box, Qt::Key_Return);
    QCoreApplication::processEvents();
    EXPECT_EQ(f.downloads, 0);
}

TEST(WhatsNewChain, NewestToOldestThenStopsAtTheRunningVersion) {
    LoopbackChecker f;
    f.publish(packageBytes(10));
    f.check();
    f.server.routes[QStringLiteral("/whatsnew/quillmate/9.2-EN.txt")] = Route{200, "9.1-EN\r\nFaster\r\n\r\nSafer\r\n", true, {}};
    f.server.routes[QStringLiteral("/whatsnew/quillmate/9.1-EN.txt")] = Route{200, "9.0-EN\nSmaller\n", false, {}};
    f.server.routes[QStringLiteral("/whatsnew/quillmate/9.0-EN.txt")] = Route{200, "\nOld\n", true, {}};
    WhatsNewWindow window;
    window.showFor(*f.checker, QStringLiteral("EN"));
    ASSERT_TRUE(update_test::processUntil([&] { return window.partsShown() == 2; }));
    update_test::processUntil([&] { return false; }, 200);
    EXPECT_EQ(window.partsShown(), 2);
    const QString bullet = QString(QChar(0x2022)) + QLatin1Char('\t');
    EXPECT_EQ(window.text(), QStringLiteral("9.2-EN\n") + bullet + QStringLiteral("Faster\n") + bullet +
                                 QStringLiteral("Safer\n\n9.1-EN\n") + bullet + QStringLiteral("Smaller\n"));
    EXPECT_EQ(window.windowTitle(), QStringLiteral("What's new in version 9.2?"));
    EXPECT_EQ(window.skipButton()->text(), QStringLiteral("Skip Version 9.2"));
    EXPECT_FALSE(window.windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_FALSE(f.server.requests.contains(QStringLiteral("/whatsnew/quillmate/9.0-EN.txt")));
}

TEST(WhatsNewChain, EnglishFallbackAndCycles) {
    LoopbackChecker f;
    f.publish(packageBytes(10));
    f.check();
    f.server.routes[QStringLiteral("/whatsnew/quillmate/9.2.txt")] = Route{200, "9.1\nNeu\n", true, {}};
    f.server.routes[QStringLiteral("/whatsnew/quillmate/9.1.txt")] = Route{200, "9.2\nLoop\n", true, {}};
    WhatsNewWindow window;
    window.showFor(*f.checker, QStringLiteral("DE"));
    ASSERT_TRUE(update_test::processUntil([&] { return window.partsShown() == 2; }));
    update_test::processUntil([&] { return false; }, 200);
    EXPECT_EQ(window.partsShown(), 2) << "the cycle back to 9.2 stops";
    EXPECT_TRUE(window.text().startsWith(QStringLiteral("This information is available in English only.\n\n9.2\n")))
        << window.text().toStdString();
}

TEST(WhatsNewChain, AtMostTwentyParts) {
    update_test::TableServer server;
    for (int i = 100; i > 0; --i) {
        server.answers[QStringLiteral("/n/1.%1-EN.txt").arg(i)] = QStringLiteral("1.%1-EN\nx\n").arg(i - 1).toUtf8();
    }
    int parts = 0;
    fetchWhatsNewChain(server, QStringLiteral("https://h/n/"), QStringLiteral("1.100-EN"), QStringLiteral("1.0"), 1000,
                       [&](const WhatsNewPart&) { ++parts; });
    EXPECT_EQ(parts, kMaxWhatsNewParts);
}

TEST(PackageDownloadTest, VerifiedWithAndWithoutLengthAndHandedOff) {
    for (const bool withLength : {true, false}) {
        LoopbackChecker f;
        const QByteArray package = packageBytes(300000);
        f.publish(package, QStringLiteral("quillmate_9.2_amd64.deb"), withLength);
        // The body arrives in two parts whatever the loopback connection
        // does: the rest is sent once the window reported a share (with a
        // length) or after a moment (without one, where it must not).
        f.server.routes[QStringLiteral("/downloads/products/quillmate/quillmate_9.2_amd64.deb")].holdAfter =
            package.size() / 3;
        f.check();
        auto handOff = std::make_shared<FakeHandOff>();
        DownloadWindow window(handOff);
        QSignalSpy progress(&window.download(), &PackageDownload::progress);
        QObject::connect(&window.download(), &PackageDownload::progress, &f.server, [&](double share) {
            if (share > 0) f.server.releaseHeld();
        });
        QTimer fallback;
        fallback.setSingleShot(true);
        QObject::connect(&fallback, &QTimer::timeout, &f.server, [&] { f.server.releaseHeld(); });
        ASSERT_TRUE(window.startForChecker(*f.checker, f.server.policy().ssl));
        EXPECT_EQ(window.message(), QStringLiteral("Downloading quillmate_9.2_amd64.deb."));
        ASSERT_TRUE(update_test::processUntil([&] {
            if (f.server.holdsAnswers() && !fallback.isActive()) fallback.start(withLength ? 10000 : 300);
            return window.done() || window.cancelButton()->text() == "Close";
        }));
        ASSERT_TRUE(window.done()) << window.message().toStdString();
        EXPECT_EQ(window.percent(), 100);
        std::vector<double> seen;
        for (const QList<QVariant>& call : progress) seen.push_back(call.first().toDouble());
        ASSERT_FALSE(seen.empty());
        EXPECT_EQ(seen.back(), 100);
        const bool partial = std::any_of(seen.begin(), seen.end(), [](double p) { return p > 0 && p < 100; });
        EXPECT_EQ(partial, withLength) << "a share is shown only with a known length";
        const QString path = window.download().destinationPath();
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll(), package);
        EXPECT_EQ(QFileInfo(path).absolutePath().section(QLatin1Char('/'), 0, -2), updatesBaseFolder());
        EXPECT_EQ(QFileInfo(QFileInfo(path).absolutePath()).permissions() & (QFile::ReadGroup | QFile::ReadOther), 0);
        window.showInFolderButton()->click();
        window.openButton()->click();
        EXPECT_EQ(handOff->shown, QStringList{path});
        EXPECT_EQ(handOff->opened, QStringList{path});
        removeUpdateFolder(QFileInfo(path).absolutePath());
    }
}

TEST(PackageDownloadTest, RefusedDownloadsRemoveTheirFolder) {
    struct Case {
        const char* name;
        std::function<void(LoopbackChecker&, const QByteArray&)> spoil;
        QString message;
    };
    const QString name = QStringLiteral("quillmate_9.2_amd64.deb");
    const QString route = QStringLiteral("/downloads/products/quillmate/") + name;
    const Case cases[] = {
        {"wrong digest",
         [&](LoopbackChecker& f, const QByteArray& p) { f.server.routes[route].body = p + "x"; },
         QStringLiteral("Verification failed.")},
        {"wrong signature",
         [&](LoopbackChecker& f, const QByteArray&) {
             update_test::SigningKey other;
             f.store.defaults->setStringForKey(other.publicKeyBase64(), keys::updatePublicKey);
         },
         QStringLiteral("Verification failed.")},
        {"too large",
         [&](LoopbackChecker& f, const QByteArray&) { f.store.defaults->setIntegerForKey(1000, keys::updateMaxPackageBytes); },
         QStringLiteral("Download failed.")},
        {"too large without a length",
         [&](LoopbackChecker& f, const QByteArray&) {
             f.server.routes[route].withLength = false;
             f.store.defaults->setIntegerForKey(1000, keys::updateMaxPackageBytes);
         },
         QStringLiteral("Download failed.")},
        {"redirect to http",
         [&](LoopbackChecker& f, const QByteArray&) {
             f.server.routes[route] = Route{302, "", true, "http://127.0.0.1:" + QByteArray::number(f.server.port()) + "/x.deb"};
         },
         QStringLiteral("Download failed.")},
        {"server error",
         [&](LoopbackChecker& f, const QByteArray&) { f.server.routes[route] = Route{500, "no", true, {}}; },
         QStringLiteral("Download failed.")},
    };
    for (const Case& c : cases) {
        LoopbackChecker f;
        const QByteArray package = packageBytes(5000);
        f.publish(package, name);
        f.check();
        c.spoil(f, package);
        DownloadWindow window(std::make_shared<FakeHandOff>());
        window.startForChecker(*f.checker, f.server.policy().ssl);
        ASSERT_TRUE(update_test::processUntil([&] { return window.cancelButton()->text() == QStringLiteral("Close"); })) << c.name;
        EXPECT_FALSE(window.done()) << c.name;
        EXPECT_EQ(window.message(), c.message) << c.name;
        EXPECT_TRUE(updateFolders().isEmpty()) << c.name;
    }
    // A plain-http package address is refused before anything is fetched.
    PackageDownload download;
    QSignalSpy failed(&download, &PackageDownload::failed);
    PackageDownload::Request request;
    request.folder = createUpdateFolder(updatesBaseFolder(), QStringLiteral("9.2"));
    request.url = QUrl(QStringLiteral("http://127.0.0.1:1/x.deb"));
    request.policy.host = QStringLiteral("127.0.0.1");
    request.maxBytes = 100;
    request.expected.fileName = QStringLiteral("x.deb");
    download.start(request);
    EXPECT_EQ(failed.count(), 1);
    EXPECT_TRUE(updateFolders().isEmpty());
}

TEST(PackageDownloadTest, CancelRemovesTheFolder) {
    LoopbackChecker f;
    f.publish(packageBytes(100));
    f.check();
    // Cancelled before any answer arrives.
    f.server.routes[QStringLiteral("/downloads/products/quillmate/quillmate_9.2_amd64.deb")] = Route{200, "", false, {}};
    DownloadWindow window(std::make_shared<FakeHandOff>());
    ASSERT_TRUE(window.startForChecker(*f.checker, f.server.policy().ssl));
    ASSERT_EQ(updateFolders().size(), 1);
    EXPECT_TRUE(window.indeterminate());
    window.cancelButton()->click();
    EXPECT_TRUE(updateFolders().isEmpty());
    EXPECT_FALSE(window.download().running());
}

TEST(PackageDownloadTest, RedirectOnTheSameHostAndOverwrite) {
    LoopbackChecker f;
    const QByteArray package = packageBytes(20000);
    const QString name = QStringLiteral("quillmate_9.2_amd64.deb");
    f.publish(package, name);
    f.check();
    f.server.routes[QStringLiteral("/mirror/") + name] = Route{200, package, true, {}};
    f.server.routes[QStringLiteral("/downloads/products/quillmate/") + name] =
        Route{302, "moved", true, f.server.base().toUtf8() + "mirror/" + name.toUtf8()};
    PackageDownload download;
    QSignalSpy finished(&download, &PackageDownload::finished);
    QSignalSpy failed(&download, &PackageDownload::failed);
    PackageDownload::Request request;
    request.folder = createUpdateFolder(updatesBaseFolder(), QStringLiteral("9.2"));
    {
        QFile stale(request.folder + QLatin1Char('/') + name);
        ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
        stale.write(QByteArray(50000, 'z'));  // longer than the package: must be cut
    }
    request.url = QUrl(f.checker->downloadURL());
    request.policy = f.server.policy();
    request.maxBytes = 1 << 20;
    request.expected = {name, QStringLiteral("9.2"), f.checker->packageSHA256(), f.checker->packageSignature(),
                        f.key.publicKeyBase64()};
    download.start(request);
    ASSERT_TRUE(update_test::processUntil([&] { return finished.count() + failed.count() > 0; }));
    ASSERT_EQ(finished.count(), 1) << (failed.isEmpty() ? "" : failed.first().first().toString().toStdString());
    QFile file(download.destinationPath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), package);
    removeUpdateFolder(request.folder);
}

TEST(UpdateWindowsWiring, AlertButtonsOpenTheWindows) {
    LoopbackChecker f;
    f.publish(packageBytes(1000));
    f.check();
    QWidget listWindow;
    listWindow.show();
    auto handOff = std::make_shared<FakeHandOff>();
    installUpdateWindows(*f.checker, [&] { return &listWindow; }, handOff);
    f.server.routes[QStringLiteral("/whatsnew/quillmate/9.2-EN.txt")] = Route{200, "\nBetter\n", true, {}};
    f.checker->handleAlertResult(AlertWhatsNew);
    WhatsNewWindow* whatsNew = WhatsNewWindow::shared();
    EXPECT_TRUE(whatsNew->isVisible());
    update_test::processUntil([&] { return whatsNew->partsShown() >= 1; }, 5000);
    whatsNew->close();
    f.checker->handleAlertResult(AlertDownload);
    EXPECT_FALSE(listWindow.isVisible()) << "the list window closes for the download";
    DownloadWindow* download = DownloadWindow::shared();
    EXPECT_TRUE(download->isVisible());
    ASSERT_TRUE(update_test::processUntil([&] { return download->cancelButton()->text() == QStringLiteral("Close"); }));
    // The shared window uses the real policy, which does not trust the test
    // certificate: the download fails cleanly and leaves no folder.
    EXPECT_EQ(download->message(), QStringLiteral("Download failed."));
    EXPECT_TRUE(updateFolders().isEmpty());
    download->close();
    QCoreApplication::processEvents();
}
