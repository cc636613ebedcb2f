#include "foundation/ui/ViewExtensions.h"

#include <algorithm>

#include <QAbstractItemModel>
#include <QEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLoggingCategory>
#include <QPropertyAnimation>
#include <QScrollArea>
#include <QScrollBar>
#include <QSplitter>
#include <QTableView>

Q_LOGGING_CATEGORY(lcViews, "quillmate.views", QtWarningMsg)

namespace LWViewExtensions {

namespace {

QScrollArea* enclosingScrollArea(QWidget& view) {
    for (QWidget* w = view.parentWidget(); w != nullptr; w = w->parentWidget()) {
        if (auto* area = qobject_cast<QScrollArea*>(w)) {
            return area;
        }
    }
    return nullptr;
}

// Forwards the application's palette changes to a callback.
class AppearanceWatcher : public QObject {
  public:
    AppearanceWatcher(QWidget& view, std::function<void()> action)
        : QObject(&view), action_(std::move(action)) {
        view.installEventFilter(this);
    }
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::PaletteChange ||
            event->type() == QEvent::ApplicationPaletteChange) {
            qCDebug(lcViews) << "Quillmate dark mode changed:" << event->type();
            action_();
        }
        return QObject::eventFilter(watched, event);
    }

  private:
    std::function<void()> action_;
};

}  // namespace

void bringToFrontInsideSuperView(QWidget& view) {
    view.raise();
}

std::optional<double> verticalScrollOrigin(double visibleY, double visibleHeight, double boundsY,
                                           double wantY, double wantHeight, bool preferTop) {
    qCDebug(lcViews, "vis = %1.0f-%1.0f, bounds = %1.0f, want = %1.0f-%1.0f", visibleY,
            visibleY + visibleHeight, boundsY, wantY, wantY + wantHeight);
    if (wantHeight > visibleHeight) {
        if (preferTop) {
            wantY = wantY + wantHeight - visibleHeight;
        }
        wantHeight = visibleHeight;
    }
    if (visibleY <= wantY && wantY + wantHeight < visibleY + visibleHeight) {
        return std::nullopt;
    }
    return visibleY > wantY ? wantY - visibleY + boundsY
                            : (wantY + wantHeight) - (visibleY + visibleHeight) + boundsY;
}

bool animatedVerticalScrollRectToVisible(QWidget& view, const QRect& rect, bool preferTop) {
    QScrollArea* area = enclosingScrollArea(view);
    if (area == nullptr || area->widget() == nullptr) {
        return false;
    }
    QScrollBar* bar = area->verticalScrollBar();
    const QRect inContent(view.mapTo(area->widget(), rect.topLeft()), rect.size());
    const double visibleY = bar->value();
    const double visibleHeight = area->viewport()->height();
    const auto origin = verticalScrollOrigin(visibleY, visibleHeight, visibleY, inContent.y(),
                                             inContent.height(), preferTop);
    if (!origin) {
        return false;
    }
    area->horizontalScrollBar()->setValue(0);
    auto* animation = new QPropertyAnimation(bar, "value", area);
    animation->setEndValue(static_cast<int>(*origin));
    animation->start(QAbstractAnimation::DeleteWhenStopped);
    return true;
}

bool scrollRectToVisibleAnimated(QWidget& view, const QRect& rect, bool animated) {
    Q_UNUSED(animated);
    QScrollArea* area = enclosingScrollArea(view);
    if (area == nullptr || area->widget() == nullptr) {
        return false;
    }
    const int before = area->verticalScrollBar()->value() + area->horizontalScrollBar()->value();
    const QPoint center = view.mapTo(area->widget(), rect.center());
    area->ensureVisible(center.x(), center.y(), rect.width() / 2, rect.height() / 2);
    return area->verticalScrollBar()->value() + area->horizontalScrollBar()->value() != before;
}

void scrollPointAnimated(QWidget& view, const QPoint& point) {
    QScrollArea* area = enclosingScrollArea(view);
    if (area == nullptr || area->widget() == nullptr) {
        return;
    }
    const QPoint target = view.mapTo(area->widget(), point);
    const auto animate = [area](QScrollBar* bar, int value) {
        auto* animation = new QPropertyAnimation(bar, "value", area);
        animation->setEndValue(std::clamp(value, bar->minimum(), bar->maximum()));
        animation->start(QAbstractAnimation::DeleteWhenStopped);
    };
    animate(area->horizontalScrollBar(), target.x());
    animate(area->verticalScrollBar(), target.y());
}

int registerDarkModeNotifications(QWidget& view, std::function<void()> action) {
    unregisterDarkModeNotifications(view);
    auto* watcher = new AppearanceWatcher(view, std::move(action));
    watcher->setObjectName(QStringLiteral("qm_appearanceWatcher"));
    return 1;
}

void unregisterDarkModeNotifications(QWidget& view) {
    delete view.findChild<QObject*>(QStringLiteral("qm_appearanceWatcher"),
                                    Qt::FindDirectChildrenOnly);
}

}  // namespace LWViewExtensions

namespace SplitViewExtensions {

QVariantList splitDistribution(const QSplitter& splitter) {
    QVariantList sizes;
    for (int size : splitter.sizes()) {
        sizes.append(double(size));
    }
    return sizes;
}

void restoreSplitDistribution(QSplitter& splitter, const QVariantList& distribution) {
    if (distribution.size() != splitter.count()) {
        qCDebug(lcViews) << "restoreSplitDistribution: counts do not match";
        return;
    }
    QList<int> sizes;
    for (const QVariant& size : distribution) {
        sizes.append(static_cast<int>(size.toDouble()));
    }
    splitter.setSizes(sizes);
}

}  // namespace SplitViewExtensions

namespace TableViewExtensions {

namespace {

QString identifierOf(const QAbstractItemModel& model, int section) {
    const QVariant identifier = model.headerData(section, Qt::Horizontal, ColumnIdentifierRole);
    return identifier.isValid() ? identifier.toString()
                                : model.headerData(section, Qt::Horizontal).toString();
}

}  // namespace

QVariantList columnOrder(const QTableView& table) {
    QVariantList order;
    const QHeaderView* header = table.horizontalHeader();
    const QAbstractItemModel* model = table.model();
    if (model == nullptr) {
        return order;
    }
    for (int visual = 0; visual < header->count(); ++visual) {
        const int logical = header->logicalIndex(visual);
        order.append(identifierOf(*model, logical));
        order.append(double(header->sectionSize(logical)));
    }
    return order;
}

void restoreColumnOrder(QTableView& table, const QVariantList& order) {
    QHeaderView* header = table.horizontalHeader();
    const QAbstractItemModel* model = table.model();
    if (order.size() < 2 || model == nullptr) {
        return;
    }
    for (qsizetype k = 0; 2 * k + 1 < order.size(); ++k) {
        const QString identifier = order[2 * k].toString();
        for (int logical = 0; logical < header->count(); ++logical) {
            if (identifierOf(*model, logical) == identifier) {
                header->moveSection(header->visualIndex(logical), static_cast<int>(k));
                header->resizeSection(logical, static_cast<int>(order[2 * k + 1].toDouble()));
                break;
            }
        }
    }
}

}  // namespace TableViewExtensions

NoFocusTextView::NoFocusTextView(QWidget* parent) : QTextEdit(parent) {
    setReadOnly(true);
    setFocusPolicy(Qt::NoFocus);
    setTextInteractionFlags(Qt::NoTextInteraction);
}

void LWCopyTextView::copy() {
    const QTextCursor cursor = textCursor();
    if (!cursor.hasSelection()) {
        return;
    }
    QMimeData* data = createMimeDataFromSelection();
    qCDebug(lcViews) << "COPYTEXT writeTypes:"
                     << (data != nullptr ? data->formats() : QStringList());
    if (data != nullptr && publisher_) {
        publisher_(data);
    } else {
        delete data;
    }
}

void LWCopyTextView::keyPressEvent(QKeyEvent* event) {
    if (event->matches(QKeySequence::Copy)) {
        copy();
        event->accept();
        return;
    }
    QTextEdit::keyPressEvent(event);
}
