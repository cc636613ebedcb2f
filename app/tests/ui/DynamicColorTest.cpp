#include <gtest/gtest.h>

#include <QWidget>

#include "foundation/ui/DynamicColor.h"

namespace {

struct DarkScope {
    explicit DarkScope(bool dark) { Appearance::setDarkAppearanceOverride(dark); }
    ~DarkScope() { Appearance::setDarkAppearanceOverride(std::nullopt); }
};

}  // namespace

TEST(DynamicColors, VariantsFollowTheAppearance) {
    const QColor light(Qt::white);
    const QColor dark(Qt::black);
    const LWDynamicColor onlyLight(light, std::nullopt);
    {
        DarkScope scope(true);
        EXPECT_EQ(onlyLight.effectiveColor(), light);
        EXPECT_EQ(LWDynamicColor::lightColorDarkColor(light, dark).effectiveColor(), dark);

        // A view forced light: the drawing appearance wins unless the colour
        // follows the application's global appearance.
        QWidget parent;
        QWidget child(&parent);
        Appearance::useLightAquaAppearance(parent, true);
        EXPECT_EQ(LWDynamicColor::lightColorDarkColor(light, dark).effectiveColor(&child), light);
        EXPECT_EQ(
            LWDynamicColor::lightColorDarkColorGlobal(light, dark, true).effectiveColor(&child),
            dark);
        Appearance::useLightAquaAppearance(parent, false);
        EXPECT_EQ(LWDynamicColor::lightColorDarkColor(light, dark).effectiveColor(&child), dark);

        // Derived colours are plain colours of the variant of the moment.
        const QColor faded =
            LWDynamicColor::lightColorDarkColor(light, dark).colorWithAlphaComponent(0.5);
        EXPECT_EQ(faded.rgb(), dark.rgb());
        EXPECT_NEAR(faded.alphaF(), 0.5, 0.01);
    }
    DarkScope scope(false);
    EXPECT_EQ(LWDynamicColor::lightColorDarkColor(light, dark).effectiveColor(), light);
}

TEST(DynamicColors, ArchivingKeepsVariantsAndDropsTheFlag) {
    const LWDynamicColor both = LWDynamicColor::lightColorDarkColorGlobal(Qt::red, Qt::blue, true);
    const auto decoded = LWDynamicColor::decode(both.encode());
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->aquaColor(), QColor(Qt::red));
    EXPECT_EQ(decoded->darkAquaColor(), QColor(Qt::blue));
    EXPECT_FALSE(decoded->usesGlobalAppearance());
    const LWDynamicColor single(Qt::red, std::nullopt);
    EXPECT_EQ(single.encode().keys(), QStringList({"aquaColor"}));
    EXPECT_FALSE(LWDynamicColor::decode({}).has_value());
}

TEST(DynamicColors, AccentNamesAndHighlightTables) {
    struct Case {
        QVariant value;
        const char* name;
    };
    const Case cases[] = {{QVariant(), "Blue"},
                          {QVariant(-1), "Graphite"},
                          {QVariant(0), "Red"},
                          {QVariant(1), "Orange"},
                          {QVariant(2), "Yellow"},
                          {QVariant(3), "Green"},
                          {QVariant(4), "Blue"},
                          {QVariant(5), "Purple"},
                          {QVariant(6), "Pink"},
                          {QVariant(99), "Blue"},
                          {QVariant(QStringLiteral("3")), "Blue"}};
    for (const Case& c : cases) {
        EXPECT_EQ(LWDynamicColor::accentColorName(c.value), QString::fromLatin1(c.name)) << c.name;
    }
    const LWDynamicColor menu = LWDynamicColor::menuHighlightColor(QVariant(3));
    EXPECT_TRUE(menu.usesGlobalAppearance());
    EXPECT_NEAR(menu.aquaColor().redF(), 0.42, 0.001);
    const LWDynamicColor item = LWDynamicColor::menuItemHighlightColor(QVariant(-1));
    EXPECT_FALSE(item.usesGlobalAppearance());
    EXPECT_EQ(item.darkAquaColor(), QColor(124, 128, 131));
    EXPECT_EQ(QMColor::greenColor(), QColor(0, 165, 85));
    EXPECT_NEAR(QMColor::backgroundColorDark().redF(), 0.144, 0.001);
    EXPECT_NEAR(LWDynamicColor::redWarningTextColor().aquaColor().redF(), 0.75, 0.001);
}

TEST(DynamicImages, PairsByNameAndTints) {
    QImage light(4, 4, QImage::Format_ARGB32);
    light.fill(Qt::transparent);
    light.setPixelColor(1, 1, Qt::black);
    QMColor::registerSharedImage(QStringLiteral("testIcon"), light);
    QImage dark(4, 4, QImage::Format_ARGB32);
    dark.fill(Qt::white);
    QMColor::registerSharedImage(QStringLiteral("onlyDark-dark"), dark);

    const LWDynamicImage& first = LWDynamicImage::imageNamed(QStringLiteral("testIcon"));
    EXPECT_EQ(&first, &LWDynamicImage::imageNamed(QStringLiteral("testIcon")));
    EXPECT_EQ(first.darkImage(), first.lightImage());  // no dark variant

    const LWDynamicImage& onlyDark = LWDynamicImage::imageNamed(QStringLiteral("onlyDark"));
    {
        DarkScope scope(false);
        EXPECT_TRUE(onlyDark.effectiveImage().isNull());  // draws nothing in light
    }
    DarkScope scope(true);
    EXPECT_EQ(onlyDark.size(), QSize(4, 4));
    EXPECT_TRUE(LWDynamicImage::imageNamed(QStringLiteral("missing")).effectiveImage().isNull());

    ASSERT_TRUE(QMColor::imageNamedColoredWith(QStringLiteral("testIcon"), Qt::red).has_value());
    const QImage* tinted = QMColor::sharedImageNamed(QStringLiteral("testIcon"));
    EXPECT_EQ(tinted->pixelColor(1, 1), QColor(Qt::red));
    EXPECT_EQ(tinted->pixelColor(0, 0).alpha(), 0);  // transparent pixels stay so
    EXPECT_FALSE(QMColor::imageNamedColoredWith(QStringLiteral("missing"), Qt::red).has_value());
}
