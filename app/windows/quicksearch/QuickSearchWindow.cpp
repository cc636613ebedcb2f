#include "windows/quicksearch/QuickSearchWindow.h"

#include "foundation/ui/DynamicColor.h"
#include "windows/quicksearch/QuickSearchTable.h"

#include <QEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace quicksearch {

QuickSearchWindow::QuickSearchWindow(QuickSearchTableModel &model, QWidget *parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
      field_(new QLineEdit(this)), icon_(new QLabel(this)), matches_(new QLabel(this)), table_(new QTableView(this)) {
    setObjectName(QStringLiteral("QuickSearchWindow"));
    setWindowTitle(tr("Quick Search"));
    setAttribute(Qt::WA_ShowWithoutActivating, false);
    field_->setObjectName(QStringLiteral("quickSearchField"));
    field_->setPlaceholderText(tr("Search rules, or calculate"));
    field_->setClearButtonEnabled(false);
    QFont fieldFont = field_->font();
    fieldFont.setPointSizeF(fieldFont.pointSizeF() * 1.3);
    field_->setFont(fieldFont);
    field_->setFrame(false);
    field_->setStyleSheet(QStringLiteral("background: transparent;"));
    field_->installEventFilter(this);
    const QImage image = LWDynamicImage::imageNamed(QStringLiteral("Qsmall")).effectiveImage(this);
    if (!image.isNull())
        icon_->setPixmap(QPixmap::fromImage(image.scaled(18, 18, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
    else
        icon_->setText(QStringLiteral("Q"));
    icon_->setObjectName(QStringLiteral("quillmateIconButton"));
    matches_->setObjectName(QStringLiteral("quickMatchesField"));
    QFont small = matches_->font();
    small.setPointSizeF(small.pointSizeF() * 0.85);
    matches_->setFont(small);
    matches_->hide();
    table_->setObjectName(QStringLiteral("quickSearchTable"));
    table_->setModel(&model);
    table_->setItemDelegate(new QuickSearchDelegate(table_));
    table_->horizontalHeader()->hide();
    table_->verticalHeader()->hide();
    table_->setShowGrid(false);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::SingleSelection);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    table_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    table_->setWordWrap(false);
    // Typing always goes to the field, also after a click into the table.
    table_->setFocusPolicy(Qt::NoFocus);
    table_->installEventFilter(this);
    table_->viewport()->installEventFilter(this);
    table_->horizontalHeader()->setMinimumSectionSize(1);
    table_->horizontalHeader()->setStretchLastSection(true);
    table_->hide();
    connect(table_, &QTableView::doubleClicked, this, [this] {
        if (doubleClicked)
            doubleClicked();
    });
    resize(windowWidth, margin * 2 + fieldHeight);
}

void QuickSearchWindow::place(const QRect &available, int tableHeight, int leftColumnWidth, bool showMatchesLine) {
    const int width = std::min(windowWidth, std::max(200, available.width()));
    const int iconSize = 20;
    icon_->setGeometry(margin + 4, margin + (fieldHeight - iconSize) / 2, iconSize, iconSize);
    field_->setGeometry(margin + 4 + (icon_->isVisible() ? iconSize + 4 : 0), margin,
                        width - 2 * margin - 8 - (icon_->isVisible() ? iconSize + 4 : 0), fieldHeight);
    int fieldBottom = margin + fieldHeight;
    matches_->setVisible(showMatchesLine);
    if (showMatchesLine) {
        matches_->setGeometry(margin + 6, fieldBottom, width - 2 * margin - 12, matchesLineHeight);
        fieldBottom += matchesLineHeight;
    }
    int height = fieldBottom + margin;
    if (tableHeight > 0) {
        const int maximumHeight = std::max(height, available.height());
        const QRect frame =
            table::tableFrame(fieldBottom, margin, width - 2 * margin, tableHeight, maximumHeight);
        table_->setGeometry(frame);
        table_->setColumnWidth(QuickSearchTableModel::MarkerColumn, 16);
        table_->setColumnWidth(QuickSearchTableModel::LeftColumn, leftColumnWidth);
        table_->show();
        height = std::min(maximumHeight, frame.bottom() + 1 + table::lowestBottom);
    } else {
        table_->hide();
    }
    setGeometry(available.x() + (available.width() - width) / 2, available.y(), width, height);
    update();
}

bool QuickSearchWindow::eventFilter(QObject *watched, QEvent *event) {
    if (event->type() == QEvent::KeyPress && keyHandler) {
        if (keyHandler(*static_cast<QKeyEvent *>(event)))
            return true;
    }
    if (event->type() == QEvent::ShortcutOverride && watched == field_) {
        // Return, Enter and Escape belong to the window, never to a shortcut.
        const int key = static_cast<QKeyEvent *>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Escape) {
            event->accept();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

bool QuickSearchWindow::event(QEvent *event) {
    if (event->type() == QEvent::WindowDeactivate && isVisible() && deactivated)
        deactivated();
    if (event->type() == QEvent::KeyPress && keyHandler && keyHandler(*static_cast<QKeyEvent *>(event)))
        return true;
    return QWidget::event(event);
}

void QuickSearchWindow::paintEvent(QPaintEvent *) {
    // The rounded backdrop behind the field and the matches line.
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillRect(rect(), palette().window());
    QRect backdrop = field_->geometry().adjusted(-4, 0, 0, 0);
    backdrop.setLeft(margin);
    if (matches_->isVisible())
        backdrop = backdrop.united(matches_->geometry());
    backdrop.adjust(1, 1, -1, -1);
    QPainterPath path;
    path.addRoundedRect(QRectF(backdrop), 5, 5);
    painter.fillPath(path, QMColor::backgroundColorDynamic().effectiveColor(this));
}

} // namespace quicksearch
