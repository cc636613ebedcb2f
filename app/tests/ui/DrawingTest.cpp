#include <gtest/gtest.h>

#include <QMenu>

#include "foundation/ui/DrawingExtensions.h"

using namespace LWImageExtensions;

namespace {

// An image whose left half is red and right half green (w × h), or top half
// red and bottom half green when `vertical`.
QImage halves(int w, int h, bool vertical) {
    QImage image(w, h, QImage::Format_ARGB32);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const bool first = vertical ? y < h / 2 : x < w / 2;
            image.setPixelColor(x, y, first ? Qt::red : Qt::green);
        }
    }
    return image;
}

}  // namespace

TEST(Drawing, RoundedRectangles) {
    const QPainterPath capsule =
        BezierPathExtensions::bezierPathWithRect(QRectF(0, 0, 100, 20), 50);
    EXPECT_EQ(capsule.boundingRect(), QRectF(0, 0, 100, 20));
    EXPECT_FALSE(capsule.contains(QPointF(1, 1)));  // rounded away
    EXPECT_TRUE(capsule.contains(QPointF(50, 10)));

    const auto radii = BezierPathExtensions::fittedRadii(QSizeF(40, 40), {30, 30, 0, 0});
    EXPECT_DOUBLE_EQ(radii.topLeft, 20);
    EXPECT_DOUBLE_EQ(radii.topRight, 20);
    EXPECT_DOUBLE_EQ(radii.bottomLeft, 0);
    EXPECT_DOUBLE_EQ(radii.bottomRight, 0);
    const QPainterPath corners =
        BezierPathExtensions::bezierPathWithRect(QRectF(0, 0, 40, 40), {30, 30, 0, 0});
    EXPECT_TRUE(corners.contains(QPointF(0.5, 39.5)));  // sharp bottom corners
    EXPECT_FALSE(corners.contains(QPointF(1, 1)));      // round top corners
    EXPECT_TRUE(BezierPathExtensions::bezierPathWithRect(QRectF(0, 0, 10, 10), 0)
                    .contains(QPointF(0.5, 0.5)));
}

TEST(Drawing, FitMethods) {
    // Cropping 200 × 100 into a square keeps the middle square.
    const Fit crop = fitImage(QSizeF(200, 100), QRectF(0, 0, 100, 100), cropCentered);
    EXPECT_EQ(crop.source, QRectF(50, 0, 100, 100));
    const QImage middle = imageCroppedToFitSize(halves(200, 100, false), QSize(100, 100));
    EXPECT_EQ(middle.pixelColor(10, 50), QColor(Qt::red));
    EXPECT_EQ(middle.pixelColor(90, 50), QColor(Qt::green));

    // Scaling shows the whole image 100 × 50, centred vertically.
    const Fit scaled = fitImage(QSizeF(200, 100), QRectF(0, 0, 100, 100), scaleToFit);
    EXPECT_EQ(scaled.target, QRectF(0, 25, 100, 50));
    const QImage whole = imageScaledToFitSize(halves(200, 100, false), QSize(100, 100));
    EXPECT_EQ(whole.pixelColor(50, 10).alpha(), 0);
    EXPECT_EQ(whole.pixelColor(10, 50), QColor(Qt::red));

    // A tall image in a wide rectangle: method 1 keeps the top, 2 the bottom.
    const QImage tall = halves(100, 200, true);
    EXPECT_EQ(imageToFitSize(tall, QSize(100, 50), cropTopLeft).pixelColor(50, 25),
              QColor(Qt::red));
    EXPECT_EQ(imageToFitSize(tall, QSize(100, 50), cropBottomRight).pixelColor(50, 25),
              QColor(Qt::green));
    EXPECT_EQ(fitImage(QSizeF(100, 200), QRectF(0, 0, 100, 50), 7).source,
              QRectF(0, 150, 100, 50));  // bottom-left
    EXPECT_TRUE(fitImage(QSizeF(0, 10), QRectF(0, 0, 10, 10), cropCentered).target.isEmpty());
}

TEST(Drawing, GreyPdfPngAndResolution) {
    QImage blue(2, 1, QImage::Format_RGB32);
    blue.fill(QColor(0, 0, 255));
    EXPECT_EQ(qGray(gray(blue).pixel(0, 0)), 28);
    QImage white(1, 1, QImage::Format_RGB32);
    white.fill(Qt::white);
    EXPECT_EQ(qGray(gray(white).pixel(0, 0)), 254);  // 255 × 0.997 = 254.2

    const QByteArray pdf = PDFRepresentation(blue);
    EXPECT_TRUE(imageIsVectorBased(pdf));
    const QByteArray png = PNGRepresentation(blue);
    EXPECT_FALSE(imageIsVectorBased(png));
    QImage back;
    ASSERT_TRUE(back.loadFromData(png, "PNG"));
    EXPECT_EQ(back.size(), blue.size());

    QImage picture(144, 72, QImage::Format_RGB32);
    EXPECT_EQ(setResolution(picture, 144), QSizeF(72, 36));
}

TEST(Drawing, BackgroundViewAndMenuAnchor) {
    LWBackgroundView view;
    view.resize(40, 20);
    view.setCornerRadius(5);
    view.setFillColor(QColor(Qt::blue));
    const QImage rendered = view.grab().toImage();
    EXPECT_EQ(rendered.pixelColor(20, 10), QColor(Qt::blue));

    QWidget anchor;
    anchor.resize(80, 24);
    EXPECT_EQ(MenuExtensions::pullDownAnchor(anchor, QPoint(5, 3)), QRect(5, 3, 10, 24));
}
