#pragma once
// Colours and images with a light and a dark variant, decided at each use,
// and the application's palette.
//
// The appearance: dark when a setting says so, else when the palette's
// window colour is dark (Qt 6.4 reports no colour scheme of its own). A
// widget can force the light appearance for itself and its children; colours
// that follow the drawing appearance honour that.
#include <QColor>
#include <QImage>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <optional>

class QWidget;

namespace Appearance {

// Set from the settings store; nothing means "follow the palette".
void setDarkAppearanceOverride(std::optional<bool> dark);
// The application's effective appearance.
bool darkAppearance();
// The appearance a widget draws in: a forced light appearance on it or an
// ancestor wins, else the application's.
bool drawingAppearanceIsDark(const QWidget* widget);
// Gives the widget (and its children) the light appearance, or lets it
// inherit again.
void useLightAquaAppearance(QWidget& widget, bool light);

}  // namespace Appearance

class LWDynamicColor {
  public:
    LWDynamicColor() = default;
    LWDynamicColor(const QColor& aquaColor, std::optional<QColor> darkAquaColor,
                   bool global = false)
        : aquaColor_(aquaColor),
          darkAquaColor_(std::move(darkAquaColor)),
          useGlobalAppearance_(global) {}

    static LWDynamicColor lightColorDarkColor(const QColor& light, const QColor& dark) {
        return {light, dark, false};
    }
    static LWDynamicColor lightColorDarkColorGlobal(const QColor& light, const QColor& dark,
                                                    bool global) {
        return {light, dark, global};
    }
    LWDynamicColor& useGlobalAppearance(bool global) {
        useGlobalAppearance_ = global;
        return *this;
    }
    bool usesGlobalAppearance() const { return useGlobalAppearance_; }

    // The variant that applies now, for drawing in the widget (or nowhere).
    QColor effectiveColor(const QWidget* drawingIn = nullptr) const;
    // Derived colours are plain colours of the variant that applies now.
    QColor colorWithAlphaComponent(double alpha, const QWidget* drawingIn = nullptr) const;
    QColor blendedColorWithFractionOfColor(double fraction, const QColor& other,
                                           const QWidget* drawingIn = nullptr) const;

    // The archived form: "aquaColor" and, when present, "darkAquaColor". The
    // flag is not archived: a decoded colour follows the drawing appearance.
    QVariantMap encode() const;
    static std::optional<LWDynamicColor> decode(const QVariantMap& archive);

    const QColor& aquaColor() const { return aquaColor_; }
    const std::optional<QColor>& darkAquaColor() const { return darkAquaColor_; }

    static LWDynamicColor redWarningTextColor();
    // The accent colour's name from the "AppleAccentColor" setting: -1
    // Graphite, 0 Red, 1 Orange, 2 Yellow, 3 Green, 5 Purple, 6 Pink, else Blue.
    static QString accentColorName(const QVariant& appleAccentColor);
    static LWDynamicColor menuHighlightColor(const QVariant& appleAccentColor);
    static LWDynamicColor menuItemHighlightColor(const QVariant& appleAccentColor);

  private:
    QColor aquaColor_;
    std::optional<QColor> darkAquaColor_;
    bool useGlobalAppearance_ = false;
};

class LWDynamicImage {
  public:
    LWDynamicImage() = default;
    LWDynamicImage(QImage light, QImage dark)
        : lightImage_(std::move(light)), darkImage_(std::move(dark)) {}

    // The pair N and N-dark from the application's resources, cached by name
    // (the same object for the same name, also when neither exists).
    static const LWDynamicImage& imageNamed(const QString& name);

    const QImage& lightImage() const { return lightImage_; }
    // The dark image, or the light one when there is none.
    const QImage& darkImage() const { return darkImage_.isNull() ? lightImage_ : darkImage_; }
    const QImage& effectiveImage(const QWidget* drawingIn = nullptr) const;
    QSize size(const QWidget* drawingIn = nullptr) const {
        return effectiveImage(drawingIn).size();
    }

  private:
    QImage lightImage_;
    QImage darkImage_;
};

// The application's palette.
namespace QMColor {

QColor backgroundColorLight();
QColor backgroundColorDark();
LWDynamicColor backgroundColorDynamic();
QColor borderColorLight();
QColor borderColorDark();
LWDynamicColor borderColorDynamic();
QColor greenColor();
LWDynamicColor petrolColor();
QColor orangeColor();
QColor redColor();
QColor greyColor();
// The highlight colour of the desktop's palette.
QColor systemAccentColor();
// The shared image of that name, tinted in place where it is opaque: every
// later user of the name sees the tint. None for a name without image.
std::optional<QImage> imageNamedColoredWith(const QString& name, const QColor& color);
// The shared, named images of the application (resources under
// ":/images/<name>.png"); tests may register their own.
QImage* sharedImageNamed(const QString& name);
void registerSharedImage(const QString& name, const QImage& image);

}  // namespace QMColor
