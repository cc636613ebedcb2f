// What was typed belongs to the window it was typed in: once the keys go to
// another window (of the same application or another one), nothing typed
// before counts, so a whole-word abbreviation typed first there expands.
#include <gtest/gtest.h>

#include "CaptureTestSupport.h"

using namespace capture_test;

TEST(FocusMoveTest, TextTypedInOneWindowNeverCountsInTheNext) {
    Road road;
    road.source.addSet(QStringLiteral("Words"), {{"xthx", "Thank you!"}}, true);

    // Another window of the same application (two terminals of one
    // process): the word begun in the first does not go on in the second.
    road.session.userTypes(QStringLiteral("ab"));
    keystroke::FrontApplicationFacts facts = road.front.facts();
    facts.window += 1;
    road.front.setFacts(facts);
    road.session.userTypes(QStringLiteral("xthx "));
    ASSERT_EQ(road.sink.decisions.size(), 1u);
    EXPECT_EQ(road.sink.decisions[0].application.window, facts.window);

    // Another application: likewise.
    road.session.userTypes(QStringLiteral("ab"));
    road.inApplication(QStringLiteral("XTerm"), 777);
    road.session.userTypes(QStringLiteral("xthx "));
    ASSERT_EQ(road.sink.decisions.size(), 2u);
    EXPECT_EQ(road.sink.decisions[1].application.className, QStringLiteral("XTerm"));

    // In one window the word goes on: "abxthx" is no whole word.
    road.session.userTypes(QStringLiteral("ab"));
    road.session.userTypes(QStringLiteral("xthx "));
    EXPECT_EQ(road.sink.decisions.size(), 2u);
    EXPECT_TRUE(road.buffer.string().endsWith(QStringLiteral("abxthx "))) << road.buffer.string().toStdString();
}
