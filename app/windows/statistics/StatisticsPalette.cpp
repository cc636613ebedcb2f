#include "windows/statistics/StatisticsPalette.h"

namespace statistics::palette {

namespace {

QColor rgb(double r, double g, double b, double a = 1.0) {
    return QColor::fromRgbF(float(r), float(g), float(b), float(a));
}

LWDynamicColor fixed(const QColor& color) {
    return LWDynamicColor(color, std::nullopt);
}

}  // namespace

const LWDynamicColor& statsBlue() {
    static const LWDynamicColor color = fixed(rgb(0, 0.537, 0.988));
    return color;
}
const LWDynamicColor& statsLavender() {
    static const LWDynamicColor color = fixed(rgb(0.65, 0.55, 0.98));
    return color;
}
const LWDynamicColor& statsPetrol() {
    static const LWDynamicColor color = QMColor::petrolColor();
    return color;
}
const LWDynamicColor& statsOrange() {
    static const LWDynamicColor color = fixed(QMColor::orangeColor());
    return color;
}
const LWDynamicColor& statsRed() {
    static const LWDynamicColor color = fixed(QMColor::redColor());
    return color;
}
const LWDynamicColor& statsWindowBackground() {
    static const LWDynamicColor color =
        LWDynamicColor::lightColorDarkColor(rgb(0.96, 0.96, 0.97), rgb(0.10, 0.105, 0.133));
    return color;
}
const LWDynamicColor& statsPrimaryText() {
    static const LWDynamicColor color = LWDynamicColor::lightColorDarkColor(rgb(0.13, 0.13, 0.13), rgb(0.9, 0.9, 0.9));
    return color;
}
const LWDynamicColor& statsSecondaryText() {
    static const LWDynamicColor color = LWDynamicColor::lightColorDarkColor(rgb(0, 0, 0, 0.45), rgb(1, 1, 1, 0.40));
    return color;
}
const LWDynamicColor& statsCardFill() {
    static const LWDynamicColor color = LWDynamicColor::lightColorDarkColor(rgb(0, 0, 0, 0.05), rgb(1, 1, 1, 0.07));
    return color;
}
const LWDynamicColor& statsCardStroke() {
    static const LWDynamicColor color = LWDynamicColor::lightColorDarkColor(rgb(0, 0, 0, 0.10), rgb(1, 1, 1, 0.11));
    return color;
}
LWDynamicColor statsHairline(double opacity) {
    return LWDynamicColor::lightColorDarkColor(rgb(0, 0, 0, opacity), rgb(1, 1, 1, opacity));
}

const QList<LWDynamicColor>& statsPalette() {
    static const QList<LWDynamicColor> colors = {statsBlue(), statsLavender(), statsPetrol(), statsOrange(),
                                                 statsRed()};
    return colors;
}

const QList<QColor>& statsDistributionPalette() {
    static const QList<QColor> colors = {
        rgb(0.227, 0.624, 0.961), rgb(0.655, 0.545, 0.98), rgb(0.204, 0.82, 0.749), rgb(0.961, 0.651, 0.137),
        rgb(0.957, 0.443, 0.71),  rgb(0.29, 0.867, 0.502), rgb(0.98, 0.451, 0.42),  rgb(0.22, 0.741, 0.98),
        rgb(0.98, 0.8, 0.22),     rgb(0.753, 0.522, 0.98),
    };
    return colors;
}

QColor resolve(const LWDynamicColor& color, const QWidget* widget, double opacity) {
    QColor resolved = color.effectiveColor(widget);
    resolved.setAlphaF(float(resolved.alphaF() * opacity));
    return resolved;
}

}  // namespace statistics::palette
