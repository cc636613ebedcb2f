#include "foundation/ui/DynamicColor.h"

#include <QGuiApplication>
#include <QHash>
#include <QLoggingCategory>
#include <QPainter>
#include <QPalette>
#include <QWidget>

#include <atomic>
#include <map>
#include <memory>

Q_LOGGING_CATEGORY(lcColors, "quillmate.colors", QtWarningMsg)

namespace {

constexpr const char* lightAppearanceProperty = "qm_lightAppearance";

std::optional<bool> darkOverride;

QColor calibrated(double r, double g, double b) {
    return QColor::fromRgbF(float(r), float(g), float(b), 1.0f);
}
QColor bytes(int r, int g, int b) {
    return QColor(r, g, b);
}

}  // namespace

namespace Appearance {

void setDarkAppearanceOverride(std::optional<bool> dark) {
    darkOverride = dark;
}

bool darkAppearance() {
    if (darkOverride.has_value()) {
        return *darkOverride;
    }
    return QGuiApplication::palette().color(QPalette::Window).lightness() < 128;
}

bool drawingAppearanceIsDark(const QWidget* widget) {
    for (const QWidget* w = widget; w != nullptr; w = w->parentWidget()) {
        if (w->property(lightAppearanceProperty).toBool()) {
            return false;
        }
    }
    return darkAppearance();
}

void useLightAquaAppearance(QWidget& widget, bool light) {
    widget.setProperty(lightAppearanceProperty, light ? QVariant(true) : QVariant());
    widget.update();
}

}  // namespace Appearance

QColor LWDynamicColor::effectiveColor(const QWidget* drawingIn) const {
    if (!darkAquaColor_) {
        return aquaColor_;
    }
    const bool dark = useGlobalAppearance_ ? Appearance::darkAppearance()
                                           : Appearance::drawingAppearanceIsDark(drawingIn);
    return dark ? *darkAquaColor_ : aquaColor_;
}

QColor LWDynamicColor::colorWithAlphaComponent(double alpha, const QWidget* drawingIn) const {
    QColor color = effectiveColor(drawingIn);
    color.setAlphaF(float(alpha));
    return color;
}

QColor LWDynamicColor::blendedColorWithFractionOfColor(double fraction, const QColor& other,
                                                       const QWidget* drawingIn) const {
    const QColor base = effectiveColor(drawingIn);
    const auto mix = [fraction](float a, float b) {
        return float(a * (1 - fraction) + b * fraction);
    };
    return QColor::fromRgbF(mix(base.redF(), other.redF()), mix(base.greenF(), other.greenF()),
                            mix(base.blueF(), other.blueF()), mix(base.alphaF(), other.alphaF()));
}

QVariantMap LWDynamicColor::encode() const {
    QVariantMap archive{{QStringLiteral("aquaColor"), aquaColor_}};
    if (darkAquaColor_) {
        archive.insert(QStringLiteral("darkAquaColor"), *darkAquaColor_);
    }
    return archive;
}

std::optional<LWDynamicColor> LWDynamicColor::decode(const QVariantMap& archive) {
    const QVariant aqua = archive.value(QStringLiteral("aquaColor"));
    if (!aqua.canConvert<QColor>()) {
        return std::nullopt;
    }
    const QVariant dark = archive.value(QStringLiteral("darkAquaColor"));
    std::optional<QColor> darkColor;
    if (dark.isValid() && dark.canConvert<QColor>()) {
        darkColor = dark.value<QColor>();
    }
    return LWDynamicColor(aqua.value<QColor>(), darkColor, false);
}

LWDynamicColor LWDynamicColor::redWarningTextColor() {
    static const LWDynamicColor color =
        lightColorDarkColor(calibrated(0.75, 0, 0), calibrated(1.0, 0.2, 0));
    return color;
}

QString LWDynamicColor::accentColorName(const QVariant& appleAccentColor) {
    static std::atomic<long long> lastLoggedUnknown{0};
    bool isNumber = false;
    const long long index = appleAccentColor.typeId() == QMetaType::QString
                                ? 0
                                : appleAccentColor.toLongLong(&isNumber);
    if (!appleAccentColor.isValid() || !isNumber) {
        return QStringLiteral("Blue");
    }
    switch (index) {
        case -1:
            return QStringLiteral("Graphite");
        case 0:
            return QStringLiteral("Red");
        case 1:
            return QStringLiteral("Orange");
        case 2:
            return QStringLiteral("Yellow");
        case 3:
            return QStringLiteral("Green");
        case 5:
            return QStringLiteral("Purple");
        case 6:
            return QStringLiteral("Pink");
        default:
            if (lastLoggedUnknown.exchange(index) != index) {
                qCDebug(lcColors) << "*** unknown accent color index:" << index;
            }
            return QStringLiteral("Blue");
    }
}

namespace {

struct Pair {
    QColor light;
    QColor dark;
};

LWDynamicColor highlightFromTable(const std::map<QString, Pair>& table, const QVariant& accent,
                                  bool global) {
    const QString name = LWDynamicColor::accentColorName(accent);
    qCDebug(lcColors) << "accent color:" << name;
    const auto found = table.find(name);
    if (found == table.end()) {
        QColor fallback = QMColor::systemAccentColor();
        fallback.setAlphaF(0.8f);
        return LWDynamicColor(fallback, std::nullopt, global);
    }
    return LWDynamicColor(found->second.light, found->second.dark, global);
}

}  // namespace

LWDynamicColor LWDynamicColor::menuHighlightColor(const QVariant& appleAccentColor) {
    static const std::map<QString, Pair> table{
        {QStringLiteral("Blue"), {calibrated(0.16, 0.43, 0.95), calibrated(0.04, 0.29, 0.76)}},
        {QStringLiteral("Purple"), {calibrated(0.57, 0.26, 0.58), calibrated(0.44, 0.18, 0.45)}},
        {QStringLiteral("Pink"), {calibrated(0.95, 0.31, 0.61), calibrated(0.73, 0.16, 0.43)}},
        {QStringLiteral("Red"), {calibrated(0.85, 0.25, 0.29), calibrated(0.76, 0.18, 0.22)}},
        {QStringLiteral("Orange"), {calibrated(0.95, 0.51, 0.22), calibrated(0.73, 0.34, 0.08)}},
        {QStringLiteral("Yellow"), {calibrated(0.97, 0.71, 0.25), calibrated(0.76, 0.53, 0.11)}},
        {QStringLiteral("Green"), {calibrated(0.42, 0.73, 0.32), calibrated(0.26, 0.54, 0.17)}},
        {QStringLiteral("Graphite"), {calibrated(0.59, 0.59, 0.59), calibrated(0.34, 0.34, 0.34)}},
    };
    return highlightFromTable(table, appleAccentColor, true);
}

LWDynamicColor LWDynamicColor::menuItemHighlightColor(const QVariant& appleAccentColor) {
    static const std::map<QString, Pair> table{
        {QStringLiteral("Blue"), {bytes(60, 139, 246), bytes(12, 111, 225)}},
        {QStringLiteral("Purple"), {bytes(169, 99, 170), bytes(135, 59, 135)}},
        {QStringLiteral("Pink"), {bytes(248, 114, 176), bytes(218, 74, 142)}},
        {QStringLiteral("Red"), {bytes(229, 95, 100), bytes(199, 54, 60)}},
        {QStringLiteral("Orange"), {bytes(248, 154, 79), bytes(218, 117, 31)}},
        {QStringLiteral("Yellow"), {bytes(252, 198, 90), bytes(222, 164, 42)}},
        {QStringLiteral("Green"), {bytes(128, 198, 107), bytes(90, 165, 66)}},
        {QStringLiteral("Graphite"), {bytes(162, 162, 162), bytes(124, 128, 131)}},
    };
    return highlightFromTable(table, appleAccentColor, false);
}

const LWDynamicImage& LWDynamicImage::imageNamed(const QString& name) {
    // Entries are never removed and live on the heap, so references stay valid.
    static QHash<QString, std::shared_ptr<const LWDynamicImage>> cache;
    if (const auto hit = cache.value(name)) {
        return *hit;
    }
    const QImage* light = QMColor::sharedImageNamed(name);
    const QImage* dark = QMColor::sharedImageNamed(name + QStringLiteral("-dark"));
    auto image = std::make_shared<const LWDynamicImage>(light != nullptr ? *light : QImage(),
                                                        dark != nullptr ? *dark : QImage());
    cache.insert(name, image);
    return *image;
}

const QImage& LWDynamicImage::effectiveImage(const QWidget* drawingIn) const {
    if (!darkImage_.isNull() && Appearance::drawingAppearanceIsDark(drawingIn)) {
        return darkImage_;
    }
    return lightImage_;
}

namespace QMColor {

QColor backgroundColorLight() {
    return calibrated(0.97, 0.97, 0.97);
}
QColor backgroundColorDark() {
    return calibrated(0.144, 0.144, 0.144);
}
LWDynamicColor backgroundColorDynamic() {
    return LWDynamicColor::lightColorDarkColor(backgroundColorLight(), backgroundColorDark());
}
QColor borderColorLight() {
    return calibrated(0.924, 0.924, 0.924);
}
QColor borderColorDark() {
    return calibrated(0.184, 0.184, 0.184);
}
LWDynamicColor borderColorDynamic() {
    return LWDynamicColor::lightColorDarkColor(borderColorLight(), borderColorDark());
}
QColor greenColor() {
    return bytes(0, 165, 85);
}
LWDynamicColor petrolColor() {
    return LWDynamicColor::lightColorDarkColor(bytes(24, 171, 162), bytes(13, 167, 161));
}
QColor orangeColor() {
    return bytes(255, 169, 40);
}
QColor redColor() {
    return bytes(255, 89, 52);
}
QColor greyColor() {
    return bytes(128, 128, 128);
}
QColor systemAccentColor() {
    return QGuiApplication::palette().color(QPalette::Highlight);
}

namespace {

QHash<QString, QImage>& sharedImages() {
    static QHash<QString, QImage> images;
    return images;
}

}  // namespace

QImage* sharedImageNamed(const QString& name) {
    QHash<QString, QImage>& images = sharedImages();
    auto found = images.find(name);
    if (found == images.end()) {
        QImage loaded(QStringLiteral(":/images/%1.png").arg(name));
        if (loaded.isNull()) {
            return nullptr;
        }
        found = images.insert(name, loaded);
    }
    return &found.value();
}

void registerSharedImage(const QString& name, const QImage& image) {
    sharedImages().insert(name, image);
}

std::optional<QImage> imageNamedColoredWith(const QString& name, const QColor& color) {
    QImage* image = sharedImageNamed(name);
    if (image == nullptr) {
        return std::nullopt;
    }
    if (image->format() != QImage::Format_ARGB32_Premultiplied) {
        *image = image->convertToFormat(QImage::Format_ARGB32_Premultiplied);
    }
    QPainter painter(image);
    painter.setCompositionMode(QPainter::CompositionMode_SourceAtop);
    painter.fillRect(image->rect(), color);
    painter.end();
    return *image;
}

}  // namespace QMColor
