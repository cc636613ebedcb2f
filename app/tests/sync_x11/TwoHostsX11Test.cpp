// Two programs with homes of their own share one folder, each choosing it
// in the preferences window of the running program (the path typed into the
// field as a user does). Each gets the other's rules within its poll, without
// a restart; and a peer's edit that arrives while our own store refuses
// writes is taken in once the store accepts again.
#include <gtest/gtest.h>

#include "common/ProgramUnderTest.h"
#include "foundation/QMURLServer.h"

#include <QDirIterator>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMap>

#include <sqlite3.h>

#include "common/X11Pointer.h"

namespace {

using app_test::ProgramUnderTest;
using app_test::waitUntil;

// The poll, the check's delay, the wait for an idle user (10 s after the
// last key typed on the test's server) and the debounced save bound it.
constexpr int peerArrivalMs = 45000;

class TwoHosts : public ::testing::Test, protected app_test::X11Pointer {
  protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(one.prepareHome());
        ASSERT_NO_FATAL_FAILURE(two.prepareHome());
        shared = one.filePath("shared");
        ASSERT_TRUE(QDir().mkpath(shared));
        display = XOpenDisplay(nullptr);
        ASSERT_NE(display, nullptr);
        attach(display);
    }
    void TearDown() override {
        one.end(ProgramUnderTest::Ending::Kill);
        two.end(ProgramUnderTest::Ending::Kill);
        if (display != nullptr) {
            XCloseDisplay(display);
        }
    }

    // While another program holds the database locked, an answer can wait
    // for a read of the program's that waits its turn for the lock.
    static QJsonObject script(const ProgramUnderTest& program, const QJsonObject& request) {
        const auto answer = QMURLServer::sendScript(QJsonDocument(request).toJson(QJsonDocument::Compact), 30000,
                                                    program.runtime() + "/Quillmate/commands");
        return answer ? QJsonDocument::fromJson(*answer).object() : QJsonObject{};
    }

    // The demo sets of both hosts are one set once they share a folder, so
    // each host writes into a set of its own, found by its name.
    static QString setNamed(const ProgramUnderTest& program, const QString& name) {
        for (const QJsonValue& set : script(program, {{"command", "listSets"}}).value("sets").toArray()) {
            if (set.toObject().value("name").toString() == name) {
                return set.toObject().value("id").toString();
            }
        }
        return {};
    }

    static void addSet(const ProgramUnderTest& program, const QString& name) {
        const QJsonObject added = script(program, {{"command", "addSet"}, {"name", name}});
        EXPECT_TRUE(added.value("ok").toBool()) << QJsonDocument(added).toJson().toStdString();
    }

    static void addRule(const ProgramUnderTest& program, const QString& setName, const QString& abbreviation,
                        const QString& expansion) {
        const QJsonObject added =
            script(program, {{"command", "addRule"}, {"set", setNamed(program, setName)},
                             {"abbreviation", abbreviation}, {"expansion", expansion}});
        EXPECT_TRUE(added.value("ok").toBool()) << QJsonDocument(added).toJson().toStdString();
    }

    // Every rule the program lists, in any set: abbreviation to expansion.
    static QMap<QString, QString> rules(const ProgramUnderTest& program) {
        QMap<QString, QString> found;
        for (const QJsonValue& set : script(program, {{"command", "listSets"}}).value("sets").toArray()) {
            const QJsonObject listed =
                script(program, {{"command", "getSet"}, {"set", set.toObject().value("id").toString()}});
            for (const QJsonValue& rule : listed.value("rules").toArray()) {
                found.insert(rule.toObject().value("abbreviation").toString(),
                             rule.toObject().value("expansion").toString());
            }
        }
        return found;
    }

    bool arrives(const ProgramUnderTest& program, const QString& abbreviation, const QString& expansion) {
        return waitUntil([&] { return rules(program).value(abbreviation) == expansion; }, peerArrivalMs, 500);
    }

    // Printable ASCII of a US keyboard, key by key.
    void type(const QString& text) {
        static const QMap<QChar, QPair<KeySym, bool>> punctuation = {
            {u'/', {XK_slash, false}}, {u'.', {XK_period, false}}, {u'-', {XK_minus, false}},
            {u'_', {XK_minus, true}},  {u'~', {XK_grave, true}},   {u' ', {XK_space, false}}};
        for (const QChar c : text) {
            if (punctuation.contains(c)) {
                key(punctuation.value(c).first, false, punctuation.value(c).second);
            } else {
                key(XStringToKeysym(QString(c.toLower()).toLatin1().constData()), false, c.isUpper());
            }
        }
    }

    // Opens the preferences of the running program, types the folder into
    // the sync field and confirms with Return, as the user does.
    void chooseSyncedFolder(const ProgramUnderTest& program) {
        const auto opened = program.ask({{"command", "open"}, {"sheet", "pref"}});
        ASSERT_TRUE(opened && opened->value("sheetOpen").toBool());
        Window sheet = 0;
        ASSERT_TRUE(waitUntil([&] { return (sheet = windowOf(program.process()->processId(), "Preferences")) != 0; },
                              10000));
        XSetInputFocus(display, sheet, RevertToParent, CurrentTime);
        XSync(display, False);
        QTest::qWait(300);
        // The sheet opens with the tab bar focused; backwards past the two
        // buttons is the folder field, the last one of the first tab.
        for (int i = 0; i < 3; ++i) {
            key(XK_Tab, false, true);
        }
        type(shared);
        key(XK_Return);
        ASSERT_TRUE(waitUntil([&] { return !isViewable(sheet); }, 5000)) << "the preferences stayed open";
    }

    QStringList databases(const ProgramUnderTest& program) const {
        QStringList found;
        QDirIterator it(program.filePath("data"), {"*.qmdb"}, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            found << it.next();
        }
        return found;
    }

    ProgramUnderTest one;
    ProgramUnderTest two;
    QString shared;
    Display* display = nullptr;
};

TEST_F(TwoHosts, AFolderChosenWhileRunningConvergesBothWaysAndAfterARefusedStore) {
    ASSERT_NO_FATAL_FAILURE(one.start());
    ASSERT_NO_FATAL_FAILURE(two.start());
    ASSERT_NO_FATAL_FAILURE(chooseSyncedFolder(one));
    ASSERT_NO_FATAL_FAILURE(chooseSyncedFolder(two));
    const QString setOfOne = QStringLiteral("Written on one");
    const QString setOfTwo = QStringLiteral("Written on two");
    addSet(one, setOfOne);
    addSet(two, setOfTwo);

    addRule(one, setOfOne, "zqone", "written on one");
    addRule(two, setOfTwo, "zqtwo", "written on two");
    EXPECT_TRUE(arrives(two, "zqone", "written on one"));
    EXPECT_TRUE(arrives(one, "zqtwo", "written on two"));

    // Another program holds one's databases: its own edit is refused while
    // two's edit arrives.
    std::vector<sqlite3*> locks;
    for (const QString& path : databases(one)) {
        sqlite3* lock = nullptr;
        ASSERT_EQ(sqlite3_open(path.toUtf8().constData(), &lock), SQLITE_OK);
        locks.push_back(lock);
        // The program may be reading the file this moment: the other
        // program waits its turn for the lock, as any would.
        sqlite3_busy_timeout(lock, 10000);
        ASSERT_EQ(sqlite3_exec(lock, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK) << path.toStdString();
    }
    ASSERT_FALSE(locks.empty());
    addRule(one, setOfOne, "zqheld", "kept while held");
    addRule(two, setOfTwo, "zqpeer", "sent while one was held");
    // Held across two's save and several of one's polls.
    QTest::qWait(15000);
    for (sqlite3* lock : locks) {
        sqlite3_exec(lock, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close(lock);
    }
    EXPECT_TRUE(arrives(one, "zqpeer", "sent while one was held"))
        << "one has: " << rules(one).value("zqpeer", "(none)").toStdString();
    EXPECT_TRUE(arrives(two, "zqheld", "kept while held"));
}

}  // namespace
