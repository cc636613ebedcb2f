#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>

#include <functional>

#include <sys/stat.h>

#include "FoundationTestSupport.h"
#include "foundation/LWDefaults.h"
#include "foundation/LWDefaultsFile.h"
#include "foundation/LWDefaultsFrameStore.h"

using foundation_test::LogCapture;
using foundation_test::processEventsFor;
using foundation_test::processEventsUntil;

namespace {

// A store over its own folder, with the given built-in defaults.
struct StoreFixture {
    QTemporaryDir folder;
    QVariantMap bundle;
    std::map<QString, QVariantMap> suites;

    std::unique_ptr<LWDefaults> make(bool start = true) {
        LWDefaults::Options options;
        options.directory = folder.path();
        options.bundleReader = [this]() -> std::optional<QVariantMap> { return bundle; };
        options.suiteReader = [this](const QString& suite) -> std::optional<QVariantMap> {
            auto it = suites.find(suite);
            if (it == suites.end()) {
                return std::nullopt;
            }
            return it->second;
        };
        auto store = std::make_unique<LWDefaults>(options);
        if (start) {
            store->loadInitialValues();
        }
        return store;
    }
    QString filePath() const { return folder.path() + "/settings.json"; }
};

class RecordingObserver : public LWDefaultObserver {
  public:
    void defaultChanged(const QString& key) override {
        keys.append(key);
        onMainThread = onMainThread && QThread::currentThread() == qApp->thread();
    }
    QStringList keys;
    bool onMainThread = true;
};

}  // namespace

TEST(LWDefaults, SettersEncodeOneFixedWay) {
    StoreFixture f;
    auto store = f.make();
    store->setIntegerForKey(42, "int");
    EXPECT_EQ(store->objectForKey("int"), QVariant(QString("42")));
    store->setBoolForKey(true, "bool");
    EXPECT_EQ(store->objectForKey("bool"), QVariant(qlonglong(1)));
    store->setBoolForKey(false, "bool");
    EXPECT_EQ(store->objectForKey("bool"), QVariant(qlonglong(0)));
    store->setFloatForKey(0.1f, "float");
    EXPECT_EQ(store->objectForKey("float"), QVariant(QString("0.1")));
    store->setDoubleForKey(1.0 / 3.0, "double");
    EXPECT_EQ(store->objectForKey("double"), QVariant(QString("0.3333333333333333")));
    store->setStringForKey(QString(), "string");
    EXPECT_EQ(store->objectForKey("string"), QVariant(QString("")));
    EXPECT_TRUE(store->objectForKey("string").isValid());  // present, empty
}

TEST(LWDefaults, GettersReadEachKindOfValue) {
    StoreFixture f;
    auto store = f.make();
    struct BoolCase {
        QVariant stored;
        bool expected;
    };
    const BoolCase bools[] = {
        {QString("YES"), true},
        {QString("yes"), true},
        {QString("3"), true},
        {QString("2"), true},
        {QString("true"), false},
        {QString("no"), false},
        {QString(" YES"), false},
        {qlonglong(1), true},
        {qlonglong(0), false},
        {0.5, false},
        {true, true},
        {QVariantList{1}, false},
    };
    for (const BoolCase& c : bools) {
        store->setObjectForKey(c.stored, "b");
        EXPECT_EQ(store->boolForKeyDefaultValue("b", !c.expected), c.expected)
            << c.stored.toString().toStdString();
    }

    struct IntCase {
        QVariant stored;
        std::int32_t expected;
    };
    const IntCase ints[] = {
        {5.7, 5},
        {QString("42"), 42},
        {QString("  -12abc"), -12},
        {QString("abc"), 0},
        {QString("99999999999"), INT32_MAX},
        {qlonglong(7), 7},
        {QVariantList{}, 99},  // no integer value: the fallback
    };
    for (const IntCase& c : ints) {
        store->setObjectForKey(c.stored, "i");
        EXPECT_EQ(store->integerForKeyDefaultValue("i", 99), c.expected)
            << c.stored.toString().toStdString();
    }
    EXPECT_EQ(store->integerForKeyDefaultValue("absent", 17), 17);

    store->setObjectForKey(qlonglong(7), "n");
    EXPECT_EQ(store->stringForKey("n"), "7");
    store->setObjectForKey(QString("2.5e1x"), "d");
    EXPECT_DOUBLE_EQ(store->doubleForKey("d"), 25.0);
    EXPECT_FLOAT_EQ(store->floatForKey("d"), 25.0f);
    EXPECT_EQ(store->stringForKeyDefaultValue("absent", "fallback"), "fallback");
    EXPECT_DOUBLE_EQ(store->doubleForKeyDefaultValue("absent", 1.5), 1.5);
}

TEST(LWDefaults, RemovedKeyReadsAbsentEvenWithADefault) {
    StoreFixture f;
    f.bundle = {{"withDefault", QString("d")}};
    auto store = f.make();
    EXPECT_EQ(store->stringForKey("withDefault"), "d");
    store->setStringForKey("user", "withDefault");
    store->setObjectForKey(QVariant(), "withDefault");
    EXPECT_FALSE(store->objectForKey("withDefault").isValid());
    EXPECT_TRUE(LWDefaults::isAbsentMarker(store->copyCurrentValues().value("withDefault")));
    store->setStringForKey("again", "withDefault");
    EXPECT_EQ(store->stringForKey("withDefault"), "again");
}

TEST(LWDefaults, ChangesArriveThroughTheEventLoopOnTheMainThread) {
    StoreFixture f;
    f.bundle = {{"watched", QString("1")}};
    auto store = f.make();
    RecordingObserver observer;
    store->addObserver(&observer);

    // The first write of a key never read and not among the defaults is not
    // watched yet: no notification. Later writes are.
    store->setStringForKey("a", "fresh");
    store->setStringForKey("b", "fresh");
    store->setIntegerForKey(5, "watched");
    // Nothing is delivered before the event loop runs.
    EXPECT_TRUE(observer.keys.isEmpty());
    processEventsUntil([&] { return observer.keys.size() >= 2; });
    EXPECT_EQ(observer.keys, QStringList({"fresh", "watched"}));

    // A change made on another thread still reaches defaultChanged on the
    // main thread.
    QThread* worker = QThread::create([&] { store->setIntegerForKey(6, "watched"); });
    worker->start();
    worker->wait();
    delete worker;
    processEventsUntil([&] { return observer.keys.size() >= 3; });
    ASSERT_EQ(observer.keys.size(), 3);
    EXPECT_TRUE(observer.onMainThread);

    // Removal posts too, with the value the store now reads.
    QVariantMap info;
    QMNotificationCenter::defaultCenter().addObserver(
        &info, LWDefaultChangedNotification, store.get(),
        [&info](const QMNotification& n) { info = n.userInfo; });
    store->setObjectForKey(QVariant(), "fresh");
    EXPECT_EQ(info.value("key"), "fresh");
    EXPECT_EQ(info.value("value"), "<nil>");
    QMNotificationCenter::defaultCenter().removeObserver(&info);

    // After removeObserver, and for an observer destroyed with changes still
    // queued, nothing more arrives.
    store->removeObserver(&observer);
    store->setIntegerForKey(7, "watched");
    processEventsFor(20);
    EXPECT_EQ(observer.keys.size(), 4);
    {
        RecordingObserver shortLived;
        store->addObserver(&shortLived);
        store->setIntegerForKey(8, "watched");
    }
    processEventsFor(20);  // the queued call finds the observer gone
}

TEST(LWDefaults, TranslateImportAndLaunchCount) {
    StoreFixture f;
    f.bundle = {
        {"newName", QString("default-new")},
        {"kept", QString("default-kept")},
        {"translate", QVariantMap{{"newName", "oldName"},
                                  {"kept", "oldKept"},
                                  {"fromDefault", "neverStored"},
                                  {"kept2", "nothing"}}},
        {"import",
         QVariantList{
             QVariantMap{{"suite", "empty.suite"}, {"keys", QVariantMap{{"x", "y"}}}},
             QVariantMap{{"keys", QVariantMap{{"x", "y"}}}},  // no suite
             QVariantMap{{"suite", "other.app"},
                         {"keys", QVariantMap{{"imported", "theirKey"}, {"notThere", "missing"}}}},
             QVariantMap{{"suite", "third.app"}, {"keys", QVariantMap{{"third", "t"}}}}}},
    };
    f.suites["empty.suite"] = {};
    f.suites["other.app"] = {{"theirKey", QString("theirs")}};
    f.suites["third.app"] = {{"t", QString("never")}};
    // The user's file from an older version.
    ASSERT_TRUE(LWDefaultsFile::save(f.filePath(), {{"oldName", QString("old-value")},
                                                    {"kept", QString("user-kept")},
                                                    {"oldKept", QString("old-kept")}})
                    .isNull());

    auto store = f.make();
    EXPECT_EQ(store->stringForKey("newName"), "old-value");  // carried over
    EXPECT_EQ(store->stringForKey("kept"), "user-kept");     // existing key untouched
    EXPECT_EQ(store->stringForKey("oldKept"), "old-kept");
    EXPECT_EQ(store->stringForKey("imported"), "theirs");  // first launch imports
    EXPECT_FALSE(store->objectForKey("third").isValid());  // stops after the first import
    EXPECT_FALSE(store->objectForKey("notThere").isValid());
    EXPECT_EQ(store->launchCount(), 1);
    EXPECT_EQ(store->objectForKey("launch count"), QVariant(QString("1")));
    store.reset();

    // The next launch counts on and imports nothing more.
    f.suites["other.app"] = {{"theirKey", QString("changed")}};
    store = f.make();
    EXPECT_EQ(store->launchCount(), 2);
    EXPECT_EQ(store->stringForKey("imported"), "theirs");
}

TEST(LWDefaults, OlderLaunchCountIsContinued) {
    StoreFixture f;
    f.bundle = {{"import", QVariantList{QVariantMap{{"suite", "other.app"},
                                                    {"keys", QVariantMap{{"a", "b"}}}}}}};
    f.suites["other.app"] = {{"b", QString("x")}};
    ASSERT_TRUE(LWDefaultsFile::save(f.filePath(), {{"launchCount", qlonglong(9)}}).isNull());
    auto store = f.make();
    EXPECT_EQ(store->objectForKey("launch count"), QVariant(QString("10")));
    EXPECT_FALSE(store->objectForKey("a").isValid());  // not a first launch
}

TEST(LWDefaults, MissingBuiltInDefaultsLeaveTheUserValues) {
    StoreFixture f;
    ASSERT_TRUE(LWDefaultsFile::save(f.filePath(), {{"mine", QString("v")}}).isNull());
    LWDefaults::Options options;
    options.directory = f.folder.path();
    options.bundleReader = []() -> std::optional<QVariantMap> { return std::nullopt; };
    LogCapture capture;
    LWDefaults store(options);
    store.loadInitialValues();
    EXPECT_TRUE(capture.contains("*** Could not read UserDefaults"));
    EXPECT_EQ(store.stringForKey("mine"), "v");
    EXPECT_EQ(store.launchCount(), 1);
}

TEST(LWDefaults, ValuesSurviveARestartWithTheirTypes) {
    StoreFixture f;
    const QVariantMap values{
        {"text", QString("hello \"quoted\"\nline")},
        {"integer", qlonglong(-5)},
        {"real", 2.5},
        {"integralReal", 2.0},
        {"flag", true},
        {"bytes", QByteArray("\x00\x01\xff", 3)},
        {"date", QDateTime(QDate(2026, 12, 13), QTime(11, 30, 0, 250), Qt::UTC)},
        {"list", QVariantList{QString("a"), qlonglong(1), QVariantList{}}},
        {"dict", QVariantMap{{"$weird", QString("x")}, {"n", qlonglong(1)}}},
        {"expansionContext", QVariantMap{{"var", QString("value")}}},
    };
    {
        auto store = f.make();
        store->setValues(values);
    }
    struct stat status {};
    ASSERT_EQ(::stat(QFile::encodeName(f.filePath()).constData(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);

    auto store = f.make();
    for (auto it = values.cbegin(); it != values.cend(); ++it) {
        const QVariant read = store->objectForKey(it.key());
        EXPECT_EQ(read.typeId() == QMetaType::LongLong ? QVariant(read.toLongLong()) : read,
                  it.value())
            << it.key().toStdString();
        EXPECT_EQ(read.metaType(), it.value().metaType()) << it.key().toStdString();
    }
    EXPECT_EQ(store->launchCount(), 2);
}

TEST(LWDefaults, DamagedFileIsReportedAndTheOtherValuesKept) {
    StoreFixture f;
    {
        auto store = f.make();
        store->setStringForKey("one", "first");
        store->setIntegerForKey(2, "second");
        store->setObjectForKey(QVariantMap{{"k", QString("v")}}, "third");
    }
    // Damage one line by hand and leave a bad tagged value in another.
    QFile file(f.filePath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QByteArray bytes = file.readAll();
    file.close();
    bytes.replace("\"second\": \"2\"", "\"second\": \"2");
    bytes.replace("\"third\": {\"k\":\"v\"}", "\"third\": {\"$date\":\"never\"}");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
    file.close();

    LogCapture capture(Logger::Error);
    auto store = f.make();
    EXPECT_FALSE(store->loadProblem().isEmpty());
    EXPECT_TRUE(store->loadProblem().contains("damaged"));
    EXPECT_TRUE(capture.contains("[ERROR] The settings file"));
    EXPECT_EQ(store->stringForKey("first"), "one");
    EXPECT_EQ(store->launchCount(), 2);
    EXPECT_FALSE(store->objectForKey("second").isValid());
    EXPECT_FALSE(store->objectForKey("third").isValid());
    // The damaged file is kept beside the rewritten one.
    const QStringList copies =
        QDir(f.folder.path()).entryList({"settings.json.damaged-*"}, QDir::Files);
    ASSERT_EQ(copies.size(), 1);
    QFile copy(f.folder.path() + "/" + copies.front());
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
    EXPECT_EQ(copy.readAll(), bytes);
    // The rewritten file reads cleanly.
    EXPECT_TRUE(f.make()->loadProblem().isEmpty());
}

// A settings file beyond the bound, or anything but a regular file in its
// place (a FIFO would hold the start for ever), is not read: it is set aside
// beside the new one and the store starts from the defaults, saying so.
TEST(LWDefaults, AFileBeyondTheBoundOrNoRegularFileIsSetAside) {
    const struct {
        const char* name;
        std::function<void(const QString&)> make;
        const char* reason;
    } cases[] = {
        {"beyond the bound",
         [](const QString& path) {
             QFile file(path);
             ASSERT_TRUE(file.open(QIODevice::WriteOnly));
             ASSERT_TRUE(file.resize(LWDefaultsFile::maxFileBytes + 1));
         },
         "the file is larger than 16 MB"},
        {"a FIFO", [](const QString& path) { ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0); },
         "it is not a regular file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StoreFixture f;
        ASSERT_NO_FATAL_FAILURE(c.make(f.filePath()));
        LogCapture capture(Logger::Error);
        auto store = f.make();
        EXPECT_TRUE(store->loadProblem().contains(c.reason)) << store->loadProblem().toStdString();
        EXPECT_TRUE(store->loadProblem().contains("no setting was kept"));
        const QStringList aside =
            QDir(f.folder.path()).entryList({"settings.json.set-aside-*"}, QDir::Files | QDir::System);
        ASSERT_EQ(aside.size(), 1);
        EXPECT_TRUE(store->loadProblem().contains(aside.front()));
        store->setStringForKey("kept", "new");
        store.reset();
        EXPECT_TRUE(QFileInfo(f.filePath()).isFile());
        EXPECT_LT(QFileInfo(f.filePath()).size(), 4096);
    }
}

// A file of many damaged lines, or with one enormous key, is told in a few
// named problems (long keys cut short) and a count of the rest; every
// intact line keeps its value; an empty file is told too, and written anew.
TEST(LWDefaults, ManyProblemsAreCountedAFewNamedAndIntactLinesKept) {
    const QByteArray badLines = QByteArray("\"\n").repeated(512 * 1024);
    const QByteArray kept = "{\n    \"kept\": \"yes\",\n";
    const struct {
        const char* name;
        QByteArray bytes;
        qsizetype problems;
        QStringList told;
        QStringList notTold;
    } cases[] = {
        {"a megabyte of lines of one quote", kept + badLines, 512 * 1024 + 1,
         {"line 3 cannot be read", "line 6 cannot be read", "and 524284 more problems", "1 settings were kept"},
         {"line 7 cannot"}},
        {"a key of a megabyte", "{\"kept\": \"yes\", \"" + QByteArray(1 << 20, 'k') + "\": null}\n", 1,
         {"the value of \"" + QString(40, 'k') + "… (1048576 characters)\" cannot be read"},
         {QString(41, 'k')}},
        {"an intact line between damaged ones",
         "{\n\"a\": \"1\n    \"kept\": \"yes\",\n\"b\": [\n\"c\" : {\"$date\": \"x\"},\n", 4,
         {"no valid JSON", "line 2 cannot be read", "line 4 cannot be read", "the value of \"c\" cannot be read"},
         {"more problem"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const LWDefaultsFile::Decoded decoded = LWDefaultsFile::decode(c.bytes);
        EXPECT_EQ(decoded.problemCount, c.problems);
        EXPECT_LE(decoded.problems.size(), LWDefaultsFile::kNamedProblems);
        EXPECT_EQ(decoded.values.value("kept").toString(), "yes");
        StoreFixture f;
        QFile file(f.filePath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(c.bytes);
        file.close();
        auto store = f.make();
        const QString told = store->loadProblem();
        EXPECT_LT(told.size(), 1000) << told.left(2000).toStdString();
        for (const QString& fragment : c.told) {
            EXPECT_TRUE(told.contains(fragment)) << fragment.toStdString() << "\n" << told.toStdString();
        }
        for (const QString& fragment : c.notTold) {
            EXPECT_FALSE(told.contains(fragment)) << fragment.toStdString();
        }
        EXPECT_EQ(store->stringForKey("kept"), "yes");
    }
    // An empty file: every setting is back at its default, which is said.
    StoreFixture f;
    {
        QFile file(f.filePath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    f.bundle = {{"QuickExpansion", "1"}};
    auto store = f.make();
    EXPECT_TRUE(store->loadProblem().contains("was empty")) << store->loadProblem().toStdString();
    store.reset();
    EXPECT_GT(QFileInfo(f.filePath()).size(), 0);
    EXPECT_TRUE(f.make()->loadProblem().isEmpty());
}

TEST(LWDefaults, UnreadableFileIsNeverOverwritten) {
    if (::geteuid() == 0) {
        GTEST_SKIP() << "root reads every file";
    }
    StoreFixture f;
    ASSERT_TRUE(LWDefaultsFile::save(f.filePath(), {{"precious", QString("v")}}).isNull());
    ASSERT_TRUE(QFile::setPermissions(f.filePath(), QFileDevice::WriteOwner));
    LogCapture capture(Logger::Error);
    auto store = f.make();
    EXPECT_TRUE(store->loadProblem().contains("cannot be read"));
    store->setStringForKey("x", "y");
    store.reset();
    ASSERT_TRUE(
        QFile::setPermissions(f.filePath(), QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    EXPECT_EQ(LWDefaultsFile::load(f.filePath()).values, (QVariantMap{{"precious", QString("v")}}));
}

TEST(LWDefaults, ABurstOfChangesIsWrittenOnceOffTheCallersThread) {
    StoreFixture f;
    auto store = f.make();
    const int afterStart = store->fileWriteCount();
    for (int i = 1; i <= 200; ++i)
        store->setIntegerForKey(i, "counter");
    // The worker waits for the burst to end and writes the newest values:
    // a few writes at most (a slow machine may cut the burst), not 200.
    // (The worker counts a write just after the file is in place: wait for both.)
    for (int waited = 0;
         waited < 3000 &&
         (LWDefaultsFile::load(f.filePath()).values.value("counter").toInt() != 200 ||
          store->fileWriteCount() == afterStart);
         waited += 20)
        QThread::msleep(20);
    EXPECT_EQ(LWDefaultsFile::load(f.filePath()).values.value("counter").toInt(), 200);
    EXPECT_GE(store->fileWriteCount() - afterStart, 1);
    EXPECT_LE(store->fileWriteCount() - afterStart, 10);

    // synchronize writes what is pending at once; so does the end.
    store->setStringForKey("now", "flushed");
    EXPECT_TRUE(store->synchronize());
    EXPECT_EQ(LWDefaultsFile::load(f.filePath()).values.value("flushed"), QVariant("now"));
    store->setStringForKey("at the end", "last");
    store.reset();
    EXPECT_EQ(LWDefaultsFile::load(f.filePath()).values.value("last"), QVariant("at the end"));
}

TEST(LWDefaults, BuiltInDefaultsAreReadable) {
    const std::optional<QVariantMap> defaults = LWDefaults::builtInDefaultValues();
    ASSERT_TRUE(defaults.has_value());
    EXPECT_EQ(defaults->value("shellScriptTimeout"), QVariant(QString("5")));
    EXPECT_TRUE(defaults->contains("translate"));
    EXPECT_TRUE(defaults->contains("import"));
}

TEST(LWDefaults, KeepsSavedWindowFrames) {
    StoreFixture f;
    auto store = f.make();
    const FrameStore frames = defaultsFrameStore(store.get());
    EXPECT_FALSE(frames.value("NSWindow Frame main").has_value());
    frames.setValue("NSWindow Frame main", "10 20 300 400");
    EXPECT_EQ(frames.value("NSWindow Frame main"), std::optional<QString>("10 20 300 400"));
    EXPECT_EQ(store->stringForKey("NSWindow Frame main"), "10 20 300 400");
}
