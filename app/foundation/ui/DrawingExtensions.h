#pragma once
// Drawing pieces shared by the windows: rounded-rectangle paths, images drawn
// into a rectangle of another shape by cropping or scaling, grey copies, PDF
// and PNG data of pictures, a rounded background view, and menus shown over
// or below any widget.
#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QRectF>
#include <QWidget>

#include <optional>

class QMenu;

namespace BezierPathExtensions {

struct CornerRadii {
    double topLeft = 0;
    double topRight = 0;
    double bottomLeft = 0;
    double bottomRight = 0;
};

// One radius, cut to half the smaller side (a full capsule at most).
QPainterPath bezierPathWithRect(const QRectF& rect, double radius);
void appendBezierPathWithRect(QPainterPath& path, const QRectF& rect, double radius);
// Radii that together exceed a side are scaled down in proportion, first
// along the width, then along the height.
CornerRadii fittedRadii(const QSizeF& size, CornerRadii radii);
QPainterPath bezierPathWithRect(const QRectF& rect, const CornerRadii& radii);
void appendBezierPathWithRect(QPainterPath& path, const QRectF& rect, const CornerRadii& radii);

}  // namespace BezierPathExtensions

namespace LWImageExtensions {

// How an image is fitted into a rectangle of another shape.
enum FitMethod { cropCentered = 0, cropTopLeft = 1, cropBottomRight = 2, scaleToFit = 3 };

// The part of the image and where it goes. Rectangles are in Qt's image
// coordinates (y growing downwards).
struct Fit {
    QRectF source;
    QRectF target;
};
Fit fitImage(const QSizeF& imageSize, const QRectF& rect, int method);

void drawInRect(const QImage& image, QPainter& painter, const QRectF& rect,
                QPainter::CompositionMode operation, double fraction, int method);
QImage imageToFitSize(const QImage& image, const QSize& size, int method);
inline QImage imageCroppedToFitSize(const QImage& image, const QSize& size) {
    return imageToFitSize(image, size, cropCentered);
}
inline QImage imageScaledToFitSize(const QImage& image, const QSize& size) {
    return imageToFitSize(image, size, scaleToFit);
}

// True for PDF and PostScript data.
bool imageIsVectorBased(const QByteArray& data);
QByteArray PDFRepresentation(const QImage& image);
QByteArray PNGRepresentation(const QImage& image);
// 8-bit grey: R × 0.299 + G × 0.587 + B × 0.111, truncated.
QImage gray(const QImage& image);
// The size in points at that resolution; the image records the resolution.
QSizeF setResolution(QImage& image, double dotsPerInch);

}  // namespace LWImageExtensions

// Fills its area with a colour in a rounded rectangle.
class LWBackgroundView : public QWidget {
    Q_OBJECT
  public:
    using QWidget::QWidget;
    std::optional<QColor> fillColor() const { return fillColor_; }
    void setFillColor(std::optional<QColor> color) { fillColor_ = color; }
    double cornerRadius() const { return cornerRadius_; }
    void setCornerRadius(double radius) { cornerRadius_ = radius; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    std::optional<QColor> fillColor_;
    double cornerRadius_ = 0;
};

namespace MenuExtensions {

// The menu as a pop-up over the widget; the point and index do not change
// where it opens (as on every platform we know).
void popUpAtInViewSelect(QMenu& menu, const QPoint& point, QWidget& view, int index);
// The menu below a narrow rectangle at the widget's origin moved by the offset.
void pullDownBelowOffsetPoint(QMenu& menu, QWidget& view, const QPoint& offset);
void pullDownBelowOffset(QMenu& menu, QWidget& view, int offset);
// Where pullDownBelowOffsetPoint anchors the menu, in widget coordinates.
QRect pullDownAnchor(const QWidget& view, const QPoint& offset);

}  // namespace MenuExtensions
