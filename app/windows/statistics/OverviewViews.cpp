#include "windows/statistics/OverviewViews.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QVBoxLayout>

#include <algorithm>

#include "windows/statistics/StatisticsComponents.h"
#include "windows/statistics/StatisticsPalette.h"
#include "windows/statistics/StatisticsTexts.h"
#include "windows/statistics/TabFigures.h"

namespace statistics {

namespace {

QColor overviewColor(double r, double g, double b, double a = 1.0) {
    return QColor::fromRgbF(float(r), float(g), float(b), float(a));
}

StatsText* caption(const QString& key, double size = 10) {
    return new StatsText(localized(key), statsFont(size), palette::statsSecondaryText());
}

// A column of three equal parts for the speed card's rows.
QWidget* connector() {
    class Connector : public QWidget {
      public:
        Connector() { setFixedHeight(9); }

      protected:
        void paintEvent(QPaintEvent*) override {
            QPainter p(this);
            p.setRenderHint(QPainter::Antialiasing);
            QLinearGradient line(0, 0, width(), 0);
            line.setColorAt(0, palette::resolve(palette::statsBlue(), this));
            line.setColorAt(1, palette::resolve(palette::statsPetrol(), this));
            p.setPen(Qt::NoPen);
            p.setBrush(line);
            p.drawRoundedRect(QRectF(0, 3.5, width(), 2), 1, 1);
            p.setBrush(palette::resolve(palette::statsPetrol(), this, 0.5));
            p.drawEllipse(QRectF(width() - 9, 0, 9, 9));
            p.setBrush(palette::resolve(palette::statsPetrol(), this));
            p.drawEllipse(QRectF(width() - 8, 1, 7, 7));
        }
    };
    return new Connector;
}

QWidget* speedRow(const QString& leadCaption, QWidget* leadFigure, const QString& middleCaption,
                  const QString& trailCaption, QWidget* trailFigure) {
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* lead = new QVBoxLayout;
    lead->setSpacing(2);
    lead->addWidget(caption(leadCaption));
    lead->addWidget(leadFigure);
    auto* middle = new QVBoxLayout;
    middle->setSpacing(4);
    middle->addWidget(connector());
    auto* middleText = caption(middleCaption);
    middleText->setAlignment(Qt::AlignCenter);
    // The middle third is narrow: its caption runs onto a second line
    // rather than being cut short.
    middleText->setWordWrap(true);
    middle->addWidget(middleText);
    auto* trail = new QVBoxLayout;
    trail->setSpacing(2);
    auto* trailText = caption(trailCaption);
    trailText->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    trail->addWidget(trailText);
    trail->addWidget(trailFigure, 0, Qt::AlignRight);
    layout->addLayout(lead, 1);
    layout->addLayout(middle, 1);
    layout->addLayout(trail, 1);
    return row;
}

QWidget* figureWithUnit(QWidget* figure, const QString& unit, double unitSize, LWDynamicColor unitColor,
                        int spacing) {
    auto* box = new QWidget;
    auto* layout = new QHBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    layout->addWidget(figure, 0, Qt::AlignBottom);
    layout->addWidget(new StatsText(unit, statsFont(unitSize, unitSize >= 18 ? QFont::Bold : QFont::Normal),
                                    std::move(unitColor)),
                      0, Qt::AlignBottom);
    layout->addStretch();
    return box;
}

// The banner's chips side by side while they fit, the next one on a new
// line when it does not: large counts make long labels, and a label is never
// cut short.
class ChipFlow : public QWidget {
  public:
    explicit ChipFlow(int spacing) : spacing_(spacing) {
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }
    void addChip(QWidget* chip) {
        chip->setParent(this);
        chips_.append(chip);
        updateGeometry();
    }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override { return arrange(width, false); }
    QSize sizeHint() const override {
        int width = 0;
        int height = 0;
        for (const QWidget* chip : chips_) {
            width += (width > 0 ? spacing_ : 0) + chip->sizeHint().width();
            height = std::max(height, chip->sizeHint().height());
        }
        return {width, height};
    }
    QSize minimumSizeHint() const override {
        int width = 0;
        for (const QWidget* chip : chips_) {
            width = std::max(width, chip->sizeHint().width());
        }
        return {width, heightForWidth(width)};
    }

  protected:
    void resizeEvent(QResizeEvent*) override { arrange(width(), true); }

  private:
    // The height the chips take at this width; placed when asked.
    int arrange(int width, bool place) const {
        int x = 0;
        int y = 0;
        int lineHeight = 0;
        for (QWidget* chip : chips_) {
            const QSize hint = chip->sizeHint();
            if (x > 0 && x + spacing_ + hint.width() > width) {
                x = 0;
                y += lineHeight + spacing_;
                lineHeight = 0;
            }
            const int left = x > 0 ? x + spacing_ : 0;
            if (place) {
                chip->setGeometry(left, y, std::min(hint.width(), width), hint.height());
            }
            x = left + hint.width();
            lineHeight = std::max(lineHeight, hint.height());
        }
        return y + lineHeight;
    }

    int spacing_;
    QList<QWidget*> chips_;
};

}  // namespace

HeroBanner::HeroBanner(const QuillmateStats& stats, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("HeroBanner"));
    auto* column = new QVBoxLayout(this);
    // Room on the right for the sparkles, so the sentence runs beside them.
    column->setContentsMargins(18, 18, 56, 18);
    column->setSpacing(0);
    column->addSpacing(8);
    const auto [number, unit] = formattedTimeSaved(stats, false);
    auto* sentence = new QLabel(this);
    sentence->setObjectName(QStringLiteral("heroSentence"));
    sentence->setTextFormat(Qt::RichText);
    sentence->setWordWrap(true);
    sentence->setFont(statsFont(24, QFont::Black));
    sentence->setStyleSheet(QStringLiteral("color: white; background: transparent;"));
    sentence->setText(localized(QStringLiteral("stats.hero.saved")).toHtmlEscaped() +
                      QStringLiteral("<span style=\"color:#b8d9ff\">") + (number + u' ' + unit).toHtmlEscaped() +
                      QStringLiteral("</span>") + localized(QStringLiteral("stats.hero.typing")).toHtmlEscaped());
    column->addWidget(sentence);
    column->addSpacing(10);
    auto* chips = new ChipFlow(8);
    chips->setObjectName(QStringLiteral("heroChips"));
    for (const Chip& chip : heroChips(stats)) {
        chips->addChip(new ContextChip(chip.icon, localizedWithInteger(chip.labelKey, chip.count)));
    }
    column->addWidget(chips);
    column->addSpacing(8);
    auto* sparkles = new QWidget(this);
    auto* sparkleColumn = new QVBoxLayout(sparkles);
    sparkleColumn->setContentsMargins(0, 0, 0, 0);
    sparkleColumn->setSpacing(4);
    sparkleColumn->addWidget(new Sparkle(26, 0.75), 0, Qt::AlignHCenter);
    auto* small = new QHBoxLayout;
    small->setSpacing(6);
    small->addWidget(new Sparkle(12, 0.4));
    small->addWidget(new Sparkle(16, 0.5));
    sparkleColumn->addLayout(small);
    sparkles->adjustSize();
    sparkles->setAttribute(Qt::WA_TransparentForMouseEvents);
    sparkles->setObjectName(QStringLiteral("heroSparkles"));
}

void HeroBanner::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), 14, 14);
    p.setClipPath(shape);
    const bool dark = Appearance::drawingAppearanceIsDark(this);
    QLinearGradient background(rect().topLeft(), rect().bottomRight());
    if (dark) {
        background.setColorAt(0, overviewColor(0, 0.13, 0.35));
        background.setColorAt(0.5, overviewColor(0, 0.28, 0.62));
        background.setColorAt(1, overviewColor(0, 0.54, 0.99));
    } else {
        background.setColorAt(0, overviewColor(0.10, 0.35, 0.75));
        background.setColorAt(0.5, overviewColor(0.18, 0.45, 0.85));
        background.setColorAt(1, overviewColor(0.30, 0.58, 0.95));
    }
    p.fillRect(rect(), background);
    auto glow = [&](const QColor& color, double diameter, double blur, QPointF offset) {
        const QPointF centre = offset + QPointF(diameter / 2, diameter / 2);
        QRadialGradient g(centre, diameter / 2 + blur);
        QColor outer = color;
        outer.setAlphaF(0);
        g.setColorAt(0, color);
        g.setColorAt(1, outer);
        p.setPen(Qt::NoPen);
        p.setBrush(g);
        p.drawEllipse(centre, diameter / 2 + blur, diameter / 2 + blur);
    };
    glow(palette::resolve(palette::statsBlue(), this, 0.45), 120, 30, {260, -20});
    glow(palette::resolve(palette::statsPetrol(), this, 0.25), 90, 24, {30, 70});
}

void HeroBanner::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (QWidget* sparkles = findChild<QWidget*>(QStringLiteral("heroSparkles"))) {
        sparkles->move(width() - 18 - sparkles->width(), 18);
    }
}

void HeroBanner::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) {
        update();
    }
}

QWidget* makeStatGrid(const QuillmateStats& stats, QWidget* parent) {
    auto* grid = new QWidget(parent);
    grid->setObjectName(QStringLiteral("StatGrid"));
    auto* column = new QVBoxLayout(grid);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(9);
    auto* keystrokes = new StatsCard(palette::statsPetrol());
    auto* row = new QHBoxLayout;
    auto* figure = new QVBoxLayout;
    figure->setSpacing(4);
    figure->addWidget(makeSectionLabel(localized(QStringLiteral("stats.card.keystrokesAvoided"))));
    auto* count = new CountUp(keystrokesAvoided(stats), 0, palette::statsPetrol(), 30);
    count->setObjectName(QStringLiteral("keystrokesAvoided"));
    figure->addWidget(count);
    row->addLayout(figure);
    row->addStretch();
    row->addWidget(new SymbolDisc(QStringLiteral("keyboard"), palette::statsPetrol(), 44, 0.15, 20));
    keystrokes->contentLayout()->addLayout(row);
    column->addWidget(keystrokes);
    auto* small = new QHBoxLayout;
    small->setSpacing(9);
    small->addWidget(makeMiniStatCard(QStringLiteral("bolt"), double(stats.expCount + stats.corrCount), 0,
                                      localized(QStringLiteral("stats.card.totalFirings")), {}));
    small->addWidget(makeMiniStatCard(QStringLiteral("return"), double(stats.expCount), 0,
                                      localized(QStringLiteral("stats.card.expansions")), {}));
    small->addWidget(makeMiniStatCard(QStringLiteral("wand"), double(stats.corrCount), 0,
                                      localized(QStringLiteral("stats.card.corrections")), {}));
    column->addLayout(small);
    return grid;
}

QWidget* makeCardSpeedAndMultiplier(const QuillmateStats& stats, QWidget* parent) {
    auto* card = new StatsCard(std::nullopt, parent);
    card->setObjectName(QStringLiteral("CardSpeedAndMultiplier"));
    card->contentLayout()->setSpacing(16);
    card->contentLayout()->addWidget(makeSectionLabel(localized(QStringLiteral("stats.section.typingSpeed"))));
    auto* one = new StatsText(localized(QStringLiteral("1")), statsFont(28, QFont::Bold), palette::statsPrimaryText());
    auto* multiplierFigure = new CountUp(multiplier(stats), 1, palette::statsPetrol(), 28);
    multiplierFigure->setObjectName(QStringLiteral("multiplier"));
    card->contentLayout()->addWidget(speedRow(
        QStringLiteral("stats.youType"),
        figureWithUnit(one, localized(QStringLiteral("stats.char")), 12, palette::statsSecondaryText(), 2),
        QStringLiteral("stats.quillmateExpandedTo"), QStringLiteral("stats.output"),
        figureWithUnit(multiplierFigure, localized(QStringLiteral("×")), 18, palette::statsPetrol(), 2)));
    card->contentLayout()->addWidget(makeDivider(0.06));
    auto* speed = new CountUp(stats.keystrokesPerMinute, 0, palette::statsPrimaryText(), 28);
    speed->setObjectName(QStringLiteral("speed"));
    auto* effective = new CountUp(effectiveSpeed(stats), 0, palette::statsPetrol(), 28);
    effective->setObjectName(QStringLiteral("effectiveSpeed"));
    card->contentLayout()->addWidget(speedRow(
        QStringLiteral("stats.yourCurrentSpeed"),
        figureWithUnit(speed, localized(QStringLiteral("stats.kpm")), 12, palette::statsSecondaryText(), 4),
        QStringLiteral("stats.quillmateBoostsTo"), QStringLiteral("stats.effectiveSpeed"),
        figureWithUnit(effective, localized(QStringLiteral("stats.kpm")), 12, palette::statsSecondaryText(), 4)));
    return card;
}

QWidget* makeCardAvgSaving(const QuillmateStats& stats, QWidget* parent) {
    auto* card = new StatsCard(palette::statsPetrol(), parent);
    card->setObjectName(QStringLiteral("CardAvgSaving"));
    card->contentLayout()->setSpacing(5);
    card->contentLayout()->addWidget(makeSectionLabel(localized(QStringLiteral("stats.section.avgKeystrokesSaved"))));
    auto* average = new CountUp(avgKeystrokesSaved(stats), 1, palette::statsPetrol(), 34);
    average->setObjectName(QStringLiteral("average"));
    card->contentLayout()->addWidget(
        figureWithUnit(average, localized(QStringLiteral("stats.perExpansion")), 13, palette::statsSecondaryText(), 6));
    return card;
}

QWidget* makeCardSavingsBreakdown(const QuillmateStats& stats, QWidget* parent) {
    auto* card = new StatsCard(std::nullopt, parent);
    card->setObjectName(QStringLiteral("CardSavingsBreakdown"));
    card->contentLayout()->setSpacing(10);
    const double share = expansionSavingsShare(stats);
    const SplitBar split = splitBar(share);
    auto* heading = new QHBoxLayout;
    heading->addWidget(makeSectionLabel(localized(QStringLiteral("stats.section.savingsBreakdown"))));
    heading->addStretch();
    auto* first = new BadgePill(QString::number(split.firstPercent) + u'%', palette::statsBlue());
    first->setObjectName(QStringLiteral("expansionBadge"));
    auto* second = new BadgePill(QString::number(split.secondPercent) + u'%', palette::statsPetrol());
    second->setObjectName(QStringLiteral("correctionBadge"));
    heading->addWidget(first);
    heading->addWidget(second);
    card->contentLayout()->addLayout(heading);
    auto* bar = new SplitBarWidget(share, palette::statsBlue(), palette::statsPetrol(), 14, 5);
    bar->setObjectName(QStringLiteral("savingsSplit"));
    card->contentLayout()->addWidget(bar);
    auto* figures = new QHBoxLayout;
    figures->setSpacing(16);
    auto column = [](const QString& titleKey, LWDynamicColor colour, double value, const QString& captionText) {
        auto* box = new QVBoxLayout;
        box->setSpacing(2);
        box->addWidget(new StatsText(localized(titleKey), statsFont(13, QFont::DemiBold), std::move(colour)));
        box->addWidget(figureWithUnit(new CountUp(value, 0, palette::statsPrimaryText(), 22),
                                      localized(QStringLiteral("stats.chars")), 11, palette::statsSecondaryText(), 4));
        auto* text = new StatsText(captionText, statsFont(10.5), palette::statsSecondaryText());
        text->setWordWrap(true);
        box->addWidget(text);
        return box;
    };
    const QString expansionsCaption = localized(QStringLiteral("stats.youTyped")) + QString::number(stats.expInput) +
                                      localized(QStringLiteral("stats.charsArrow")) +
                                      QString::number(stats.expOutput) + u' ' +
                                      localized(QStringLiteral("stats.chars"));
    figures->addLayout(column(QStringLiteral("stats.card.expansions"), palette::statsBlue(),
                              std::max(0.0, expSaved(stats)), expansionsCaption),
                       1);
    figures->addLayout(column(QStringLiteral("stats.card.corrections"), palette::statsPetrol(),
                              double(stats.corrOutput),
                              localizedWithInteger(QStringLiteral("stats.correctionsSilentlyFixed"), stats.corrCount)),
                       1);
    card->contentLayout()->addLayout(figures);
    return card;
}

void addOverviewViews(QLayout& column, const QuillmateStats& stats) {
    column.addWidget(new HeroBanner(stats));
    column.addWidget(makeStatGrid(stats));
    column.addWidget(makeCardSpeedAndMultiplier(stats));
    column.addWidget(makeCardAvgSaving(stats));
    column.addWidget(makeCardSavingsBreakdown(stats));
}

}  // namespace statistics
