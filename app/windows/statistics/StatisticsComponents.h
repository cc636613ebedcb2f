#pragma once
// The card kit of the statistics window: painted cards, texts, badges,
// sparkles, symbols, counting numbers and growing bars. Colours are dynamic
// and resolved at each paint. Content rendered for the share card sets the
// exporting flag on an ancestor, so numbers and bars show their final state.
#include <QEasingCurve>
#include <QFont>
#include <QFrame>
#include <QPainterPath>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <optional>

#include "foundation/ui/DynamicColor.h"

class QBoxLayout;
class QPainter;
class QSequentialAnimationGroup;
class QVariantAnimation;

namespace statistics {

// --- Exporting and animation timing -------------------------------------------------
void setExporting(QWidget& widget, bool exporting);
bool isExporting(const QWidget* widget);
// The count-up curve: a cubic Bézier through (0.16, 1) and (0.3, 1).
QEasingCurve countUpCurve();
inline constexpr int countUpDurationMs = 1400;
inline constexpr int countUpDelayMs = 100;
inline constexpr int barDelayMs = 300;

// The text of a counting number: "%.<decimals>f", or compactNumber of the
// whole part with 0 decimals.
QString countingNumberText(double value, std::int64_t decimals);

QFont statsFont(double pointSize, QFont::Weight weight = QFont::Normal, bool monospacedDigits = false);

// Small symbols of our own, drawn into the rectangle in the colour:
// "keyboard", "bolt", "return", "wand", "cup", "walk", "sparkle", "chart",
// "share", "chevron.up", "chevron.down", "check", "arrow".
void drawSymbol(QPainter& painter, const QRectF& rect, const QString& name, const QColor& color);

// --- Cards --------------------------------------------------------------------------
// A rounded card: neutral (PlainCard) or tinted with an accent (DataCard).
class StatsCard : public QFrame {
    Q_OBJECT
  public:
    explicit StatsCard(std::optional<LWDynamicColor> accent = std::nullopt, QWidget* parent = nullptr);
    QBoxLayout* contentLayout() const { return layout_; }

  protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

  private:
    std::optional<LWDynamicColor> accent_;
    QBoxLayout* layout_ = nullptr;
};

// --- Texts ----------------------------------------------------------------------------
class StatsText : public QWidget {
    Q_OBJECT
  public:
    StatsText(const QString& text, const QFont& font, LWDynamicColor color, QWidget* parent = nullptr);
    void setText(const QString& text);
    const QString& text() const { return text_; }
    void setColor(LWDynamicColor color);
    QColor currentColor() const;
    void setWordWrap(bool wrap);
    void setAlignment(Qt::Alignment alignment) { alignment_ = alignment; update(); }
    void setStrikeOut(bool strike);
    void setOpacity(double opacity) { opacity_ = opacity; update(); }
    // A line wider than the widget is drawn in a smaller font, down to
    // `smallestScale` of its own size, before it is cut short.
    void setShrinkToFit(double smallestScale);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return wrap_; }
    int heightForWidth(int width) const override;
    // Whether the text is drawn cut short at the present size: one line
    // ending in an ellipsis, or wrapped lines taller than the widget.
    bool isCutShort() const;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

  private:
    // The one line drawn when the text does not wrap, and its font.
    QString shownLine() const;
    QFont shownFont() const;

    QString text_;
    LWDynamicColor color_;
    Qt::Alignment alignment_ = Qt::AlignLeft | Qt::AlignVCenter;
    bool wrap_ = false;
    double opacity_ = 1.0;
    double smallestScale_ = 1.0;
};

// An upper-case caption.
StatsText* makeSectionLabel(const QString& text, QWidget* parent = nullptr);

class BadgePill : public StatsText {
    Q_OBJECT
  public:
    BadgePill(const QString& text, LWDynamicColor color, QWidget* parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

  protected:
    void paintEvent(QPaintEvent* event) override;
};

// A translucent capsule with a symbol and a label (hero banner).
class ContextChip : public QWidget {
    Q_OBJECT
  public:
    ContextChip(const QString& icon, const QString& label, QWidget* parent = nullptr);
    const QString& label() const { return label_; }
    // The label as drawn at the present width (ending in an ellipsis when
    // it does not fit).
    QString shownLabel() const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QString icon_;
    QString label_;
};

class Sparkle : public QWidget {
    Q_OBJECT
  public:
    Sparkle(double size, double opacity, QWidget* parent = nullptr);
    QSize sizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    double size_;
    double opacity_;
};

// A symbol in a tinted disc (figure cards, keyboard disc).
class SymbolDisc : public QWidget {
    Q_OBJECT
  public:
    SymbolDisc(const QString& icon, LWDynamicColor color, double discSize, double discOpacity,
               double symbolSize, QWidget* parent = nullptr);

  protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

  private:
    QString icon_;
    LWDynamicColor color_;
    double discOpacity_;
    double symbolSize_;
};

// --- Animated components ------------------------------------------------------------
// A number that counts from 0 up to its target when it comes on screen.
class CountUp : public StatsText {
    Q_OBJECT
  public:
    CountUp(double target, std::int64_t decimals, LWDynamicColor color, double size,
            int delayMs = countUpDelayMs, QWidget* parent = nullptr);
    double target() const { return target_; }
    double shownValue() const;
    bool isAnimating() const;

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    void showValue(double value);

    double target_;
    std::int64_t decimals_;
    int delayMs_;
    double value_ = 0;
    bool started_ = false;
    QSequentialAnimationGroup* group_ = nullptr;
};

// A rounded bar that grows to its progress (a fraction of the width, capped
// at 1). A new progress moves the bar to its new length.
class AnimatingBar : public QWidget {
    Q_OBJECT
  public:
    AnimatingBar(double progress, LWDynamicColor color, double height, QWidget* parent = nullptr);
    void setProgress(double progress);
    double progress() const { return progress_; }
    // The fraction drawn now.
    double shownFraction() const;
    bool isAnimating() const;
    QSize sizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

  private:
    void animateTo(double fraction, int delayMs);

    double progress_;
    LWDynamicColor color_;
    double height_;
    double shown_ = 0;
    bool started_ = false;
    QSequentialAnimationGroup* group_ = nullptr;
};

// A small figure card: symbol disc, counting figure, label.
StatsCard* makeMiniStatCard(const QString& icon, double value, std::int64_t decimals, const QString& label,
                            const QString& prefix, QWidget* parent = nullptr);

// A bar split into an expansions and a corrections segment.
class SplitBarWidget : public QWidget {
    Q_OBJECT
  public:
    SplitBarWidget(double firstShare, LWDynamicColor first, LWDynamicColor second, double height,
                   double radius, QWidget* parent = nullptr);
    double firstShare() const { return share_; }
    QSize sizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

  private:
    double share_;
    LWDynamicColor first_;
    LWDynamicColor second_;
    double height_;
    double radius_;
};

// A horizontal line in a hairline tint.
QWidget* makeDivider(double opacity, QWidget* parent = nullptr);

// The path of a rectangle with separate radii for its leading and trailing corners.
QPainterPath sideRoundedRect(const QRectF& rect, double leadingRadius, double trailingRadius);

}  // namespace statistics
