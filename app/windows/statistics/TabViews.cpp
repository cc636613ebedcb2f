#include "windows/statistics/TabViews.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLocale>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QTextBoundaryFinder>
#include <QVBoxLayout>

#include "windows/statistics/StatisticsComponents.h"
#include "windows/statistics/StatisticsPalette.h"
#include "windows/statistics/StatisticsTexts.h"
#include "windows/statistics/TabFigures.h"

namespace statistics {

namespace {

const LWDynamicColor& colorAt(const QList<LWDynamicColor>& colors, std::int64_t index) {
    static const LWDynamicColor fallback = palette::statsBlue();
    if (colors.isEmpty()) {
        return fallback;
    }
    const auto n = std::int64_t(colors.size());
    return colors[qsizetype(((index % n) + n) % n)];
}

QVBoxLayout* column(QWidget* owner, int spacing) {
    auto* layout = new QVBoxLayout(owner);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return layout;
}

StatsCard* valueTile(const QString& value, const LWDynamicColor& colour, const QString& label) {
    auto* card = new StatsCard;
    auto* v = new StatsText(value, statsFont(20, QFont::Bold), colour);
    v->setAlignment(Qt::AlignCenter);
    v->setObjectName(QStringLiteral("tileValue"));
    auto* l = new StatsText(label, statsFont(10.5), palette::statsSecondaryText());
    l->setAlignment(Qt::AlignCenter);
    l->setObjectName(QStringLiteral("tileLabel"));
    card->contentLayout()->addWidget(v);
    card->contentLayout()->addWidget(l);
    return card;
}

QHBoxLayout* tileRow(std::initializer_list<QWidget*> tiles) {
    auto* row = new QHBoxLayout;
    row->setSpacing(9);
    for (QWidget* tile : tiles) {
        row->addWidget(tile, 1);
    }
    return row;
}

// The abbreviation on a tinted chip.
class AbbreviationChip : public StatsText {
  public:
    AbbreviationChip(const QString& text, LWDynamicColor colour, double size)
        : StatsText(text, [size] {
              QFont f = statsFont(size, QFont::Bold);
              f.setFamily(QStringLiteral("monospace"));
              f.setStyleHint(QFont::Monospace);
              return f;
          }(), std::move(colour)) {
        setAlignment(Qt::AlignCenter);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }
    QSize sizeHint() const override {
        const QSize text = StatsText::sizeHint();
        return {text.width() + 8, text.height() + 2};
    }

  protected:
    void paintEvent(QPaintEvent* event) override {
        {
            QPainter p(this);
            p.setRenderHint(QPainter::Antialiasing);
            QColor fill = currentColor();
            fill.setAlphaF(fill.alphaF() * 0.12f);
            p.setPen(Qt::NoPen);
            p.setBrush(fill);
            p.drawRoundedRect(QRectF(rect()), 3, 3);
        }
        StatsText::paintEvent(event);
    }
};

QString firstCharacter(const QString& text) {
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    const qsizetype end = finder.toNextBoundary();
    return end > 0 ? text.left(end) : text;
}

QString grouped(std::int64_t n) {
    return QLocale().toString(qlonglong(n));
}

// The distribution bar: segments with tooltips. The segments are worked out
// when the figures or the width change; painting and tooltips read them.
class DistributionBar : public QWidget {
  public:
    DistributionBar(SetsFigures figures) : figures_(std::move(figures)) {
        setFixedHeight(18);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        setMouseTracking(true);
        segments_ = distributionSegments(figures_, width());
    }
    const QList<Segment>& segments() const { return segments_; }

  protected:
    void resizeEvent(QResizeEvent* event) override {
        QWidget::resizeEvent(event);
        segments_ = distributionSegments(figures_, width());
    }
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        const QList<Segment>& all = segments();
        const QList<QColor>& colours = palette::statsDistributionPalette();
        for (qsizetype i = 0; i < all.size(); ++i) {
            p.fillRect(QRectF(all[i].x, 0, all[i].width, height()), colours[i % colours.size()]);
        }
    }
    bool event(QEvent* event) override {
        if (event->type() == QEvent::ToolTip) {
            const auto* help = static_cast<QHelpEvent*>(event);
            const QList<Segment>& all = segments();
            for (qsizetype i = 0; i < all.size(); ++i) {
                if (help->pos().x() >= all[i].x && help->pos().x() < all[i].x + all[i].width) {
                    const SetRowStat& set = figures_.distributionSets[i];
                    setToolTip(QStringLiteral("%1: %2 abbreviations · %3 expansions")
                                   .arg(set.name)
                                   .arg(set.abbreviationCount)
                                   .arg(grouped(set.expansionCount)));
                    return QWidget::event(event);
                }
            }
            setToolTip({});
        }
        return QWidget::event(event);
    }

  private:
    SetsFigures figures_;
    QList<Segment> segments_;
};

// The set card's heading: pressing it opens or closes the card.
class CardButton : public QWidget {
  public:
    explicit CardButton(std::function<void()> onTap) : onTap_(std::move(onTap)) { setCursor(Qt::PointingHandCursor); }

  protected:
    void mouseReleaseEvent(QMouseEvent* event) override {
        if (rect().contains(event->position().toPoint())) {
            onTap_();
        }
    }

  private:
    std::function<void()> onTap_;
};

class SetBadge : public QWidget {
  public:
    SetBadge(QString letter, LWDynamicColor colour) : letter_(std::move(letter)), colour_(std::move(colour)) {
        setFixedSize(36, 36);
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(palette::resolve(colour_, this, 0.28), 1));
        p.setBrush(palette::resolve(colour_, this, 0.15));
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 9, 9);
        p.setPen(palette::resolve(colour_, this));
        p.setFont(statsFont(16, QFont::Bold));
        p.drawText(rect(), Qt::AlignCenter, letter_);
    }

  private:
    QString letter_;
    LWDynamicColor colour_;
};

class SymbolView : public QWidget {
  public:
    SymbolView(QString name, LWDynamicColor colour, double size, double opacity = 1)
        : name_(std::move(name)), colour_(std::move(colour)), opacity_(opacity) {
        setFixedSize(int(size) + 2, int(size) + 2);
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        drawSymbol(p, QRectF(rect()).adjusted(1, 1, -1, -1), name_, palette::resolve(colour_, this, opacity_));
    }

  private:
    QString name_;
    LWDynamicColor colour_;
    double opacity_;
};

// The legend's colour square.
class Swatch : public QWidget {
  public:
    explicit Swatch(QColor colour) : colour_(std::move(colour)) { setFixedSize(8, 8); }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(colour_);
        p.drawRoundedRect(QRectF(rect()), 2, 2);
    }

  private:
    QColor colour_;
};

}  // namespace

StatsCard* makeEmptyStateCard(const QString& titleKey, double titleSize, const QString& hintKey, int inset) {
    auto* card = new StatsCard;
    card->setObjectName(QStringLiteral("emptyState"));
    card->contentLayout()->setSpacing(8);
    card->contentLayout()->addSpacing(inset);
    auto* title = new StatsText(localized(titleKey), statsFont(titleSize, QFont::DemiBold), palette::statsPrimaryText());
    title->setAlignment(Qt::AlignCenter);
    title->setObjectName(QStringLiteral("emptyTitle"));
    auto* hint = new StatsText(localized(hintKey), statsFont(11.5), palette::statsSecondaryText());
    hint->setAlignment(Qt::AlignCenter);
    hint->setWordWrap(true);
    card->contentLayout()->addWidget(title);
    card->contentLayout()->addWidget(hint);
    card->contentLayout()->addSpacing(inset);
    return card;
}

// ------------------------------------------------------------------ sets

TabSetsView::TabSetsView(QList<SetRowStat> sets, QList<LWDynamicColor> colors, QWidget* parent)
    : QWidget(parent), sets_(std::move(sets)), colors_(std::move(colors)) {
    setObjectName(QStringLiteral("TabSetsView"));
    QVBoxLayout* layout = column(this, 10);
    if (sets_.isEmpty()) {
        layout->addWidget(makeEmptyStateCard(QStringLiteral("stats.noSetsFound"), 14, QStringLiteral("stats.addSetsHint"), 20));
        return;
    }
    figures_ = setsFigures(sets_);
    const SetsFigures& figures = figures_;
    layout->addLayout(tileRow({valueTile(QString::number(sets_.size()), palette::statsPrimaryText(), QStringLiteral("Active sets")),
                               valueTile(QString::number(figures.totalAbbreviations), palette::statsPrimaryText(),
                                         QStringLiteral("Total abbrevs")),
                               valueTile(compactNumber(figures.totalSetExpansions), palette::statsPrimaryText(),
                                         QStringLiteral("Expansions"))}));
    layout->addWidget(makeSectionLabel(localized(QStringLiteral("stats.usageDistribution"))));
    if (!figures.distributionSets.isEmpty()) {
        auto* card = new StatsCard;
        card->setObjectName(QStringLiteral("distribution"));
        card->contentLayout()->setContentsMargins(15, 13, 15, 13);
        auto* bar = new DistributionBar(figures);
        bar->setObjectName(QStringLiteral("distributionBar"));
        card->contentLayout()->addWidget(bar);
        card->contentLayout()->addSpacing(12);
        const QList<QColor>& colours = palette::statsDistributionPalette();
        for (qsizetype i = 0; i < figures.distributionSets.size(); ++i) {
            const SetRowStat& set = figures.distributionSets[i];
            auto* line = new QHBoxLayout;
            line->setSpacing(6);
            line->addWidget(new Swatch(colours[i % colours.size()]));
            auto* name = new StatsText(set.name, statsFont(10.5), palette::statsPrimaryText());
            name->setObjectName(QStringLiteral("legendName"));
            line->addWidget(name);
            line->addStretch();
            line->addWidget(new StatsText(QString::number(set.abbreviationCount), statsFont(10.5, QFont::DemiBold, true),
                                          palette::statsPrimaryText()));
            line->addWidget(new StatsText(localized(QStringLiteral("stats.abbrevs")) + QStringLiteral(" ·"), statsFont(10),
                                          palette::statsSecondaryText()));
            line->addWidget(new StatsText(grouped(set.expansionCount), statsFont(10.5, QFont::DemiBold, true),
                                          palette::statsPrimaryText()));
            line->addWidget(new StatsText(localized(QStringLiteral("stats.firings")), statsFont(10),
                                          palette::statsSecondaryText()));
            card->contentLayout()->addLayout(line);
        }
        layout->addWidget(card);
    }
    layout->addWidget(makeSectionLabel(localized(QStringLiteral("stats.setsByUsage"))));
    cards_ = new QVBoxLayout;
    cards_->setSpacing(10);
    layout->addLayout(cards_);
    rebuildCards();
}

void TabSetsView::toggleCard(int index) {
    expanded_ = expanded_ == index ? std::nullopt : std::optional<int>(index);
    rebuildCards();
}

void TabSetsView::rebuildCards() {
    if (cards_ == nullptr) {
        return;
    }
    while (QLayoutItem* item = cards_->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            w->deleteLater();
        }
        delete item;
    }
    // Sorted once when the view was made; opening a card only rebuilds the cards.
    const SetsFigures& figures = figures_;
    for (qsizetype i = 0; i < figures.sortedSets.size(); ++i) {
        const SetRowStat& set = figures.sortedSets[i];
        const LWDynamicColor& colour = colorAt(colors_, set.colorIndex);
        const bool open = expanded_ == int(i);
        auto* card = new StatsCard;
        card->setObjectName(QStringLiteral("SetRowCard"));
        card->setProperty("expanded", open);
        auto* button = new CardButton([this, i] { toggleCard(int(i)); });
        button->setObjectName(QStringLiteral("setCardButton"));
        auto* head = new QHBoxLayout(button);
        head->setContentsMargins(0, 0, 0, 0);
        head->setSpacing(10);
        head->addWidget(new SetBadge(firstCharacter(set.name), colour), 0, Qt::AlignTop);
        auto* lines = new QVBoxLayout;
        lines->setSpacing(5);
        auto* first = new QHBoxLayout;
        first->addWidget(new StatsText(set.name, statsFont(13.5, QFont::DemiBold), palette::statsPrimaryText()));
        first->addStretch();
        first->addWidget(new BadgePill(QString::number(set.abbreviationCount) + QStringLiteral(" abbrevs"), colour));
        first->addWidget(new SymbolView(open ? QStringLiteral("chevron.up") : QStringLiteral("chevron.down"),
                                        palette::statsSecondaryText(), 10));
        lines->addLayout(first);
        lines->addWidget(new AnimatingBar(double(set.expansionCount) / double(std::max<std::int64_t>(1, figures.maxFirings)),
                                          colour, 3));
        auto* third = new QHBoxLayout;
        third->setSpacing(6);
        third->addWidget(new StatsText(QStringLiteral("%1 expansions").arg(grouped(set.expansionCount)), statsFont(10.5),
                                       palette::statsSecondaryText()));
        if (set.isCorrections) {
            third->addWidget(new BadgePill(localized(QStringLiteral("stats.tab.corrections")), colour));
        }
        third->addStretch();
        lines->addLayout(third);
        head->addLayout(lines, 1);
        card->contentLayout()->addWidget(button);
        if (open) {
            for (qsizetype k = 0; k < set.topAbbreviations.size(); ++k) {
                const AbbrRowStat& rule = set.topAbbreviations[k];
                auto* line = new QHBoxLayout;
                line->setSpacing(8);
                line->setContentsMargins(0, 5, 0, 5);
                auto* rank = new AbbreviationChip(QString::number(k + 1), colour, 10);
                line->addWidget(rank);
                line->addWidget(new AbbreviationChip(rule.abbreviation, colour, 11));
                auto* expansion = new StatsText(rule.expansion, statsFont(10.5), palette::statsSecondaryText());
                expansion->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
                line->addWidget(expansion, 1);
                line->addWidget(new StatsText(QString::number(rule.useCount) + QStringLiteral("×"),
                                              statsFont(11.5, QFont::Bold), palette::statsPrimaryText()));
                card->contentLayout()->addLayout(line);
            }
        }
        cards_->addWidget(card);
    }
}

// ------------------------------------------------------------------ expansions

TabExpansionsView::TabExpansionsView(const QuillmateStats& stats, QList<AbbrRowStat> topExpansions,
                                     QList<LWDynamicColor> colors, QWidget* parent)
    : QWidget(parent), stats_(stats), rows_(std::move(topExpansions)), colors_(std::move(colors)) {
    setObjectName(QStringLiteral("TabExpansionsView"));
    QVBoxLayout* layout = column(this, 10);
    if (rows_.isEmpty()) {
        layout->addWidget(makeEmptyStateCard(QStringLiteral("stats.noExpansionData"), 14,
                                             QStringLiteral("stats.fireAbbrevsHint"), 20));
        return;
    }
    auto headerCard = [](const LWDynamicColor& accent, const QString& labelKey, const QString& figure,
                         const LWDynamicColor& figureColour, const QString& captionKey, const QString& name) {
        auto* card = new StatsCard(accent);
        card->contentLayout()->setSpacing(3);
        card->contentLayout()->addWidget(makeSectionLabel(localized(labelKey)));
        auto* value = new StatsText(figure, statsFont(28, QFont::Bold), figureColour);
        value->setObjectName(name);
        card->contentLayout()->addWidget(value);
        card->contentLayout()->addWidget(new StatsText(localized(captionKey), statsFont(10.5), palette::statsSecondaryText()));
        return card;
    };
    layout->addLayout(tileRow(
        {headerCard(palette::statsBlue(), QStringLiteral("stats.totalFired"), QString::number(stats_.expCount),
                    palette::statsPrimaryText(), QStringLiteral("stats.expansionEvents"), QStringLiteral("totalFired")),
         headerCard(palette::statsLavender(), QStringLiteral("stats.efficiencyGain"),
                    QString::number(efficiencyGain(rows_)) + u'%', palette::statsLavender(),
                    QStringLiteral("stats.lessTypingOnAvg"), QStringLiteral("efficiencyGain"))}));

    auto* listCard = new StatsCard;
    auto* heading = new QHBoxLayout;
    heading->addWidget(makeSectionLabel(localized(QStringLiteral("stats.topAbbreviations"))));
    heading->addStretch();
    auto* mostUsed = new QPushButton(QStringLiteral("Most used"));
    mostUsed->setObjectName(QStringLiteral("mostUsed"));
    auto* bestRatio = new QPushButton(QStringLiteral("Best ratio"));
    bestRatio->setObjectName(QStringLiteral("bestRatio"));
    for (QPushButton* b : {mostUsed, bestRatio}) {
        b->setCheckable(true);
        b->setFlat(true);
        b->setFont(statsFont(10.5));
        heading->addWidget(b);
    }
    mostUsed->setChecked(true);
    connect(mostUsed, &QPushButton::clicked, this, [this] { setSortByUses(true); });
    connect(bestRatio, &QPushButton::clicked, this, [this] { setSortByUses(false); });
    listCard->contentLayout()->addLayout(heading);
    listCard->contentLayout()->addSpacing(8);
    list_ = new QVBoxLayout;
    list_->setSpacing(0);
    listCard->contentLayout()->addLayout(list_);
    layout->addWidget(listCard);

    for (const AbbrRowStat& row : rows_) {
        const LWDynamicColor& colour = colorAt(colors_, row.colorIndex);
        auto* w = new QWidget;
        w->setObjectName(QStringLiteral("expansionRow"));
        w->setProperty("abbreviation", row.abbreviation);
        auto* line = new QHBoxLayout(w);
        line->setContentsMargins(0, 6, 0, 6);
        line->setSpacing(8);
        auto* rank = new StatsText({}, statsFont(10.5), palette::statsSecondaryText());
        rank->setObjectName(QStringLiteral("rank"));
        rank->setFixedWidth(16);
        rank->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        line->addWidget(rank);
        auto* middle = new QVBoxLayout;
        middle->setSpacing(3);
        auto* texts = new QHBoxLayout;
        texts->setSpacing(5);
        texts->addWidget(new AbbreviationChip(row.abbreviation, colour, 11));
        auto* expansion = new StatsText(row.expansion, statsFont(10.5), palette::statsSecondaryText());
        expansion->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        texts->addWidget(expansion, 1);
        middle->addLayout(texts);
        auto* bar = new AnimatingBar(0, colour, 2);
        middle->addWidget(bar);
        line->addLayout(middle, 1);
        auto* right = new QVBoxLayout;
        right->setSpacing(1);
        auto* uses = new StatsText(QString::number(row.useCount) + QStringLiteral("×"), statsFont(12, QFont::Bold),
                                   palette::statsPrimaryText());
        uses->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        right->addWidget(uses);
        const double ratio = row.lengthRatio();
        const RatioColor role = ratioColor(ratio);
        auto* ratioLabel = new StatsText(ratioText(ratio), statsFont(10, QFont::DemiBold),
                                         role == RatioColor::blue     ? palette::statsBlue()
                                         : role == RatioColor::petrol ? palette::statsPetrol()
                                                                      : palette::statsOrange());
        ratioLabel->setObjectName(QStringLiteral("ratio"));
        ratioLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        right->addWidget(ratioLabel);
        line->addLayout(right);
        w->hide();
        rowWidgets_.append(w);
        rowBars_.append(bar);
    }
    fillList();

    auto* typing = new StatsCard;
    typing->contentLayout()->addWidget(makeSectionLabel(localized(QStringLiteral("stats.typingEffort"))));
    typing->contentLayout()->addSpacing(8);
    auto* columns = new QHBoxLayout;
    columns->setSpacing(12);
    const std::int64_t total = std::max<std::int64_t>(1, stats_.expInput + stats_.expOutput);
    auto effort = [&](const QString& title, std::int64_t count, const LWDynamicColor& colour, const QString& name) {
        auto* box = new QVBoxLayout;
        box->setSpacing(4);
        box->addWidget(new StatsText(title, statsFont(10.5), palette::statsSecondaryText()));
        box->addWidget(new StatsText(QString::number(count) + QStringLiteral(" chars"), statsFont(22, QFont::Bold),
                                     palette::statsPrimaryText()));
        auto* bar = new AnimatingBar(double(count) / double(total), colour, 4);
        bar->setObjectName(name);
        box->addWidget(bar);
        columns->addLayout(box, 1);
    };
    effort(QStringLiteral("With Quillmate"), stats_.expInput, palette::statsBlue(), QStringLiteral("withBar"));
    effort(QStringLiteral("Without"), stats_.expOutput, palette::statsSecondaryText(), QStringLiteral("withoutBar"));
    typing->contentLayout()->addLayout(columns);
    auto* summary = new StatsText(localized(QStringLiteral("stats.youTypeLabel")) + u' ' +
                                      QString::number(fewerPercent(stats_)) + QStringLiteral("% fewer ") +
                                      localized(QStringLiteral("stats.thankToExpansions")),
                                  statsFont(11.5), palette::statsSecondaryText());
    summary->setObjectName(QStringLiteral("fewerSummary"));
    summary->setAlignment(Qt::AlignCenter);
    typing->contentLayout()->addSpacing(8);
    typing->contentLayout()->addWidget(summary);
    layout->addWidget(typing);
}

void TabExpansionsView::setSortByUses(bool byUses) {
    sortByUses_ = byUses;
    if (auto* b = findChild<QPushButton*>(QStringLiteral("mostUsed"))) {
        b->setChecked(byUses);
    }
    if (auto* b = findChild<QPushButton*>(QStringLiteral("bestRatio"))) {
        b->setChecked(!byUses);
    }
    fillList();
}

void TabExpansionsView::fillList() {
    if (list_ == nullptr) {
        return;
    }
    while (QLayoutItem* item = list_->takeAt(0)) {
        delete item;
    }
    // Sort positions, so rows with one abbreviation stay apart.
    QList<qsizetype> order(rows_.size());
    for (qsizetype i = 0; i < order.size(); ++i) {
        order[i] = i;
    }
    std::stable_sort(order.begin(), order.end(), [this](qsizetype a, qsizetype b) {
        return sortByUses_ ? rows_[a].useCount > rows_[b].useCount : rows_[a].lengthRatio() > rows_[b].lengthRatio();
    });
    const std::int64_t scale = std::max<std::int64_t>(1, order.isEmpty() ? 1 : rows_[order.first()].useCount);
    for (QWidget* w : rowWidgets_) {
        w->hide();
    }
    for (qsizetype k = 0; k < order.size() && k < 8; ++k) {
        const qsizetype i = order[k];
        QWidget* w = rowWidgets_[i];
        if (auto* rank = w->findChild<StatsText*>(QStringLiteral("rank"))) {
            rank->setText(QString::number(k + 1));
        }
        rowBars_[i]->setProgress(double(rows_[i].useCount) / double(scale));
        list_->addWidget(w);
        w->setVisible(true);
    }
}

QStringList TabExpansionsView::shownAbbreviations() const {
    QStringList shown;
    for (int i = 0; list_ != nullptr && i < list_->count(); ++i) {
        if (QWidget* w = list_->itemAt(i)->widget()) {
            shown.append(w->property("abbreviation").toString());
        }
    }
    return shown;
}

QList<AnimatingBar*> TabExpansionsView::shownBars() const {
    QList<AnimatingBar*> bars;
    for (int i = 0; list_ != nullptr && i < list_->count(); ++i) {
        if (QWidget* w = list_->itemAt(i)->widget()) {
            bars.append(w->findChild<AnimatingBar*>());
        }
    }
    return bars;
}

// ------------------------------------------------------------------ corrections

TabCorrectionsView::TabCorrectionsView(const QuillmateStats& stats, QList<AbbrRowStat> topCorrections, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("TabCorrectionsView"));
    QVBoxLayout* layout = column(this, 10);
    const CorrectionFigures figures = correctionFigures(stats);
    layout->addLayout(tileRow({valueTile(QString::number(stats.corrCount), palette::statsPetrol(), QStringLiteral("Corrections")),
                               valueTile(QStringLiteral("~") + QString::number(figures.perDay), palette::statsBlue(),
                                         QStringLiteral("Per day"))}));
    if (topCorrections.isEmpty()) {
        layout->addWidget(makeEmptyStateCard(QStringLiteral("stats.noCorrectionData"), 13,
                                             QStringLiteral("stats.addCorrectionsHint"), 12));
    } else {
        auto* card = new StatsCard;
        card->setObjectName(QStringLiteral("typoList"));
        card->contentLayout()->addWidget(makeSectionLabel(localized(QStringLiteral("stats.mostCorrectedTypos"))));
        card->contentLayout()->addSpacing(8);
        const std::int64_t scale = std::max<std::int64_t>(1, topCorrections.first().useCount);
        const qsizetype n = std::min<qsizetype>(8, topCorrections.size());
        for (qsizetype k = 0; k < n; ++k) {
            const AbbrRowStat& row = topCorrections[k];
            auto* entry = new QWidget;
            entry->setObjectName(QStringLiteral("typoEntry"));
            auto* box = new QVBoxLayout(entry);
            box->setContentsMargins(0, 4, 0, 4);
            box->setSpacing(3);
            auto* line = new QHBoxLayout;
            line->setSpacing(8);
            auto* rank = new StatsText(QString::number(k + 1), statsFont(10.5), palette::statsSecondaryText());
            rank->setFixedWidth(16);
            rank->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
            line->addWidget(rank);
            QFont mono = statsFont(12, QFont::Bold);
            mono.setStyleHint(QFont::Monospace);
            mono.setFamily(QStringLiteral("monospace"));
            if (onlyCaseChanged(row)) {
                line->addWidget(new StatsText(row.expansion, mono, palette::statsPetrol()));
                line->addWidget(new SymbolView(QStringLiteral("check"), palette::statsPetrol(), 10, 0.6));
            } else {
                auto* typo = new StatsText(row.abbreviation, mono,
                                           LWDynamicColor(QColor::fromRgbF(1.0f, 0.52f, 0.52f), std::nullopt));
                typo->setStrikeOut(true);
                typo->setObjectName(QStringLiteral("typo"));
                line->addWidget(typo);
                line->addWidget(new SymbolView(QStringLiteral("arrow"), palette::statsSecondaryText(), 9));
                line->addWidget(new StatsText(row.expansion, mono, palette::statsPetrol()));
            }
            line->addStretch();
            line->addWidget(new StatsText(QString::number(row.useCount) + QStringLiteral("×"), statsFont(12, QFont::Bold),
                                          palette::statsPrimaryText()));
            box->addLayout(line);
            auto* barRow = new QHBoxLayout;
            barRow->setContentsMargins(22, 0, 0, 0);
            barRow->addWidget(new AnimatingBar(double(row.useCount) / double(scale), palette::statsPetrol(), 2));
            box->addLayout(barRow);
            card->contentLayout()->addWidget(entry);
            if (k + 1 < n) {
                card->contentLayout()->addWidget(makeDivider(0.06));
            }
        }
        layout->addWidget(card);
    }
    auto* keystrokes = new StatsCard(palette::statsPetrol());
    keystrokes->setObjectName(QStringLiteral("correctionKeystrokes"));
    keystrokes->contentLayout()->setSpacing(0);
    auto* head = new QHBoxLayout;
    head->addWidget(makeSectionLabel(QStringLiteral("From corrections")));
    head->addStretch();
    auto* badge = new BadgePill(figures.badgeText, palette::statsPetrol());
    badge->setObjectName(QStringLiteral("correctionShareBadge"));
    head->addWidget(badge);
    keystrokes->contentLayout()->addLayout(head);
    keystrokes->contentLayout()->addSpacing(4);
    auto* saved = new QHBoxLayout;
    saved->setSpacing(6);
    saved->addWidget(new CountUp(double(stats.corrOutput), 0, palette::statsPrimaryText(), 30), 0, Qt::AlignBottom);
    saved->addWidget(new StatsText(QStringLiteral("keystrokes saved"), statsFont(12.5), palette::statsSecondaryText()), 0,
                     Qt::AlignBottom);
    saved->addStretch();
    keystrokes->contentLayout()->addLayout(saved);
    QString autoText = localized(QStringLiteral("stats.autoCorrections"));
    autoText.replace(QStringLiteral("%lld"), QString::number(stats.corrCount));
    autoText.replace(QStringLiteral("%.1f"), QString::asprintf("%.1f", figures.averageOutput));
    auto* note = new StatsText(autoText, statsFont(11), palette::statsSecondaryText());
    note->setWordWrap(true);
    keystrokes->contentLayout()->addSpacing(8);
    keystrokes->contentLayout()->addWidget(note);
    keystrokes->contentLayout()->addSpacing(8);
    auto* bar = new AnimatingBar(figures.barProgress, palette::statsPetrol(), 4);
    bar->setObjectName(QStringLiteral("correctionShareBar"));
    keystrokes->contentLayout()->addWidget(bar);
    layout->addWidget(keystrokes);
}

}  // namespace statistics
