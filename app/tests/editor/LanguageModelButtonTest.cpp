// The details pane's language-model button, as a person meets it: there,
// disabled, and its tool tip says why; a picture rule has none.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QImage>
#include <QTemporaryDir>
#include <QToolButton>

#include "foundation/LWDefaults.h"
#include "windows/editor/LanguageModelButton.h"
#include "windows/editor/ListController.h"

using namespace editor;

TEST(LanguageModelButton, IsShownDisabledWithTheReasonAndHiddenForAPicture) {
    QTemporaryDir dir;
    LWDefaults defaults(LWDefaults::Options{dir.path(), [] { return QVariantMap{}; }, {}});
    auto set = std::make_shared<AbbreviationSet>();
    set->setUniqueID("L");
    set->setVisibleName("Letters");
    set->addAbbreviation(Abbreviation::abbreviationWithExpansion("sig", "Kind regards"));
    SimulatedSetList sets;
    sets.setSets({set}, {});
    ListController controller(sets, defaults);
    controller.open();
    ASSERT_TRUE(controller.selectedAbbreviation());

    QToolButton* button = controller.appleIntelligenceButton();
    ASSERT_NE(button, nullptr);
    EXPECT_TRUE(button->isVisible());
    EXPECT_FALSE(button->isEnabled());
    EXPECT_EQ(button->toolTip(), languageModelUnavailableHint());
    EXPECT_TRUE(button->toolTip().contains("none is available"));

    QImage image(4, 4, QImage::Format_RGB32);
    image.fill(Qt::blue);
    QApplication::clipboard()->setImage(image);
    controller.pictPasteButton()->click();
    ASSERT_EQ(controller.selectedAbbreviation()->expansionType(), Abbreviation::PictureType);
    EXPECT_FALSE(button->isVisible());
}
