#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <sys/stat.h>

#include "foundation/LWDefaults.h"
#include "foundation/QMOptions.h"
#include "keystroke/KeyHistoryClasses.h"
#include "keystroke/TypingBuffer.h"
#include "platform/sim/FakeClock.h"
#include "platform/sim/InputSimSession.h"

using namespace std::chrono_literals;

namespace {

class TestEnvironment : public TypingBufferEnvironment {
  public:
    LastExpansion lastExpansion() const override { return last; }
    QStringList activeModifierBufferStrings() const override { return modifierTexts; }
    bool recordingEnabled() const override { return recording; }
    QString recordingFolder() const override { return folder; }
    QByteArray storedTimingProfile() const override { return stored; }
    void storeTimingProfile(const QByteArray& data) override {
        stored = data;
        ++stores;
    }

    LastExpansion last;
    QStringList modifierTexts;
    bool recording = false;
    QString folder;
    QByteArray stored;
    int stores = 0;
};

struct Fixture {
    std::shared_ptr<TestEnvironment> environment = std::make_shared<TestEnvironment>();
    platform::sim::FakeClock clock;
    TypingBuffer buffer{environment, clock};

    void type(const QString& text) {
        for (const QChar c : text)
            buffer.addCharacter(c.unicode());
    }
};

}  // namespace

TEST(TypingBufferTest, BackspaceMarkersAndShortString) {
    Fixture f;
    f.type(QStringLiteral("ab"));
    f.buffer.deleteLastCharacter();
    EXPECT_EQ(f.buffer.string(), QStringLiteral("a"));
    EXPECT_EQ(f.buffer.recordingBuffer(), QStringLiteral("ab\u232B"));

    // A backspace after the expansion marker clears instead of deleting a
    // character of the expansion.
    f.buffer.clear(true);
    EXPECT_TRUE(f.buffer.string().endsWith(TypingBuffer::expansionMarker()));
    f.buffer.deleteLastCharacter();
    EXPECT_EQ(f.buffer.string(), QString());

    f.type(QStringLiteral("x"));
    f.buffer.addControlCharacterMarker(9);
    EXPECT_TRUE(f.buffer.bufferEndsWithMarker());
    f.buffer.addControlCharacterMarker(27);
    EXPECT_EQ(f.buffer.string(), QStringLiteral("x\u21E5"));
    EXPECT_EQ(TypingBuffer::controlCharacterMarker(3), QStringLiteral("\u2305"));
    EXPECT_EQ(TypingBuffer::controlCharacterMarker(13), QStringLiteral("\u21A9"));

    // Modifier texts go with the real character before them.
    f.buffer.removeExpansionMarker();
    f.environment->modifierTexts = {QStringLiteral("\u21E7"), QStringLiteral("\u2325")};
    f.buffer.clear(false);
    f.buffer.removeExpansionMarker();
    f.type(QStringLiteral("xy"));
    f.buffer.addString(QStringLiteral("\u21E7\u2325\u21E7"));
    f.buffer.deleteLastCharacter();
    EXPECT_EQ(f.buffer.string(), QStringLiteral("x"));

    f.buffer.clear(false);
    f.buffer.removeExpansionMarker();
    f.type(QStringLiteral("abcdefghijklmnopqrstuvwxy"));
    EXPECT_EQ(f.buffer.shortString(), QStringLiteral("...fghijklmnopqrstuvwxy"));
    f.buffer.clear(false);
    f.buffer.removeExpansionMarker();
    f.type(QStringLiteral("short"));
    EXPECT_EQ(f.buffer.shortString(), QStringLiteral("short"));
}

TEST(TypingBufferTest, ResetAfterExpansion) {
    const struct {
        const char* name;
        QString typed;
        TypingBufferEnvironment::LastExpansion last;
        QString expected;
    } cases[] = {
        {"correction keeps the words before it",
         QStringLiteral("ab teh"),
         {QStringLiteral("the"), true, false, false, 3},
         QStringLiteral("ab the")},
        {"correction longer than the text",
         QStringLiteral("te"),
         {QStringLiteral("the"), true, false, false, 3},
         QStringLiteral("the")},
        {"multi-line correction keeps its last line",
         QStringLiteral("ab teh"),
         {QStringLiteral("one\ntwo"), true, false, false, 3},
         QStringLiteral("two")},
        {"multi-line expansion",
         QStringLiteral("xx sig"),
         {QStringLiteral("Regards\nAnn"), false, false, false, 3},
         QStringLiteral("Ann\u2042")},
        {"regex correction is an ordinary expansion",
         QStringLiteral("ab teh"),
         {QStringLiteral("the"), true, true, false, 3},
         QStringLiteral("the\u2042")},
        {"chained expansion gets no marker",
         QStringLiteral("sig"),
         {QStringLiteral("Ann"), false, false, true, 3},
         QStringLiteral("Ann")},
    };
    for (const auto& c : cases) {
        Fixture f;
        f.type(c.typed);
        f.environment->last = c.last;
        f.buffer.clear(true);
        EXPECT_EQ(f.buffer.string(), c.expected) << c.name;
    }
}

TEST(TypingBufferTest, KeystrokeTimingHistogram) {
    Fixture f;
    EXPECT_EQ(f.buffer.keystrokesPerMinute(), 0.0);
    f.type(QStringLiteral("a"));
    f.clock.advance(5ms);
    f.type(QStringLiteral("b"));
    f.clock.advance(2500ms);
    f.type(QStringLiteral("c"));
    EXPECT_EQ(f.buffer.keystrokesPerMinute(), 0.0);  // neither interval counts
    for (int i = 0; i < 4; ++i) {
        f.clock.advance(250ms);
        f.type(QStringLiteral("d"));
    }
    EXPECT_NEAR(f.buffer.keystrokesPerMinute(), 60.0 / 0.255, 1e-9);

    // The histogram is stored at a reset, bucket 0 first, up to bucket 25.
    EXPECT_EQ(f.environment->stores, 0);
    f.buffer.clear(false);
    EXPECT_EQ(f.environment->stores, 1);
    ASSERT_EQ(f.environment->stored.size(), 26 * 4);
    EXPECT_EQ(f.environment->stored.mid(25 * 4, 4), QByteArray("\0\0\0\4", 4));

    // The interval across a reset never counts, and a new buffer starts from
    // the stored histogram.
    f.clock.advance(300ms);
    f.type(QStringLiteral("e"));
    EXPECT_NEAR(f.buffer.keystrokesPerMinute(), 60.0 / 0.255, 1e-9);
    TypingBuffer again(f.environment, f.clock);
    EXPECT_NEAR(again.keystrokesPerMinute(), 60.0 / 0.255, 1e-9);
}

TEST(TypingBufferTest, RecordingOnlyWhenTurnedOnIntoAPrivateFile) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    Fixture f;
    f.environment->folder = dir.filePath(QStringLiteral("Recording"));
    const QString file = f.environment->folder + QStringLiteral("/Recording.txt");

    f.type(QStringLiteral("secret"));
    f.buffer.clear(false);
    EXPECT_FALSE(QFile::exists(file));
    EXPECT_TRUE(f.buffer.recordingBuffer().isEmpty());

    f.environment->recording = true;
    f.type(QStringLiteral("hi"));
    f.buffer.clear(true);  // after an expansion the copy waits
    EXPECT_EQ(f.buffer.recordingBuffer(), QStringLiteral("hi\u212E"));
    f.buffer.clear(false);
    ASSERT_TRUE(QFile::exists(file));
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(file).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(QFile::encodeName(f.environment->folder).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    QFile recorded(file);
    ASSERT_TRUE(recorded.open(QIODevice::ReadOnly));
    const QByteArray bytes = recorded.readAll();
    const QString expected = QStringLiteral("\uFEFFhi\u212E\r");
    EXPECT_EQ(bytes,
              QByteArray(reinterpret_cast<const char*>(expected.utf16()), expected.size() * 2));
    EXPECT_TRUE(f.buffer.isRecordingFileOpen());

    // Turned off: the file is closed at the next reset and nothing more is written.
    f.environment->recording = false;
    f.type(QStringLiteral("more"));
    f.buffer.clear(false);
    EXPECT_FALSE(f.buffer.isRecordingFileOpen());
    EXPECT_EQ(QFileInfo(file).size(), bytes.size());

    // A link planted in place of the file is refused.
    QFile::remove(file);
    ASSERT_TRUE(QFile::link(dir.filePath(QStringLiteral("elsewhere")), file));
    f.environment->recording = true;
    f.type(QStringLiteral("x"));
    f.buffer.clear(false);
    EXPECT_FALSE(f.buffer.isRecordingFileOpen());
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("elsewhere"))));
}

TEST(KeyHistoryClassesTest, CharactersBecomeClasses) {
    EXPECT_EQ(keystroke::keyHistoryClassesOf(QStringLiteral("Pw 9!\t\u00E9\u20AC\U0001F600")),
              QStringLiteral("aa_9.^a.."));
}

namespace {

class OptionSet : public QMOptionSet {
  public:
    bool setIsEnabled() const override { return true; }
    QList<Rule> list() const override { return rules; }
    QList<Rule> rules;
};

}  // namespace

TEST(TypingBufferTest, TheSettingsKeepTheHistogramAndTheRecordingOptionTurnsRecordingOn) {
    QTemporaryDir dir;
    LWDefaults defaults(LWDefaults::Options{dir.path(), [] { return QVariantMap{}; }, {}});
    auto environment = std::make_shared<SettingsTypingBufferEnvironment>(&defaults);
    platform::sim::FakeClock clock;
    {
        TypingBuffer buffer(environment, clock);
        for (int i = 0; i < 3; ++i) {
            buffer.addCharacter(u'a');
            clock.advance(200ms);
        }
        buffer.clear(false);
    }
    const QByteArray stored = defaults.objectForKey("Timing Profile").toByteArray();
    ASSERT_EQ(stored.size(), 21 * 4);
    EXPECT_EQ(stored.mid(20 * 4, 4), QByteArray("\0\0\0\2", 4));
    // A later start counts on from what was stored, also when the stored
    // histogram arrives with the environment after the first keys.
    TypingBuffer later(nullptr, clock);
    later.addCharacter(u'b');
    clock.advance(200ms);
    later.addCharacter(u'b');
    later.setEnvironment(environment);
    later.clear(false);
    EXPECT_EQ(defaults.objectForKey("Timing Profile").toByteArray().mid(20 * 4, 4),
              QByteArray("\0\0\0\3", 4));

    // Recording follows the hidden option " recording" of the Extras set.
    EXPECT_FALSE(environment->recordingEnabled());
    auto extras = std::make_shared<OptionSet>();
    extras->rules.append({QMOptions::recording, QStringLiteral("1")});
    QMOptions::setExtraSetLookup([extras] { return extras; });
    EXPECT_TRUE(environment->recordingEnabled());
    QMOptions::setExtraSetLookup(nullptr);
    QMOptions::forgetExtraSet();
}

TEST(TypingBufferTest, SecureInputClearsTheBufferAndPassesNoKeyOn) {
    platform::sim::FakeClock clock;
    platform::sim::InputSimSession session(clock, QStringLiteral("us"));
    TypingBuffer buffer(nullptr, clock);
    int keys = 0;
    ASSERT_TRUE(session.start([&](const platform::InputEvent& event) {
        if (event.kind == platform::InputEvent::Kind::KeyDown)
            ++keys;
    }));
    buffer.clearOnSecureInput(session);
    buffer.addString(QStringLiteral("my pass"));
    session.setSecureInput(true);
    EXPECT_EQ(buffer.string(), QString());
    ASSERT_TRUE(session.userTypes(QStringLiteral("secret")));
    EXPECT_EQ(keys, 0);
    session.setSecureInput(false);
    ASSERT_TRUE(session.userTypes(QStringLiteral("ok")));
    EXPECT_EQ(keys, 2);
    session.stop();
}
