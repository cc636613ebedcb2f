#include "model/setlist/SetPrinting.h"

#include <QAbstractTextDocumentLayout>
#include <QFontMetricsF>
#include <QPagedPaintDevice>
#include <QPainter>
#include <QTextDocument>

#include <algorithm>

#include "foundation/Logger.h"
#include "model/Abbreviation.h"
#include "model/AbbreviationSet.h"

namespace SetPrinting {

namespace {

constexpr double rowGap = 6.0;
constexpr double columnGap = 12.0;

// The rule's expansion as a document of the given width.
void fillDocument(const Abbreviation& rule, QTextDocument& document, double width) {
    document.setDefaultFont(plainPrintFont());
    document.setDocumentMargin(0);
    if (rule.expansionType() == Abbreviation::FormattedType) {
        if (const auto formatted = rule.formattedExpansion()) {
            document.setPlainText(formatted->string());
        }
    } else {
        document.setPlainText(rule.expansionString());
    }
    document.setTextWidth(width);
}

QSizeF pictureSizeInWidth(const Abbreviation& rule, double width) {
    QSizeF size = rule.pictureSize();
    if (size.width() > width && size.width() > 0) {
        const double scale = width / size.width();
        Logger::logWithLevel(Logger::Trace, "scaled %@->%@ by %@", size.width(), width, scale);
        size *= scale;
    }
    return size;
}

}  // namespace

QFont plainPrintFont() {
    QFont font;
    font.setPointSizeF(10.0);
    return font;
}

QFont boldPrintFont() {
    QFont font = plainPrintFont();
    font.setBold(true);
    return font;
}

double abbreviationPrintWidth(const Abbreviation& rule) {
    return QFontMetricsF(plainPrintFont()).horizontalAdvance(rule.abbreviation());
}

double expansionPrintHeightForWidth(const Abbreviation& rule, double width) {
    const double abbreviationHeight = QFontMetricsF(boldPrintFont()).height();
    double expansionHeight = 0.0;
    if (rule.expansionType() == Abbreviation::PictureType) {
        expansionHeight = pictureSizeInWidth(rule, width).height();
    } else {
        QTextDocument document;
        fillDocument(rule, document, width);
        expansionHeight = document.size().height();
    }
    return std::max(abbreviationHeight, expansionHeight);
}

void printInRect(const Abbreviation& rule, QPainter& painter, const QRectF& rect, double indent) {
    painter.save();
    painter.setPen(Qt::black);
    painter.setFont(boldPrintFont());
    painter.drawText(QRectF(rect.left(), rect.top(), std::max(0.0, indent - columnGap), rect.height()),
                     Qt::AlignLeft | Qt::AlignTop | Qt::TextWrapAnywhere, rule.abbreviation());
    QRectF expansion = rect.adjusted(indent, 0, 0, 0);
    if (rule.expansionType() == Abbreviation::PictureType) {
        if (const auto picture = rule.picture(); picture && !picture->isNull()) {
            const QSizeF size = pictureSizeInWidth(rule, expansion.width());
            expansion.setSize(size);
            painter.drawImage(expansion, *picture);
        }
    } else {
        QTextDocument document;
        fillDocument(rule, document, expansion.width());
        painter.translate(expansion.topLeft());
        QAbstractTextDocumentLayout::PaintContext context;
        context.palette.setColor(QPalette::Text, Qt::black);
        document.documentLayout()->draw(&painter, context);
    }
    painter.restore();
}

int printSet(const AbbreviationSet& set, QPagedPaintDevice& device) {
    QPainter painter;
    if (!painter.begin(&device)) {
        return 0;
    }
    // Points: the layout is the same on every device.
    const double scale = device.logicalDpiX() / 72.0;
    painter.scale(scale, scale);
    const QRectF page(0, 0, device.width() / scale, device.height() / scale);
    double indent = 0.0;
    for (const AbbreviationPtr& rule : set.list()) {
        indent = std::max(indent, abbreviationPrintWidth(*rule));
    }
    indent = std::min(indent + columnGap, page.width() / 3.0);
    int pages = 1;
    double y = 0.0;
    for (const AbbreviationPtr& rule : set.list()) {
        const double height = expansionPrintHeightForWidth(*rule, page.width() - indent);
        if (y > 0.0 && y + height > page.height()) {
            device.newPage();
            ++pages;
            y = 0.0;
        }
        printInRect(*rule, painter, QRectF(0, y, page.width(), height), indent);
        y += height + rowGap;
    }
    painter.end();
    return pages;
}

}  // namespace SetPrinting
