#include <gtest/gtest.h>

#include "platform/KeyCodes.h"
#include "platform/sim/FakeClock.h"
#include "platform/sim/InputSimSession.h"
#include "platform/sim/KeyOutputSim.h"

using namespace platform;
using namespace platform::keys;
using namespace std::chrono_literals;

namespace {

struct Press {
    int key;
    std::uint64_t flags = 0;
};

}  // namespace

TEST(SimulatedDocumentTest, AppliesKeySequences) {
    const struct {
        const char* name;
        const char* layout;
        QString text;
        qsizetype caret;
        std::vector<Press> keys;
        QString expectedText;
        qsizetype expectedCaret;
    } cases[] = {
        {"typing", "us", {}, 0, {{kKeyH}, {kKeyI, kEventShift}}, QStringLiteral("hI"), 2},
        {"backspace", "us", QStringLiteral("abc"), 3, {{kKeyDelete}}, QStringLiteral("ab"), 2},
        {"backspace at start",
         "us",
         QStringLiteral("abc"),
         0,
         {{kKeyDelete}},
         QStringLiteral("abc"),
         0},
        {"backspace removes a whole surrogate pair",
         "us",
         QStringLiteral("a\U0001F600"),
         3,
         {{kKeyDelete}},
         QStringLiteral("a"),
         1},
        {"forward delete",
         "us",
         QStringLiteral("abc"),
         1,
         {{kKeyForwardDelete}},
         QStringLiteral("ac"),
         1},
        {"selection replaced by typing",
         "us",
         QStringLiteral("hello world"),
         11,
         {{kKeyLeftArrow, kEventShift | kEventControl}, {kKeyX}},
         QStringLiteral("hello x"),
         7},
        {"word jumps",
         "us",
         QStringLiteral("one two three"),
         13,
         {{kKeyLeftArrow, kEventControl}, {kKeyLeftArrow, kEventControl}, {kKeyA}},
         QStringLiteral("one atwo three"),
         5},
        {"word delete",
         "us",
         QStringLiteral("one two"),
         7,
         {{kKeyDelete, kEventControl}},
         QStringLiteral("one "),
         4},
        {"home and end",
         "us",
         QStringLiteral("ab\ncd"),
         4,
         {{kKeyHome}, {kKeyX}, {kKeyEnd}, {kKeyY}},
         QStringLiteral("ab\nxcdy"),
         7},
        {"shift-home selects to line start",
         "us",
         QStringLiteral("ab\ncd"),
         5,
         {{kKeyHome, kEventShift}, {kKeyDelete}},
         QStringLiteral("ab\n"),
         3},
        {"return and tab",
         "us",
         {},
         0,
         {{kKeyA}, {kKeyReturn}, {kKeyTab}},
         QStringLiteral("a\n\t"),
         3},
        {"dead circumflex then o",
         "de",
         {},
         0,
         {{kKeyGrave}, {kKeyO}},
         QStringLiteral("\u00F4"),
         1},
        {"AltGr e", "de", {}, 0, {{kKeyE, kEventOption}}, QStringLiteral("\u20AC"), 1},
        {"azerty", "fr", {}, 0, {{kKeyQ}, {19}}, QStringLiteral("a\u00E9"), 2},
        {"select all and type",
         "us",
         QStringLiteral("abc"),
         1,
         {{kKeyA, kEventControl}, {kKeyZ}},
         QStringLiteral("z"),
         1},
        {"command shortcuts type nothing",
         "us",
         QStringLiteral("a"),
         1,
         {{kKeyV, kEventCommand}},
         QStringLiteral("a"),
         1},
    };
    sim::FakeClock clock;
    for (const auto& c : cases) {
        sim::InputSimSession session(clock, QString::fromLatin1(c.layout));
        session.document().setText(c.text, c.caret);
        for (const Press& press : c.keys)
            session.userPressKey(press.key, press.flags);
        EXPECT_EQ(session.document().text(), c.expectedText) << c.name;
        EXPECT_EQ(session.document().caret(), c.expectedCaret) << c.name;
    }
}

TEST(SimulatedDocumentTest, CopyAndPasteThroughTheClipboard) {
    sim::FakeClock clock;
    sim::InputSimSession session(clock);
    session.document().setText(QStringLiteral("copy me"));
    session.userPressKey(kKeyA, kEventControl);
    session.userPressKey(kKeyC, kEventControl);
    session.userPressKey(kKeyEnd);
    session.userPressKey(kKeyV, kEventControl);
    EXPECT_EQ(session.document().text(), QStringLiteral("copy mecopy me"));

    // Our own clipboard with lazily produced text: produced when pasted.
    session.clipboard().publish({}, {QStringLiteral("text/plain")},
                                [](const QString&) { return QByteArray("lazy"); });
    EXPECT_EQ(session.clipboard().lazyRequestCount(), 0);
    session.userPressKey(kKeyV, kEventControl);
    EXPECT_EQ(session.document().text(), QStringLiteral("copy mecopy melazy"));
    EXPECT_EQ(session.clipboard().lazyRequestCount(), 1);
}

TEST(SimulatedSessionTest, HeldKeysWaitAndComeBackInOrder) {
    sim::FakeClock clock;
    sim::InputSimSession session(clock);
    sim::KeyOutputSim output(session);
    std::vector<InputEvent> seen;
    ASSERT_TRUE(session.start([&](const InputEvent& event) { seen.push_back(event); }));

    ASSERT_TRUE(session.userTypes(QStringLiteral("ab")));
    EXPECT_EQ(session.document().text(), QStringLiteral("ab"));
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[0].kind, InputEvent::Kind::KeyDown);
    EXPECT_EQ(seen[0].keyCode, int(kKeyA));
    EXPECT_EQ(seen[0].nativeKeycode, 38u);
    EXPECT_EQ(seen[0].origin, InputEvent::Origin::User);

    seen.clear();
    ASSERT_TRUE(output.beginOutputRun());
    session.userPressKey(kKeyX);
    session.userPressKey(kKeyY);
    EXPECT_EQ(session.heldKeyCount(), 4u);
    output.postKey(kKeyDelete, 0, KeyDirection::DownUp);
    EXPECT_EQ(output.postText(QStringLiteral("Zz")), TextOutcome::Typed);
    EXPECT_EQ(session.document().text(), QStringLiteral("aZz"));
    output.endOutputRun();
    EXPECT_EQ(session.document().text(), QStringLiteral("aZzxy"));
    EXPECT_EQ(session.heldKeyCount(), 0u);

    // The handler saw the user's keys as they were typed, our output as its
    // echo, and the held keys again as replays after it.
    std::vector<InputEvent::Origin> downs;
    for (const InputEvent& event : seen) {
        if (event.kind == InputEvent::Kind::KeyDown)
            downs.push_back(event.origin);
    }
    using O = InputEvent::Origin;
    const std::vector<O> expected{O::User,    O::User,   O::OwnEcho, O::OwnEcho,
                                  O::OwnEcho, O::Replay, O::Replay};
    EXPECT_EQ(downs, expected);
}

TEST(SimulatedSessionTest, TextOutputTypesOrAsksForAPaste) {
    sim::FakeClock clock;
    sim::InputSimSession session(clock, QStringLiteral("de"));
    sim::KeyOutputSim output(session);

    // Dead keys and AltGr levels of the layout; a few characters it lacks go
    // on spare keycodes.
    EXPECT_EQ(output.postText(QStringLiteral("ô € ß λ")), TextOutcome::Typed);
    EXPECT_EQ(session.document().text(), QStringLiteral("ô € ß λ"));

    // More distinct missing characters than spare keycodes: nothing is
    // posted and the caller pastes.
    QString greek;
    for (char16_t c = 0x3B1; c < 0x3B1 + 20; ++c)
        greek += QChar(c);
    const int before = output.postedKeyCount();
    EXPECT_EQ(output.postText(QStringLiteral("x") + greek), TextOutcome::NeedsPaste);
    EXPECT_EQ(output.postedKeyCount(), before);
    EXPECT_EQ(session.document().text(), QStringLiteral("ô € ß λ"));
    EXPECT_FALSE(output.postKey(52, 0, KeyDirection::DownUp));
}

TEST(SimulatedSessionTest, ClipboardOwnerChangeCountAndDeadline) {
    sim::ClipboardSim clipboard;
    EXPECT_FALSE(clipboard.isOwner());
    clipboard.copyAsOtherApplication({{QStringLiteral("text/plain"), "user text"}},
                                     QStringLiteral("editor"), 300ms);
    EXPECT_EQ(clipboard.changeCount(), 1);
    EXPECT_FALSE(clipboard.save(100ms).has_value());  // the owner answers too slowly
    const auto saved = clipboard.save(500ms);
    ASSERT_TRUE(saved.has_value());

    EXPECT_EQ(clipboard.publish({{QStringLiteral("text/plain"), "expansion"}}), 2);
    EXPECT_TRUE(clipboard.isOwner());
    EXPECT_EQ(clipboard.read(QStringLiteral("text/plain")), QByteArray("expansion"));
    EXPECT_EQ(clipboard.restore(*saved), 3);
    EXPECT_EQ(clipboard.read(QStringLiteral("text/plain")), QByteArray("user text"));
}
