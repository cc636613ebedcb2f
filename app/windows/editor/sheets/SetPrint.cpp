#include "windows/editor/sheets/SetPrint.h"

#include <QPageSetupDialog>
#include <QPagedPaintDevice>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>

#include <cmath>
#include <memory>

#include "model/AbbreviationSet.h"
#include "model/setlist/SetPrinting.h"

namespace editor::sheets::printing {

namespace {

constexpr double kTop = 0.12;
constexpr double kBottom = 0.06;
constexpr double kGap = 6;

QPrinter& sharedPrinter() {
    static std::unique_ptr<QPrinter> printer = std::make_unique<QPrinter>(QPrinter::HighResolution);
    return *printer;
}

}  // namespace

QRectF PrintLayout::rectOnPage(int index) const {
    const int page = pageOfItem(index);
    const double top = offsets.value(index) - (page - 1) * paper.height();
    return QRectF(0.15 * paper.width(), top, 0.77 * paper.width(), heights.value(index));
}

int PrintLayout::pageOfItem(int index) const {
    return int(std::floor(offsets.value(index) / paper.height())) + 1;
}

PrintLayout computeLayout(const QList<double>& heights, double abbreviationWidth, QSizeF paper) {
    PrintLayout layout;
    layout.paper = paper;
    layout.abbreviationWidth = abbreviationWidth;
    layout.heights = heights;
    const double H = paper.height();
    double offset = kTop * H;
    double limit = (1 - kBottom) * H;
    for (qsizetype i = 0; i < heights.size(); ++i) {
        const double h = heights[i];
        double advance = h;
        if (i > 0 && offset + h > limit) {
            offset = (layout.pages + kTop) * H;
            ++layout.pages;
            limit = (layout.pages - kBottom) * H;
            if (offset + h > limit) {
                advance = limit - offset;
            }
        }
        layout.offsets.append(offset);
        offset += advance + kGap;
    }
    return layout;
}

QString titleForSet(const QString& setName) {
    QString title = QStringLiteral("Quillmate Replacement Rules");
    if (!setName.isEmpty()) {
        title += QStringLiteral(" (%1)").arg(setName);
    }
    return title;
}

int printRules(const QList<AbbreviationPtr>& rules, const QString& setName,
               QPagedPaintDevice& device) {
    QPainter painter;
    if (!painter.begin(&device)) {
        return 0;
    }
    // Points: the layout and the rules' own measures are device-independent.
    const QRectF paint = device.pageLayout().paintRectPoints();
    const QSizeF paper = device.pageLayout().fullRectPoints().size();
    const double scale = double(device.logicalDpiX()) / 72.0;
    painter.scale(scale, scale);
    painter.translate(-paint.topLeft());

    double abbreviationWidth = 0;
    QList<double> heights;
    for (const AbbreviationPtr& rule : rules) {
        abbreviationWidth = std::max(abbreviationWidth, SetPrinting::abbreviationPrintWidth(*rule));
    }
    PrintLayout layout = computeLayout({}, abbreviationWidth, paper);
    for (const AbbreviationPtr& rule : rules) {
        heights.append(SetPrinting::expansionPrintHeightForWidth(*rule, layout.expansionWidth()));
    }
    layout = computeLayout(heights, abbreviationWidth, paper);

    const QString title = titleForSet(setName);
    const double W = paper.width();
    const double H = paper.height();
    for (int page = 1; page <= layout.pages; ++page) {
        if (page > 1) {
            device.newPage();
        }
        painter.setPen(Qt::black);
        painter.setFont(SetPrinting::plainPrintFont());
        painter.drawText(QRectF(0.15 * W, 0.05 * H, 0.77 * W, 0.05 * H), Qt::AlignLeft | Qt::AlignTop,
                         title);
        painter.drawText(QRectF(0, 0.05 * H, 0.92 * W, 0.05 * H), Qt::AlignRight | Qt::AlignTop,
                         QString::number(page));
        bool first = true;
        for (qsizetype i = 0; i < rules.size(); ++i) {
            if (layout.pageOfItem(int(i)) != page) {
                continue;
            }
            const QRectF rect = layout.rectOnPage(int(i));
            painter.setPen(QColor(200, 200, 200));
            if (first) {
                painter.drawLine(QPointF(0.15 * W, rect.top() - 3), QPointF(0.92 * W, rect.top() - 3));
                first = false;
            }
            painter.save();
            painter.setClipRect(QRectF(0, 0, W, H));
            SetPrinting::printInRect(*rules[i], painter, rect, abbreviationWidth + 15);
            painter.restore();
            painter.setPen(QColor(200, 200, 200));
            painter.drawLine(QPointF(0.15 * W, rect.bottom() + 3), QPointF(0.92 * W, rect.bottom() + 3));
        }
    }
    painter.end();
    return layout.pages;
}

void runPageLayout(QWidget* window) {
    QPageSetupDialog dialog(&sharedPrinter(), window);
    dialog.exec();
}

void printSet(QWidget* window, const AbbreviationSet& set) {
    QPrinter& printer = sharedPrinter();
    QPrintDialog dialog(&printer, window);
    if (dialog.exec() != QDialog::Accepted) {
        return;
    }
    printRules(set.list(), set.visibleName(), printer);
}

}  // namespace editor::sheets::printing
