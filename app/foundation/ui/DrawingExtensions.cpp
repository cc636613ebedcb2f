#include "foundation/ui/DrawingExtensions.h"

#include <QBuffer>
#include <QMenu>
#include <QPageSize>
#include <QPaintEvent>
#include <QPdfWriter>

#include <algorithm>
#include <cmath>

namespace BezierPathExtensions {

namespace {

// A quarter circle of radius r in the square at (left, top), drawn clockwise
// on screen (Qt angles run counter-clockwise from three o'clock).
void cornerArc(QPainterPath& path, double left, double top, double r, double startAngle) {
    path.arcTo(QRectF(left, top, 2 * r, 2 * r), startAngle, -90);
}

}  // namespace

QPainterPath bezierPathWithRect(const QRectF& rect, double radius) {
    QPainterPath path;
    appendBezierPathWithRect(path, rect, radius);
    return path;
}

void appendBezierPathWithRect(QPainterPath& path, const QRectF& rect, double radius) {
    const double r = std::max(0.0, std::min({radius, rect.width() / 2, rect.height() / 2}));
    appendBezierPathWithRect(path, rect, CornerRadii{r, r, r, r});
}

CornerRadii fittedRadii(const QSizeF& size, CornerRadii radii) {
    const double w = size.width();
    const double h = size.height();
    const auto fit = [](double& first, double& second, double side) {
        if (first + second > side) {
            first = first * side / (first + second);
            second = side - first;
        }
    };
    fit(radii.topLeft, radii.topRight, w);
    fit(radii.bottomLeft, radii.bottomRight, w);
    fit(radii.topLeft, radii.bottomLeft, h);
    fit(radii.topRight, radii.bottomRight, h);
    return radii;
}

QPainterPath bezierPathWithRect(const QRectF& rect, const CornerRadii& radii) {
    QPainterPath path;
    appendBezierPathWithRect(path, rect, radii);
    return path;
}

void appendBezierPathWithRect(QPainterPath& path, const QRectF& rect,
                              const CornerRadii& requested) {
    // Qt's y grows downwards, so the visual top is rect.top().
    const CornerRadii r = fittedRadii(rect.size(), requested);
    const double x = rect.x();
    const double y = rect.y();
    const double w = rect.width();
    const double h = rect.height();
    path.moveTo(x, y + h - r.bottomLeft);
    if (r.topLeft > 0) {
        path.lineTo(x, y + r.topLeft);
        cornerArc(path, x, y, r.topLeft, 180);
    } else {
        path.lineTo(x, y);
    }
    if (r.topRight > 0) {
        path.lineTo(x + w - r.topRight, y);
        cornerArc(path, x + w - 2 * r.topRight, y, r.topRight, 90);
    } else {
        path.lineTo(x + w, y);
    }
    if (r.bottomRight > 0) {
        path.lineTo(x + w, y + h - r.bottomRight);
        cornerArc(path, x + w - 2 * r.bottomRight, y + h - 2 * r.bottomRight, r.bottomRight, 0);
    } else {
        path.lineTo(x + w, y + h);
    }
    if (r.bottomLeft > 0) {
        path.lineTo(x + r.bottomLeft, y + h);
        cornerArc(path, x, y + h - 2 * r.bottomLeft, r.bottomLeft, 270);
    } else {
        path.lineTo(x, y + h);
    }
    path.closeSubpath();
}

}  // namespace BezierPathExtensions

namespace LWImageExtensions {

namespace {

double roundHalfAway(double v) {
    return std::round(v);
}

}  // namespace

Fit fitImage(const QSizeF& imageSize, const QRectF& rect, int method) {
    const double iw = imageSize.width();
    const double ih = imageSize.height();
    const double w = rect.width();
    const double h = rect.height();
    if (iw <= 0 || ih <= 0 || w <= 0 || h <= 0) {
        return {};
    }
    const double imageAspect = iw / ih;
    const double rectAspect = w / h;
    double fittedW = 0;
    double fittedH = 0;
    if (method == scaleToFit) {
        if (rectAspect >= imageAspect) {
            fittedH = h;
            fittedW = roundHalfAway(h * imageAspect);
        } else {
            fittedW = w;
            fittedH = roundHalfAway(w / imageAspect);
        }
        return Fit{QRectF(0, 0, iw, ih), QRectF(rect.x() + (w - fittedW) / 2,
                                                rect.y() + (h - fittedH) / 2, fittedW, fittedH)};
    }
    if (rectAspect >= imageAspect) {
        fittedW = w;
        fittedH = roundHalfAway(w / imageAspect);
    } else {
        fittedH = h;
        fittedW = roundHalfAway(h * imageAspect);
    }
    const double scale = fittedH / ih;
    // Offsets are measured with y growing upwards from the image's bottom.
    double ox = 0;
    double oy = 0;
    switch (method) {
        case cropCentered:
            ox = roundHalfAway((fittedW - w) / 2);
            oy = roundHalfAway((fittedH - h) / 2);
            break;
        case cropTopLeft:
            if (fittedH > h)
                oy = roundHalfAway(fittedH - h);
            break;
        case cropBottomRight:
            if (fittedW > w)
                ox = roundHalfAway(fittedW - w);
            break;
        default:
            break;
    }
    const double sw = w / scale;
    const double sh = h / scale;
    const double sx = ox / scale;
    const double syFromBottom = oy / scale;
    return Fit{QRectF(sx, ih - syFromBottom - sh, sw, sh), rect};
}

void drawInRect(const QImage& image, QPainter& painter, const QRectF& rect,
                QPainter::CompositionMode operation, double fraction, int method) {
    const Fit fit = fitImage(image.size(), rect, method);
    if (fit.target.isEmpty()) {
        return;
    }
    painter.save();
    painter.setCompositionMode(operation);
    painter.setOpacity(fraction);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(fit.target, image, fit.source);
    painter.restore();
}

QImage imageToFitSize(const QImage& image, const QSize& size, int method) {
    QImage result(size, QImage::Format_ARGB32_Premultiplied);
    result.fill(Qt::transparent);
    QPainter painter(&result);
    drawInRect(image, painter, QRectF(QPointF(0, 0), QSizeF(size)),
               QPainter::CompositionMode_SourceOver, 1.0, method);
    return result;
}

bool imageIsVectorBased(const QByteArray& data) {
    return data.startsWith("%PDF") || data.startsWith("%!PS");
}

QByteArray PDFRepresentation(const QImage& image) {
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    QPdfWriter writer(&buffer);
    writer.setResolution(72);
    writer.setPageMargins(QMarginsF(0, 0, 0, 0));
    writer.setPageSize(QPageSize(QSizeF(image.size()), QPageSize::Point));
    QPainter painter(&writer);
    painter.drawImage(QPointF(0, 0), image);
    painter.end();
    return data;
}

QByteArray PNGRepresentation(const QImage& image) {
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG", 100);
    return data;
}

QImage gray(const QImage& image) {
    const QImage rgb = image.convertToFormat(QImage::Format_RGBA8888);
    QImage result(rgb.size(), QImage::Format_Grayscale8);
    for (int y = 0; y < rgb.height(); ++y) {
        const uchar* source = rgb.constScanLine(y);
        uchar* target = result.scanLine(y);
        for (int x = 0; x < rgb.width(); ++x) {
            const uchar* pixel = source + 4 * x;
            target[x] = static_cast<uchar>(pixel[0] * 0.299 + pixel[1] * 0.587 + pixel[2] * 0.111);
        }
    }
    return result;
}

QSizeF setResolution(QImage& image, double dotsPerInch) {
    if (image.isNull() || dotsPerInch <= 0) {
        return image.size();
    }
    const int dotsPerMeter = static_cast<int>(std::lround(dotsPerInch / 0.0254));
    image.setDotsPerMeterX(dotsPerMeter);
    image.setDotsPerMeterY(dotsPerMeter);
    return QSizeF(image.width() * 72.0 / dotsPerInch, image.height() * 72.0 / dotsPerInch);
}

}  // namespace LWImageExtensions

void LWBackgroundView::paintEvent(QPaintEvent* event) {
    Q_UNUSED(event);
    if (!fillColor_) {
        return;
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(BezierPathExtensions::bezierPathWithRect(QRectF(rect()), cornerRadius_),
                     *fillColor_);
}

namespace MenuExtensions {

void popUpAtInViewSelect(QMenu& menu, const QPoint& point, QWidget& view, int index) {
    Q_UNUSED(point);
    Q_UNUSED(index);
    menu.popup(view.mapToGlobal(QPoint(0, 0)));
}

QRect pullDownAnchor(const QWidget& view, const QPoint& offset) {
    return QRect(view.rect().x() + offset.x(), view.rect().y() + offset.y(), 10,
                 view.rect().height());
}

void pullDownBelowOffsetPoint(QMenu& menu, QWidget& view, const QPoint& offset) {
    menu.popup(view.mapToGlobal(pullDownAnchor(view, offset).bottomLeft() + QPoint(0, 1)));
}

void pullDownBelowOffset(QMenu& menu, QWidget& view, int offset) {
    pullDownBelowOffsetPoint(menu, view, QPoint(0, offset));
}

}  // namespace MenuExtensions
