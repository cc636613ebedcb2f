// The program as a user starts it, on the test X server with a private home:
// one instance per user, a second start that hands over and ends, a restart
// after SIGKILL that clears the spare keycodes and the stale socket, a hot
// key that another client holds, and no tray host.
#include <gtest/gtest.h>

#include "keystroke/shell/ControlServer.h"
#include "keystroke/shell/KeyboardServicesX11.h"
#include "platform/x11/InputCaptureX11.h"

#include <QDir>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QJsonArray>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest/QTest>

#include <X11/XKBlib.h>
#include <X11/keysym.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <csignal>
#include <functional>
#include <string>

#include <sys/stat.h>

using keystroke::shell::ControlServer;

namespace {

bool waitFor(const std::function<bool()>& condition, int milliseconds = 20000) {
    for (int waited = 0; waited < milliseconds; waited += 50) {
        if (condition()) {
            return true;
        }
        QTest::qWait(50);
    }
    return condition();
}

// How long a start of the program may take to answer, and an instance to
// end: a sanitizer build at the lowest priority beside a parallel build took
// over a minute for each. A start that fails ends the wait at once.
constexpr int kProgramWaitMs = 120000;

class ProgramInstance : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(home.isValid());
        runtime = home.filePath("runtime");
        ASSERT_EQ(::mkdir(QFile::encodeName(runtime).constData(), 0700), 0);
        display = XOpenDisplay(nullptr);
        ASSERT_NE(display, nullptr);
    }
    void TearDown() override {
        for (QProcess* program : programs) {
            if (program->state() != QProcess::NotRunning) {
                program->kill();
                program->waitForFinished(5000);
            }
            delete program;
        }
        if (display != nullptr) {
            XCloseDisplay(display);
        }
    }

    QProcessEnvironment environment() const {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("HOME", home.path());
        environment.insert("XDG_RUNTIME_DIR", runtime);
        environment.insert("XDG_CONFIG_HOME", home.filePath("config"));
        environment.insert("XDG_DATA_HOME", home.filePath("data"));
        environment.insert("XDG_STATE_HOME", home.filePath("state"));
        environment.insert("XDG_CACHE_HOME", home.filePath("cache"));
        environment.insert("QT_QPA_PLATFORM", "xcb");
        // No session bus: no tray host, no screen saver, no input method.
        environment.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + home.filePath("no-bus"));
        environment.remove("WAYLAND_DISPLAY");
        environment.remove("XDG_SESSION_TYPE");
        environment.remove("GTK_IM_MODULE");
        environment.remove("QT_IM_MODULE");
        environment.remove("XMODIFIERS");
        return environment;
    }

    QProcess* start(const QStringList& arguments = {}) {
        auto* program = new QProcess();
        programs << program;
        program->setProcessEnvironment(environment());
        program->start(QM_APP_PROGRAM, arguments);
        EXPECT_TRUE(program->waitForStarted());
        return program;
    }

    QString controlPath() const { return QDir(runtime).filePath("Quillmate/control"); }

    // A busy machine may hold the program's start for seconds: an answer
    // is waited for as long as the start may take.
    std::optional<QJsonObject> ask(const QJsonObject& request) {
        return ControlServer::send(request, kProgramWaitMs, controlPath());
    }

    // Waits until the instance started last answers its control socket; a
    // failure says what was seen.
    std::optional<QJsonObject> waitForStatus() {
        QElapsedTimer elapsed;
        elapsed.start();
        QProcess* program = programs.isEmpty() ? nullptr : programs.last();
        std::optional<QJsonObject> status;
        while (!(status = ask({{"command", "status"}})) && elapsed.elapsed() < kProgramWaitMs &&
               (program == nullptr || program->state() != QProcess::NotRunning)) {
            QTest::qWait(50);
        }
        if (!status && program != nullptr) {
            ADD_FAILURE() << "the program did not answer within " << elapsed.elapsed() << " ms; "
                          << (program->state() == QProcess::NotRunning
                                  ? "it ended with status " + std::to_string(program->exitCode())
                                  : std::string("it still runs"))
                          << "; standard error: "
                          << program->readAllStandardError().right(4000).toStdString();
        }
        return status;
    }

    KeySym symbolOf(int keycode) {
        XkbDescPtr map = XkbGetMap(display, XkbKeySymsMask, XkbUseCoreKbd);
        const KeySym symbol =
            XkbKeyNumSyms(map, keycode) > 0 ? XkbKeySymEntry(map, keycode, 0, 0) : NoSymbol;
        XkbFreeKeyboard(map, 0, True);
        return symbol;
    }

    int spareKeycode() {
        XkbDescPtr xkb = XkbGetMap(display, XkbKeySymsMask, XkbUseCoreKbd);
        int spare = -1;
        for (int keycode = xkb->max_key_code; keycode >= xkb->min_key_code && spare < 0;
             --keycode) {
            if (XkbKeyNumSyms(xkb, keycode) == 0) {
                spare = keycode;
            }
        }
        XkbFreeKeyboard(xkb, 0, True);
        return spare;
    }

    QTemporaryDir home;
    QString runtime;
    Display* display = nullptr;
    QList<QProcess*> programs;
};

}  // namespace

TEST_F(ProgramInstance, RunsWithoutATrayHostAndHandsASecondStartOver) {
    QProcess* first = start();
    auto status = waitForStatus();
    ASSERT_TRUE(status) << first->readAllStandardError().toStdString();
    // The control socket answers from early in the start on (a quit must
    // reach it at any moment); expansion begins once the sets are read.
    waitFor([&] {
        status = ask({{"command", "status"}});
        return status && status->value("enabled").toBool();
    }, kProgramWaitMs);
    ASSERT_TRUE(status);
    // No tray host runs on the test server: expansion works all the same.
    EXPECT_TRUE(status->value("enabled").toBool()) << status->value("statusLine").toString().toStdString();
    EXPECT_EQ(status->value("icon").toString(), "Qsmall");
    EXPECT_EQ(status->value("text").toString(), "");
    EXPECT_FALSE(status->value("trayIcon").toBool());
    // The first start without sets added the demo set and the double
    // capitals corrections, and said so.
    QByteArray firstOutput;
    EXPECT_TRUE(waitFor([&] {
        firstOutput += first->readAllStandardOutput();
        return firstOutput.contains("added its first sets (Demo Set, DOuble CAps)");
    }, kProgramWaitMs)) << firstOutput.toStdString();

    const auto sets = ask({{"command", "ruleSets"}});
    ASSERT_TRUE(sets);
    const QJsonArray list = sets->value("sets").toArray();
    ASSERT_EQ(list.size(), 2);
    EXPECT_EQ(list.first().toObject().value("name").toString(), "Demo Set");
    EXPECT_EQ(list.first().toObject().value("rules").toInt(), 8);
    EXPECT_EQ(list.last().toObject().value("name").toString(), "DOuble CAps");

    QProcess* second = start({"--some-argument"});
    ASSERT_TRUE(second->waitForFinished(kProgramWaitMs));
    EXPECT_EQ(second->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second->exitCode(), 0);
    EXPECT_TRUE(second->readAllStandardOutput().contains("already runs"));
    EXPECT_EQ(first->state(), QProcess::Running);
    const auto after = ask({{"command", "status"}});
    ASSERT_TRUE(after);
    EXPECT_EQ(after->value("secondStarts").toInt(), 1);

    EXPECT_TRUE(ask({{"command", "quit"}}));
    EXPECT_TRUE(first->waitForFinished(kProgramWaitMs));
    EXPECT_EQ(first->exitCode(), 0) << first->readAllStandardError().right(6000).toStdString();
}

TEST_F(ProgramInstance, AStartThatCannotExpandSaysWhyOnceAndInvitesNoTyping) {
    auto* program = new QProcess();
    programs << program;
    QProcessEnvironment wayland = environment();
    wayland.insert("XDG_SESSION_TYPE", "wayland");
    program->setProcessEnvironment(wayland);
    program->start(QM_APP_PROGRAM, {});
    ASSERT_TRUE(program->waitForStarted());
    const auto status = waitForStatus();
    ASSERT_TRUE(status) << program->readAllStandardError().toStdString();
    EXPECT_FALSE(status->value("enabled").toBool());
    // A quit ends the start where it stands: the sets are waited for first.
    QByteArray out;
    waitFor([&] {
        out += program->readAllStandardOutput();
        return out.contains("added its first sets");
    }, kProgramWaitMs);
    EXPECT_TRUE(ask({{"command", "quit"}}));
    ASSERT_TRUE(program->waitForFinished(kProgramWaitMs));
    out += program->readAllStandardOutput();
    const QByteArray err = program->readAllStandardError();
    // The demo sets are added, but nobody is asked to type what cannot
    // expand; the cause is said once, in the user's words.
    EXPECT_TRUE(out.contains("added its first sets")) << out.toStdString();
    EXPECT_FALSE(out.contains("Type \"sig\"")) << out.toStdString();
    EXPECT_EQ(err.count("Wayland sessions are not supported"), 1) << err.toStdString();
    EXPECT_FALSE(err.contains("hooks")) << err.toStdString();
}

// The X server goes away under the running program (a session killed, a
// remote display dropped): the program writes what it must and ends,
// instead of staying behind unreachable.
TEST_F(ProgramInstance, AnXServerThatGoesAwayEndsTheProgram) {
    if (QStandardPaths::findExecutable("Xvfb").isEmpty()) {
        GTEST_SKIP() << "Xvfb is not installed (scripts/install-deps installs it)";
    }
    // A server of this test's own, which it can end.
    QProcess server;
    server.setProcessChannelMode(QProcess::SeparateChannels);
    // -noreset: the probe below is the server's first client, and its end
    // would start the server over while the program connects.
    server.start("Xvfb", {"-displayfd", "1", "-noreset", "-nolisten", "tcp", "-screen", "0",
                          "640x480x24"});
    ASSERT_TRUE(server.waitForStarted());
    QByteArray number;
    ASSERT_TRUE(waitFor([&] {
        number += server.readAllStandardOutput();
        return number.contains('\n');
    }, kProgramWaitMs));
    // The program starts once the server takes a client: on a loaded
    // machine it was refused its connection now and then, and ended.
    const QByteArray serverName = ":" + number.trimmed();
    ASSERT_TRUE(waitFor([&] {
        Display* probe = XOpenDisplay(serverName.constData());
        if (probe == nullptr) {
            return false;
        }
        XCloseDisplay(probe);
        return true;
    }, kProgramWaitMs)) << "the server " << serverName.toStdString() << " takes no client";
    auto* program = new QProcess();
    programs << program;
    QProcessEnvironment onItsServer = environment();
    onItsServer.insert("DISPLAY", ":" + QString::fromLatin1(number.trimmed()));
    program->setProcessEnvironment(onItsServer);
    program->start(QM_APP_PROGRAM, {});
    ASSERT_TRUE(program->waitForStarted());
    ASSERT_TRUE(waitForStatus());
    waitFor([&] {
        const auto status = ask({{"command", "status"}});
        return status && status->value("enabled").toBool();
    }, kProgramWaitMs);
    server.terminate();
    ASSERT_TRUE(server.waitForFinished(kProgramWaitMs));
    EXPECT_TRUE(program->waitForFinished(kProgramWaitMs)) << "the program stays behind its server";
    const QByteArray err = program->readAllStandardError();
    EXPECT_EQ(program->exitStatus(), QProcess::NormalExit) << err.right(4000).toStdString();
    EXPECT_FALSE(err.contains("ERROR: AddressSanitizer")) << err.right(6000).toStdString();
}

TEST_F(ProgramInstance, RestartAfterSigkillClearsSpareKeycodesAndTheStaleSocket) {
    QProcess* first = start();
    ASSERT_TRUE(waitForStatus());
    ::kill(static_cast<pid_t>(first->processId()), SIGKILL);
    ASSERT_TRUE(first->waitForFinished(10000));
    ASSERT_TRUE(QFile::exists(controlPath()));  // left behind

    // What the killed instance left on the keyboard: a spare keycode still
    // carrying one of its characters, named in its record file.
    const int spare = spareKeycode();
    ASSERT_GE(spare, 0);
    KeySym symbols[2] = {0xe9, 0xe9};
    XChangeKeyboardMapping(display, spare, 2, symbols, 1);
    XSync(display, False);
    ASSERT_EQ(symbolOf(spare), KeySym(0xe9));
    const QString record = home.filePath("state/Quillmate/spare-keycodes");
    ASSERT_TRUE(QDir().mkpath(QFileInfo(record).path()));
    {
        QFile file(record);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray::number(spare) + " e9\n");
    }

    QProcess* second = start();
    const auto status = waitForStatus();
    ASSERT_TRUE(status) << second->readAllStandardError().toStdString();
    EXPECT_EQ(second->state(), QProcess::Running);
    EXPECT_TRUE(waitFor([&] { return symbolOf(spare) == NoSymbol; }, kProgramWaitMs));
    EXPECT_FALSE(QFile::exists(record));
    ASSERT_TRUE(ask({{"command", "quit"}}));
    EXPECT_TRUE(second->waitForFinished(kProgramWaitMs));
}

TEST_F(ProgramInstance, AHotKeyAnotherClientHoldsIsReportedAsAClash) {
    QProcess* program = start();
    ASSERT_TRUE(waitForStatus());
    // Another client takes Ctrl+Shift+P (evdev keycode 33) first.
    const int keycodeP = 33;
    XGrabKey(display, keycodeP, ControlMask | ShiftMask, DefaultRootWindow(display), False,
             GrabModeAsync, GrabModeAsync);
    XSync(display, False);
    const auto taken = ask({{"command", "pauseHotKey"}, {"shortcut", "393216,35"}});
    ASSERT_TRUE(taken);
    EXPECT_FALSE(taken->value("ok").toBool());
    EXPECT_TRUE(taken->value("error").toString().contains("another application already uses"))
        << taken->value("error").toString().toStdString();

    // A free combination registers, and pressing it through the server
    // pauses expansion.
    XUngrabKey(display, keycodeP, ControlMask | ShiftMask, DefaultRootWindow(display));
    XSync(display, False);
    const auto free = ask({{"command", "pauseHotKey"}, {"shortcut", "393216,35"}});
    ASSERT_TRUE(free);
    EXPECT_TRUE(free->value("registered").toBool());
    // Now we hold it: another client's grab is refused.
    static int lastError = 0;
    XErrorHandler previous = XSetErrorHandler([](Display*, XErrorEvent* event) {
        lastError = event->error_code;
        return 0;
    });
    XGrabKey(display, keycodeP, ControlMask | ShiftMask, DefaultRootWindow(display), False,
             GrabModeAsync, GrabModeAsync);
    XSync(display, False);
    XSetErrorHandler(previous);
    EXPECT_EQ(lastError, BadAccess);
    XUngrabKey(display, keycodeP, ControlMask | ShiftMask, DefaultRootWindow(display));
    XSync(display, False);
    // The reply names the key the number stands for: 35 is P.
    EXPECT_EQ(free->value("key").toString(), "P");

    // Key numbers are the settings' own. 33 is the X keycode of P but the
    // number of "[": the reply says so. A number without a key is refused,
    // and the shortcut in place stays.
    const auto bracket = ask({{"command", "pauseHotKey"}, {"shortcut", "393216,33"}});
    ASSERT_TRUE(bracket);
    EXPECT_TRUE(bracket->value("registered").toBool());
    EXPECT_EQ(bracket->value("key").toString(), "[");
    const auto none = ask({{"command", "pauseHotKey"}, {"shortcut", "393216,66"}});
    ASSERT_TRUE(none);
    EXPECT_FALSE(none->value("ok").toBool());
    EXPECT_TRUE(none->value("error").toString().contains("P is 35")) << none->value("error").toString().toStdString();
    const Window root = DefaultRootWindow(display);
    const int keycodeBracket = XKeysymToKeycode(display, XK_bracketleft);
    lastError = 0;
    previous = XSetErrorHandler([](Display*, XErrorEvent* event) {
        lastError = event->error_code;
        return 0;
    });
    XGrabKey(display, keycodeBracket, ControlMask | ShiftMask, root, False, GrabModeAsync, GrabModeAsync);
    XSync(display, False);
    XSetErrorHandler(previous);
    EXPECT_EQ(lastError, BadAccess) << "the refused number left the shortcut of [ in place";

    ASSERT_TRUE(ask({{"command", "quit"}}));
    EXPECT_TRUE(program->waitForFinished(kProgramWaitMs));
}

TEST_F(ProgramInstance, ATrayHostGetsTheIcon) {
    // A minimal tray host: it owns the tray selection and announces itself,
    // and the icon's dock request arrives at its window.
    const Window root = DefaultRootWindow(display);
    const Atom selection = XInternAtom(display, "_NET_SYSTEM_TRAY_S0", False);
    const Atom opcode = XInternAtom(display, "_NET_SYSTEM_TRAY_OPCODE", False);
    const Window host = XCreateSimpleWindow(display, root, 0, 0, 1, 1, 0, 0, 0);
    XSetSelectionOwner(display, selection, host, CurrentTime);
    XEvent announce{};
    announce.xclient.type = ClientMessage;
    announce.xclient.window = root;
    announce.xclient.message_type = XInternAtom(display, "MANAGER", False);
    announce.xclient.format = 32;
    announce.xclient.data.l[0] = CurrentTime;
    announce.xclient.data.l[1] = long(selection);
    announce.xclient.data.l[2] = long(host);
    XSendEvent(display, root, False, StructureNotifyMask, &announce);
    XSync(display, False);

    QProcess* program = start();
    ASSERT_TRUE(waitForStatus());
    bool dockRequested = false;
    waitFor([&] {
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == ClientMessage && event.xclient.message_type == opcode &&
                event.xclient.data.l[1] == 0) {
                dockRequested = true;
            }
        }
        return dockRequested;
    }, kProgramWaitMs);
    EXPECT_TRUE(dockRequested);
    const auto status = ask({{"command", "status"}});
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->value("trayIcon").toBool());
    XSetSelectionOwner(display, selection, None, CurrentTime);
    XDestroyWindow(display, host);
    XSync(display, False);
    ASSERT_TRUE(ask({{"command", "quit"}}));
    EXPECT_TRUE(program->waitForFinished(kProgramWaitMs));
}

TEST(CaptureWatchdog, SeesTheRawKeySelectionOfTheCapture) {
    platform::SystemClock clock;
    keystroke::shell::KeyboardServicesX11 keyboard(QByteArray(), clock, QString());
    ASSERT_TRUE(keyboard.problem().isEmpty()) << keyboard.problem().toStdString();
    EXPECT_FALSE(keyboard.isHealthy());
    ASSERT_TRUE(keyboard.install());
    EXPECT_TRUE(keyboard.capture()->selectionIntact());
    EXPECT_TRUE(keyboard.isHealthy());
    keyboard.capture()->stop();
    EXPECT_FALSE(keyboard.isHealthy());
    EXPECT_TRUE(keyboard.repair());
    EXPECT_TRUE(keyboard.isHealthy());
    keyboard.remove();
    EXPECT_FALSE(keyboard.isInstalled());
}

TEST_F(ProgramInstance, ARuleTypedIntoAReceiverWindowExpands) {
    QProcess* program = start();
    const auto status = waitForStatus();
    ASSERT_TRUE(status) << program->readAllStandardError().toStdString();
    ASSERT_TRUE(waitFor([&] {
        const auto now = ask({{"command", "status"}});
        return now && now->value("enabled").toBool();
    }, kProgramWaitMs));

    QPlainTextEdit receiver;
    receiver.resize(600, 200);
    receiver.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&receiver));
    receiver.setPlainText("Hi ");
    receiver.moveCursor(QTextCursor::End);
    XSetInputFocus(display, Window(receiver.winId()), RevertToParent, CurrentTime);
    XSync(display, False);
    ASSERT_TRUE(waitFor([&] { return receiver.hasFocus(); }));

    // The user types "sig" and a space (the demo set's signature rule), key
    // by key through the server's test keyboard.
    for (const unsigned int keycode : {39U, 31U, 42U, 65U}) {
        XTestFakeKeyEvent(display, keycode, True, CurrentTime);
        XTestFakeKeyEvent(display, keycode, False, CurrentTime);
        XSync(display, False);
        QTest::qWait(30);
    }
    const QString expected = "Hi Best regards\n\nAlex Sample\nExample Ltd. ";
    EXPECT_TRUE(waitFor([&] { return receiver.toPlainText() == expected; }, kProgramWaitMs))
        << QString(receiver.toPlainText()).replace(u'\n', QStringLiteral("\\n")).toStdString();

    // A one-line rule goes out as keys: "smile" and a space.
    // The clipboard of the pasted signature is restored (1.5 s on an idle
    // machine; more while the other tests load it).
    QTest::qWait(3000);
    for (const unsigned int keycode : {39U, 58U, 31U, 46U, 26U, 65U}) {
        XTestFakeKeyEvent(display, keycode, True, CurrentTime);
        XTestFakeKeyEvent(display, keycode, False, CurrentTime);
        XSync(display, False);
        QTest::qWait(30);
    }
    EXPECT_TRUE(waitFor([&] { return receiver.toPlainText() == expected + "😀 "; }, kProgramWaitMs))
        << QString(receiver.toPlainText()).replace(u'\n', QStringLiteral("\\n")).toStdString()
        << "\nthe program said: " << program->readAllStandardError().right(4000).toStdString();

    // Paused, the same keys stay as typed.
    ASSERT_TRUE(ask({{"command", "pause"}}));
    for (const unsigned int keycode : {39U, 58U, 31U, 46U, 26U, 65U}) {
        XTestFakeKeyEvent(display, keycode, True, CurrentTime);
        XTestFakeKeyEvent(display, keycode, False, CurrentTime);
        XSync(display, False);
        QTest::qWait(30);
    }
    // Every key arrived (late on a busy machine), and after a while still
    // nothing expanded.
    EXPECT_TRUE(waitFor([&] { return receiver.toPlainText() == expected + "😀 smile "; }, kProgramWaitMs))
        << QString(receiver.toPlainText()).replace(u'\n', QStringLiteral("\\n")).toStdString();
    QTest::qWait(500);
    EXPECT_EQ(receiver.toPlainText(), expected + "😀 smile ");

    // A script expands a rule by name at the caret.
    ASSERT_TRUE(ask({{"command", "resume"}}));
    ASSERT_TRUE(waitFor([&] {
        const auto now = ask({{"command", "status"}});
        return now && now->value("enabled").toBool();
    }, kProgramWaitMs));
    const auto expanded = ask({{"command", "expand"}, {"text", "smile"}});
    ASSERT_TRUE(expanded);
    EXPECT_TRUE(expanded->value("ok").toBool());
    EXPECT_TRUE(waitFor([&] { return receiver.toPlainText() == expected + "😀 smile 😀"; }, kProgramWaitMs))
        << QString(receiver.toPlainText()).replace(u'\n', QStringLiteral("\\n")).toStdString();

    ASSERT_TRUE(ask({{"command", "quit"}}));
    EXPECT_TRUE(program->waitForFinished(kProgramWaitMs));
}
