#include "windows/statistics/StatisticsWindow.h"

#include <QApplication>
#include <QCheckBox>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

#include "foundation/LWDefaults.h"
#include "foundation/QMOptions.h"
#include "windows/statistics/OverviewViews.h"
#include "windows/statistics/StatisticsComponents.h"
#include "windows/statistics/StatisticsPalette.h"
#include "windows/statistics/StatisticsSource.h"
#include "windows/statistics/StatisticsTexts.h"
#include "windows/statistics/TabViews.h"

namespace statistics {

const QString statisticsModeKey = QStringLiteral("statisticsMode");

namespace {

constexpr int roiWidth = 460;

QString tabKey(ROITab tab) {
    switch (tab) {
        case ROITab::overview:
            return QStringLiteral("stats.tab.overview");
        case ROITab::sets:
            return QStringLiteral("stats.tab.sets");
        case ROITab::expansions:
            return QStringLiteral("stats.tab.expansions");
        case ROITab::corrections:
            break;
    }
    return QStringLiteral("stats.tab.corrections");
}

// One tab of the tab bar: its title, and a 2-point underline when selected.
class TabButton : public QWidget {
  public:
    TabButton(ROITab tab, std::function<void(ROITab)> select) : tab_(tab), select_(std::move(select)) {
        setObjectName(QStringLiteral("tabButton"));
        setFixedHeight(36);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        setCursor(Qt::PointingHandCursor);
    }
    void setSelected(bool selected) {
        selected_ = selected;
        update();
    }
    bool isSelected() const { return selected_; }
    ROITab tab() const { return tab_; }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        const LWDynamicColor& colour = selected_ ? palette::statsBlue() : palette::statsSecondaryText();
        p.setPen(palette::resolve(colour, this));
        p.setFont(statsFont(12, selected_ ? QFont::DemiBold : QFont::Normal));
        p.drawText(rect(), Qt::AlignCenter, localized(tabKey(tab_)));
        if (selected_) {
            p.fillRect(QRectF(0, height() - 2, width(), 2), palette::resolve(palette::statsBlue(), this));
        }
    }
    void mouseReleaseEvent(QMouseEvent*) override { select_(tab_); }
    void changeEvent(QEvent* event) override {
        QWidget::changeEvent(event);
        if (event->type() == QEvent::PaletteChange) {
            update();
        }
    }

  private:
    ROITab tab_;
    std::function<void(ROITab)> select_;
    bool selected_ = false;
};

class Band : public QWidget {
  public:
    explicit Band(double opacity) : opacity_(opacity) {}

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), palette::resolve(palette::statsHairline(opacity_), this));
    }

  private:
    double opacity_;
};

bool advancedStatistics() {
    return QMOptions::hasOption(QMOptions::advancedStatistics);
}

// Tells the first window that shows statistics columns to follow the setting.
void notifyStatisticsColumns() {
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (window->metaObject()->indexOfMethod(statisticsColumnsSlot) >= 0) {
            QMetaObject::invokeMethod(window, "setUpColumnsAccordingToStatisticsMode");
            return;
        }
    }
}

}  // namespace

int statisticsSheetHeight(double editorWindowHeight) {
    const int height = int(std::lround(0.9 * std::max(0.0, editorWindowHeight)));
    return std::min(height, 900);
}

QString presetLabel(std::optional<DebugPreset> preset) {
    return preset ? rawValue(*preset) : QStringLiteral("real");
}

// ------------------------------------------------------------------ tabbed view

QuillmateROIView::QuillmateROIView(const QuillmateStats& stats, QList<SetRowStat> setsData,
                                   std::function<void()> onDone, const QString& label,
                                   ShareCardServices shareServices, QWidget* parent)
    : QWidget(parent),
      stats_(stats),
      setsData_(std::move(setsData)),
      onDone_(std::move(onDone)),
      presetLabel_(label),
      shareServices_(std::move(shareServices)) {
    // The ranked rows of the two tabs, once per set of figures: switching tabs
    // rebuilds the widgets (so the numbers count up again), not the ranking.
    expansionRows_ = rankedRows(setsData_, false);
    correctionRows_ = rankedRows(setsData_, true);
    setObjectName(QStringLiteral("QuillmateROIView"));
    setFixedWidth(roiWidth);
    setFocusPolicy(Qt::StrongFocus);
    statisticsMode_ = LWDefaults::userDefaults().boolForKey(statisticsModeKey);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* title = new QHBoxLayout;
    title->setContentsMargins(16, 14, 16, 10);
    title->setSpacing(10);
    title->addWidget(new StatsText(localized(QStringLiteral("stats.yourStatistics")), statsFont(14, QFont::DemiBold),
                                   palette::statsPrimaryText()));
    title->addStretch();
    column->addLayout(title);

    if (advancedStatistics()) {
        column->addWidget(makeDivider(0.08));
        auto* bar = new Band(0.03);
        bar->setObjectName(QStringLiteral("tabBar"));
        auto* tabs = new QHBoxLayout(bar);
        tabs->setContentsMargins(0, 0, 0, 0);
        tabs->setSpacing(0);
        for (ROITab tab : {ROITab::overview, ROITab::sets, ROITab::expansions, ROITab::corrections}) {
            tabs->addWidget(new TabButton(tab, [this](ROITab t) { selectTab(t); }), 1);
        }
        tabBar_ = bar;
        column->addWidget(bar);
    }
    column->addWidget(makeDivider(0.08));

    scroll_ = new QScrollArea;
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setWidgetResizable(true);
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->viewport()->setAutoFillBackground(false);
    column->addWidget(scroll_, 1);
    column->addWidget(makeDivider(0.08));

    auto* bottom = new QHBoxLayout;
    bottom->setContentsMargins(16, 11, 16, 11);
    // Its own spacing: the column around it sets none, which would put the
    // share and done buttons edge to edge.
    bottom->setSpacing(8);
    auto* toggle = new QCheckBox(localized(QStringLiteral("stats.toggle.statisticsMode")));
    toggle->setObjectName(QStringLiteral("statisticsModeSwitch"));
    toggle->setChecked(statisticsMode_);
    connect(toggle, &QCheckBox::toggled, this, [this](bool on) { setStatisticsMode(on); });
    bottom->addWidget(toggle);
    bottom->addStretch();
    share_ = new QToolButton;
    share_->setObjectName(QStringLiteral("shareButton"));
    share_->setText(localized(QStringLiteral("stats.button.share")));
    share_->setPopupMode(QToolButton::InstantPopup);
    auto* menu = new QMenu(share_);
    QAction* copy = menu->addAction(tr("Copy Image"));
    copy->setObjectName(QStringLiteral("copyImage"));
    connect(copy, &QAction::triggered, this, [this] { copyShareCard(stats_); });
    QAction* save = menu->addAction(tr("Save Image…"));
    save->setObjectName(QStringLiteral("saveImage"));
    connect(save, &QAction::triggered, this, [this] { saveShareCard(this, stats_, shareServices_); });
    share_->setMenu(menu);
    bottom->addWidget(share_);
    auto* doneButton = new QPushButton(localized(QStringLiteral("stats.button.done")));
    doneButton->setObjectName(QStringLiteral("doneButton"));
    doneButton->setDefault(true);
    connect(doneButton, &QPushButton::clicked, this, [this] { done(); });
    bottom->addWidget(doneButton);
    column->addLayout(bottom);

    showSelectedTab();
}

void QuillmateROIView::selectTab(ROITab tab) {
    selectedTab_ = tab;
    showSelectedTab();
}

void QuillmateROIView::showSelectedTab() {
    if (tabBar_ != nullptr) {
        for (auto* button : tabBar_->findChildren<QWidget*>(QStringLiteral("tabButton"))) {
            auto* tabButton = static_cast<TabButton*>(button);
            tabButton->setSelected(tabButton->tab() == selectedTab_);
        }
    }
    // Built afresh each time, so numbers and bars count up again.
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("tabContent"));
    content->setAutoFillBackground(false);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(14, 14, 14, 18);
    column->setSpacing(10);
    switch (selectedTab_) {
        case ROITab::overview:
            addOverviewViews(*column, stats_);
            break;
        case ROITab::sets:
            column->addWidget(new TabSetsView(setsData_, palette::statsPalette()));
            break;
        case ROITab::expansions:
            column->addWidget(new TabExpansionsView(stats_, expansionRows_, palette::statsPalette()));
            break;
        case ROITab::corrections:
            column->addWidget(new TabCorrectionsView(stats_, correctionRows_));
            break;
    }
    column->addStretch();
    scroll_->setWidget(content);  // deletes the previous content
    content_ = content;
}

void QuillmateROIView::setStatisticsMode(bool on) {
    statisticsMode_ = on;
    if (auto* toggle = findChild<QCheckBox*>(QStringLiteral("statisticsModeSwitch")); toggle && toggle->isChecked() != on) {
        const QSignalBlocker blocker(toggle);
        toggle->setChecked(on);
    }
    LWDefaults::userDefaults().setBoolForKey(on, statisticsModeKey);
    notifyStatisticsColumns();
}

void QuillmateROIView::done() {
    if (onDone_) {
        onDone_();
    }
}

void QuillmateROIView::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        done();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void QuillmateROIView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), palette::resolve(palette::statsWindowBackground(), this));
}

void QuillmateROIView::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) {
        // Every painted part resolves its colours again.
        update();
        for (QWidget* child : findChildren<QWidget*>()) {
            child->update();
        }
    }
}

// ------------------------------------------------------------------ root view

StatisticsView::StatisticsView(std::function<void()> completionHandler, const StatisticsSource& source,
                               ShareCardServices shareServices, QWidget* parent)
    : QWidget(parent),
      completionHandler_(std::move(completionHandler)),
      source_(source),
      shareServices_(std::move(shareServices)) {
    setObjectName(QStringLiteral("StatisticsView"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    buildContent();
    LWDefaults::userDefaults().addObserver(this);
}

void StatisticsView::defaultChanged(const QString& key) {
    static const QStringList counters = {expansionCountKey, correctionCountKey, expansionInputKey,
                                         expansionOutputKey, correctionOutputKey};
    if (debugPreset_ || !counters.contains(key) || refreshPending_) {
        return;
    }
    // One expansion changes several counters: one rebuild for all of them.
    refreshPending_ = true;
    QTimer::singleShot(0, this, [this] {
        refreshPending_ = false;
        if (debugPreset_) {
            return;
        }
        const ROITab shown = roi_ != nullptr ? roi_->selectedTab() : ROITab::overview;
        buildContent();
        if (shown != ROITab::overview && roi_ != nullptr && roi_->hasTabBar()) {
            roi_->selectTab(shown);
        }
    });
}

StatisticsView::StatisticsView(std::function<void()> completionHandler,
                               std::shared_ptr<const StatisticsSource> source, ShareCardServices shareServices,
                               QWidget* parent)
    : StatisticsView(std::move(completionHandler), *source, std::move(shareServices), parent) {
    keptSource_ = std::move(source);
}

void StatisticsView::buildContent() {
    auto* column = static_cast<QVBoxLayout*>(layout());
    if (roi_ != nullptr) {
        column->removeWidget(roi_);
        roi_->hide();
        roi_->deleteLater();
        roi_ = nullptr;
    }
    if (sampleBar_ != nullptr) {
        column->removeWidget(sampleBar_);
        sampleBar_->hide();
        sampleBar_->deleteLater();
        sampleBar_ = nullptr;
    }
    const QuillmateStats stats = currentStats(debugPreset_, source_);
    roi_ = new QuillmateROIView(stats, buildSetRows(source_), [this] {
        if (completionHandler_) {
            completionHandler_();
        }
    }, presetLabel(debugPreset_), shareServices_);
    column->addWidget(roi_, 1, Qt::AlignHCenter);
    if (!advancedStatistics()) {
        return;
    }
    auto* bar = new Band(0.03);
    bar->setObjectName(QStringLiteral("sampleBar"));
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(12, 6, 12, 6);
    row->setSpacing(8);
    auto* label = new QLabel(localized(QStringLiteral("Debug:")));
    label->setFont(statsFont(10));
    row->addWidget(label);
    auto addButton = [&](const QString& title, const QString& name, std::function<void()> action) {
        auto* button = new QPushButton(title);
        button->setObjectName(name);
        button->setFont(statsFont(10));
        connect(button, &QPushButton::clicked, this, std::move(action));
        row->addWidget(button);
        return button;
    };
    addButton(localized(QStringLiteral("Real")), QStringLiteral("preset-real"), [this] { setDebugPreset(std::nullopt); });
    for (DebugPreset preset : allDebugPresets()) {
        addButton(rawValue(preset), QStringLiteral("preset-") + rawValue(preset), [this, preset] { setDebugPreset(preset); });
    }
    auto* divider = new QFrame;
    divider->setFrameShape(QFrame::VLine);
    divider->setFixedHeight(12);
    row->addWidget(divider);
    addButton(localized(QStringLiteral("Card")), QStringLiteral("cardButton"), [this] { exportCard(); });
    row->addStretch();
    sampleBar_ = bar;
    column->addWidget(bar);
    tintSampleButtons();
}

void StatisticsView::tintSampleButtons() {
    if (sampleBar_ == nullptr) {
        return;
    }
    const QString current = QStringLiteral("preset-") + (debugPreset_ ? rawValue(*debugPreset_) : QStringLiteral("real"));
    for (QPushButton* button : sampleBar_->findChildren<QPushButton*>()) {
        const bool tinted = button->objectName() == current;
        button->setProperty("tinted", tinted);
        QPalette p = QApplication::palette(button);
        if (tinted) {
            p.setColor(QPalette::Button, QMColor::systemAccentColor());
            p.setColor(QPalette::ButtonText, Qt::white);
        }
        button->setPalette(p);
    }
}

void StatisticsView::setDebugPreset(std::optional<DebugPreset> preset) {
    debugPreset_ = preset;
    buildContent();
}

void StatisticsView::exportCard() {
    saveShareCard(this, currentStats(debugPreset_, source_), shareServices_);
}

QWidget* StatisticsInterface::viewWithCompletionHandler(std::function<void()> handler, QWidget* parent) {
    return new StatisticsView(std::move(handler), sharedStatisticsSource(), ShareCardServices::defaults(), parent);
}

}  // namespace statistics
