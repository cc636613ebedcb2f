#include "windows/statistics/ShareCard.h"

#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QDir>
#include <QFileDialog>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QSaveFile>
#include <QStandardPaths>

#include <algorithm>

#include "foundation/LWScripts.h"
#include "foundation/Logger.h"
#include "windows/statistics/StatisticsComponents.h"
#include "windows/statistics/StatisticsPalette.h"
#include "windows/statistics/StatisticsTexts.h"
#include "windows/statistics/TabFigures.h"

namespace statistics {

namespace {

constexpr double pad = 24;
constexpr double figureBlockHeight = 100;
constexpr double footerHeight = 16;
constexpr double footerGap = 14;

QColor rgb(double r, double g, double b, double a = 1.0) {
    return QColor::fromRgbF(float(r), float(g), float(b), float(a));
}

QColor white(double a) {
    return rgb(1, 1, 1, a);
}

QFont cardFont(double pixels, QFont::Weight weight) {
    QFont font;
    font.setPixelSize(std::max(1, int(std::lround(pixels))));
    font.setWeight(weight);
    return font;
}

double figureBlockTop() {
    return shareCardHeight - pad - footerHeight - footerGap - figureBlockHeight;
}

double leftPanelWidth() {
    return (shareCardWidth - 2 * pad - 10) / 3;
}

void drawGlow(QPainter& p, const QColor& color, double diameter, double blur, QPointF offset) {
    const QPointF centre = offset + QPointF(diameter / 2, diameter / 2);
    const double radius = diameter / 2 + blur;
    QRadialGradient gradient(centre, radius);
    QColor inner = color;
    QColor edge = color;
    edge.setAlphaF(color.alphaF() * 0.5f);
    QColor outer = color;
    outer.setAlphaF(0);
    gradient.setColorAt(0, inner);
    gradient.setColorAt((diameter / 2) / radius, edge);
    gradient.setColorAt(1, outer);
    p.setPen(Qt::NoPen);
    p.setBrush(gradient);
    p.drawEllipse(centre, radius, radius);
}

// A chip; answers its width.
double drawChip(QPainter& p, QPointF at, const QString& icon, const QString& text, const QColor& color) {
    const QFont font = cardFont(11, QFont::DemiBold);
    const double textWidth = QFontMetricsF(font).horizontalAdvance(text);
    const double height = 4 + 14 + 4;
    const double width = 9 + 10 + 5 + textWidth + 9;
    const QRectF r(at, QSizeF(width, height));
    p.setPen(QPen(white(0.12), 1));
    p.setBrush(white(0.08));
    p.drawRoundedRect(r, height / 2, height / 2);
    drawSymbol(p, QRectF(r.left() + 9, r.top() + 6, 10, 10), icon, color);
    p.setPen(color);
    p.setFont(font);
    p.drawText(QRectF(r.left() + 24, r.top(), textWidth + 2, height), Qt::AlignLeft | Qt::AlignVCenter, text);
    return width;
}

// A percent pill ending at the right edge; answers its left edge.
double drawPill(QPainter& p, double right, double top, const QString& text, const QColor& color) {
    const QFont font = cardFont(8, QFont::Bold);
    const double width = QFontMetricsF(font).horizontalAdvance(text) + 10;
    const QRectF r(right - width, top, width, 12);
    QColor fill = color;
    fill.setAlphaF(0.2f);
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawRoundedRect(r, 6, 6);
    p.setPen(color);
    p.setFont(font);
    p.drawText(r, Qt::AlignCenter, text);
    return r.left();
}

void drawPanel(QPainter& p, const QRectF& r) {
    p.setPen(QPen(white(0.12), 1));
    p.setBrush(white(0.08));
    p.drawRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
}

void drawFigure(QPainter& p, QPointF at, double width, const QString& number, const QString& label, double size) {
    p.setPen(Qt::white);
    p.setFont(cardFont(size, QFont::Bold));
    const double numberHeight = QFontMetricsF(p.font()).height();
    p.drawText(QRectF(at.x(), at.y(), width, numberHeight), Qt::AlignLeft | Qt::AlignVCenter, number);
    p.setPen(white(0.5));
    p.setFont(cardFont(10.5, QFont::Normal));
    const QString shown = QFontMetrics(p.font()).elidedText(label, Qt::ElideRight, int(width));
    p.drawText(QRectF(at.x(), at.y() + numberHeight + 2, width, 14), Qt::AlignLeft | Qt::AlignVCenter, shown);
}

void drawCard(QPainter& p, const QuillmateStats& stats) {
    const ShareFigures figures = shareFigures(stats);
    const QRectF card(0, 0, shareCardWidth, shareCardHeight);

    QLinearGradient background(card.topLeft(), card.bottomRight());
    background.setColorAt(0, rgb(0, 0.08, 0.22));
    background.setColorAt(0.5, rgb(0, 0.18, 0.48));
    background.setColorAt(1, rgb(0, 0.40, 0.85));
    p.fillRect(card, background);

    drawGlow(p, palette::resolve(palette::statsBlue(), nullptr, 0.5), 200, 60, {320, -40});
    drawGlow(p, palette::resolve(palette::statsPetrol(), nullptr, 0.3), 140, 40, {20, 200});
    drawGlow(p, palette::resolve(palette::statsLavender(), nullptr, 0.2), 120, 35, {350, 320});

    // Header: icon, name, sparkles.
    const QRectF icon(pad, pad, 36, 36);
    QPainterPath iconShape;
    iconShape.addRoundedRect(icon, 8, 8);
    p.fillPath(iconShape, palette::resolve(palette::statsPetrol(), nullptr));
    p.setPen(Qt::white);
    p.setFont(cardFont(22, QFont::Black));
    p.drawText(icon, Qt::AlignCenter, QStringLiteral("Q"));
    p.setFont(cardFont(16, QFont::Bold));
    p.drawText(QRectF(icon.right() + 10, pad, 250, 36), Qt::AlignLeft | Qt::AlignVCenter,
               localized(QStringLiteral("stats.share.quillmate")));
    double sparkleRight = shareCardWidth - pad;
    const std::pair<double, double> sparkles[] = {{10, 0.3}, {22, 0.7}, {14, 0.4}};
    for (const auto& [size, opacity] : sparkles) {
        drawSymbol(p, QRectF(sparkleRight - size, pad + 18 - size / 2, size, size), QStringLiteral("sparkle"),
                   white(opacity));
        sparkleRight -= size + 5;
    }

    // Saved time.
    const auto [number, unit] = formattedTimeSaved(stats, true);
    double y = pad + 36 + 32;
    QFont numberFont = cardFont(52, QFont::Black);
    const QFontMetricsF numberMetrics(numberFont);
    const double baseline = y + numberMetrics.ascent();
    p.setFont(numberFont);
    p.setPen(Qt::white);
    p.drawText(QPointF(pad, baseline), number);
    p.setFont(cardFont(26, QFont::Bold));
    p.setPen(rgb(0.55, 0.78, 1.0));
    p.drawText(QPointF(pad + numberMetrics.horizontalAdvance(number) + 6, baseline), unit);
    y = baseline + numberMetrics.descent() - 2;
    p.setFont(cardFont(15, QFont::DemiBold));
    p.setPen(white(0.65));
    p.drawText(QRectF(pad, y, shareCardWidth - 2 * pad, 20), Qt::AlignLeft | Qt::AlignVCenter,
               localized(QStringLiteral("stats.share.heroSub")));
    y += 20 + 10;

    // Chips.
    double x = pad;
    QString keystrokes = localized(QStringLiteral("stats.share.keystrokesAvoided"));
    keystrokes.replace(QStringLiteral("%@"), compactNumber(figures.keystrokes));
    x += drawChip(p, {x, y}, QStringLiteral("keyboard"), keystrokes, rgb(0.55, 0.92, 0.80)) + 8;
    if (figures.coffee != 0) {
        const QString key = figures.coffee >= 2 ? QStringLiteral("stats.hero.coffeeBreaks")
                                                : QStringLiteral("stats.hero.coffeeBreak");
        x += drawChip(p, {x, y}, QStringLiteral("cup"), compactCountText(key, figures.coffee), rgb(0.95, 0.80, 0.50)) + 8;
    }
    if (figures.walks != 0) {
        const QString key = figures.walks >= 2 ? QStringLiteral("stats.hero.shortWalks")
                                               : QStringLiteral("stats.hero.shortWalk");
        drawChip(p, {x, y}, QStringLiteral("walk"), compactCountText(key, figures.walks), rgb(0.65, 0.85, 1.0));
    }

    // Figure block: firings on the left, the split on the right.
    const double top = figureBlockTop();
    const QRectF left(pad, top, leftPanelWidth(), figureBlockHeight);
    const QRectF right(left.right() + 10, top, 2 * leftPanelWidth(), figureBlockHeight);
    drawPanel(p, left);
    drawPanel(p, right);
    p.setPen(Qt::NoPen);
    p.setBrush(white(0.1));
    p.drawEllipse(QRectF(left.left() + 12, top + 10, 24, 24));
    drawSymbol(p, QRectF(left.left() + 18, top + 16, 12, 12), QStringLiteral("bolt"), white(0.7));
    drawFigure(p, {left.left() + 12, top + 48}, left.width() - 24, compactNumber(figures.totalFirings),
               localized(QStringLiteral("stats.card.totalFirings")), 22);

    const QColor expansionColour = rgb(0.40, 0.65, 1.0);
    const QColor correctionColour = rgb(0.40, 0.85, 0.75);
    p.setFont(cardFont(9, QFont::Bold));
    p.setPen(white(0.45));
    p.drawText(QRectF(right.left() + 12, top + 10, 120, 12), Qt::AlignLeft | Qt::AlignVCenter,
               localized(QStringLiteral("stats.share.usage")).toUpper());
    const double pillsLeft = drawPill(p, right.right() - 12, top + 10,
                                      QString::number(figures.correctionPercent) + u'%', correctionColour);
    drawPill(p, pillsLeft - 5, top + 10, QString::number(figures.expansionPercent) + u'%', expansionColour);

    const QRectF bar = shareCardSplitBarRect();
    const SplitBar split = splitBar(figures.expansionFraction);
    p.setPen(Qt::NoPen);
    double segmentLeft = bar.left();
    if (split.firstVisible) {
        const double w = bar.width() * split.firstWidth;
        p.setBrush(expansionColour);
        p.drawPath(sideRoundedRect(QRectF(segmentLeft, bar.top(), w, bar.height()), 4,
                                   split.firstRoundedTrailing ? 4 : 0));
        segmentLeft += w;
    }
    if (split.secondVisible) {
        const double w = bar.width() * split.secondWidth;
        p.setBrush(correctionColour);
        p.drawPath(sideRoundedRect(QRectF(segmentLeft, bar.top(), w, bar.height()),
                                   split.secondRoundedLeading ? 4 : 0, 4));
    }
    const double figureWidth = (right.width() - 24 - 8) / 2;
    drawFigure(p, {right.left() + 12, top + 52}, figureWidth, compactNumber(stats.expCount),
               localized(QStringLiteral("stats.card.expansions")), 20);
    drawFigure(p, {right.left() + 12 + figureWidth + 8, top + 52}, figureWidth, compactNumber(stats.corrCount),
               localized(QStringLiteral("stats.card.corrections")), 20);

    // Footer.
    const double footerTop = shareCardHeight - pad - footerHeight;
    p.setFont(cardFont(13, QFont::DemiBold));
    p.setPen(white(0.8));
    p.drawText(QRectF(pad, footerTop, 300, footerHeight), Qt::AlignLeft | Qt::AlignVCenter,
               localized(QStringLiteral("stats.share.cta")));
    p.setFont(cardFont(13, QFont::Bold));
    p.setPen(white(0.9));
    p.drawText(QRectF(shareCardWidth - pad - 200, footerTop, 200, footerHeight), Qt::AlignRight | Qt::AlignVCenter,
               localized(QStringLiteral("stats.share.url")));
}

}  // namespace

QRectF shareCardSplitBarRect() {
    const double left = pad + leftPanelWidth() + 10 + 12;
    const double width = 2 * leftPanelWidth() - 24;
    return {left, figureBlockTop() + 10 + 12 + 6, width, 8};
}

QImage renderShareCard(const QuillmateStats& stats) {
    QImage image(int(shareCardWidth * shareCardScale), int(shareCardHeight * shareCardScale),
                 QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    image.setDevicePixelRatio(shareCardScale);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(0, 0, shareCardWidth, shareCardHeight), shareCardCornerRadius,
                         shareCardCornerRadius);
    p.setClipPath(shape);
    drawCard(p, stats);
    p.end();
    return image;
}

QString proposedShareCardPath() {
    QString folder = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    if (folder.isEmpty() || !QDir(folder).exists()) {
        folder = QDir::homePath();
    }
    return QDir(folder).filePath(QStringLiteral("MyQuillmateStats.png"));
}

ShareCardWriteResult writeShareCard(const QImage& image, const QString& path) {
    QByteArray png;
    {
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        if (image.isNull() || !image.save(&buffer, "PNG")) {
            return {false, QStringLiteral("The picture could not be made.")};
        }
    }
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        return {false, file.errorString()};
    }
    if (file.write(png) != png.size()) {
        const QString error = file.errorString();
        file.cancelWriting();
        return {false, error};
    }
    if (!file.commit()) {
        return {false, file.errorString()};
    }
    return {true, {}};
}

ShareCardServices ShareCardServices::defaults() {
    ShareCardServices services;
    services.chooseSavePath = [](QWidget* parent, const QString& proposed) {
        return QFileDialog::getSaveFileName(parent, QObject::tr("Save Image"), proposed,
                                            QObject::tr("PNG image (*.png)"));
    };
    services.openFile = [](const QUrl& file) { LWScripts::openFile(file.toLocalFile()); };
    services.reportFailure = [](QWidget* parent, const QString& message) {
        QMessageBox::warning(parent, QObject::tr("Save Image"), message);
    };
    return services;
}

bool saveShareCard(QWidget* parent, const QuillmateStats& stats, const ShareCardServices& services) {
    const QString path = services.chooseSavePath ? services.chooseSavePath(parent, proposedShareCardPath())
                                                 : QString();
    if (path.isEmpty()) {
        return false;
    }
    const ShareCardWriteResult result = writeShareCard(renderShareCard(stats), path);
    if (!result.ok) {
        Logger::logWithLevel(Logger::Warning, "statistics: share card not saved (%@)", result.error);
        if (services.reportFailure) {
            services.reportFailure(parent, QObject::tr("The picture could not be saved: %1").arg(result.error));
        }
        return false;
    }
    if (services.openFile) {
        services.openFile(QUrl::fromLocalFile(path));
    }
    return true;
}

void copyShareCard(const QuillmateStats& stats) {
    QApplication::clipboard()->setImage(renderShareCard(stats));
}

}  // namespace statistics
