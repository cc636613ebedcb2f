#include "windows/statistics/StatisticsComponents.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QPainter>
#include <QPauseAnimation>
#include <QSequentialAnimationGroup>
#include <QTextLayout>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>

#include "windows/statistics/StatisticsFigures.h"
#include "windows/statistics/StatisticsPalette.h"

namespace statistics {

namespace {

const char* const exportingProperty = "quillmateStatsExporting";

bool isColourChange(const QEvent* event) {
    return event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange ||
           event->type() == QEvent::ThemeChange;
}

QSequentialAnimationGroup* makeDelayedAnimation(QObject* owner, int delayMs, double from, double to,
                                                std::function<void(double)> apply) {
    auto* group = new QSequentialAnimationGroup(owner);
    group->addPause(delayMs);
    auto* animation = new QVariantAnimation(group);
    animation->setStartValue(from);
    animation->setEndValue(to);
    animation->setDuration(countUpDurationMs);
    animation->setEasingCurve(countUpCurve());
    QObject::connect(animation, &QVariantAnimation::valueChanged, owner,
                     [apply = std::move(apply)](const QVariant& value) { apply(value.toDouble()); });
    group->addAnimation(animation);
    return group;
}

}  // namespace

void setExporting(QWidget& widget, bool exporting) {
    widget.setProperty(exportingProperty, exporting);
}

bool isExporting(const QWidget* widget) {
    for (const QWidget* w = widget; w != nullptr; w = w->parentWidget()) {
        if (w->property(exportingProperty).toBool()) {
            return true;
        }
    }
    return false;
}

QEasingCurve countUpCurve() {
    QEasingCurve curve(QEasingCurve::BezierSpline);
    curve.addCubicBezierSegment(QPointF(0.16, 1), QPointF(0.3, 1), QPointF(1, 1));
    return curve;
}

QString countingNumberText(double value, std::int64_t decimals) {
    if (decimals != 0) {
        return QString::asprintf("%.*f", int(decimals), value);
    }
    const double whole = std::trunc(value);
    const double clamped = std::clamp(whole, -9.2e18, 9.2e18);
    return compactNumber(static_cast<std::int64_t>(clamped));
}

QFont statsFont(double pointSize, QFont::Weight weight, bool monospacedDigits) {
    QFont font;
    font.setPointSizeF(pointSize);
    font.setWeight(weight);
    if (monospacedDigits) {
        // Qt 6.4 has no switch for tabular digits: the UI font's digits are
        // of equal width in the fonts we ship with; keep the style hint so a
        // fallback stays steady too.
        font.setStyleHint(QFont::SansSerif, QFont::PreferMatch);
    }
    return font;
}

QPainterPath sideRoundedRect(const QRectF& r, double leading, double trailing) {
    QPainterPath path;
    leading = std::min({leading, r.width() / 2, r.height() / 2});
    trailing = std::min({trailing, r.width() / 2, r.height() / 2});
    path.moveTo(r.left() + leading, r.top());
    path.lineTo(r.right() - trailing, r.top());
    if (trailing > 0) {
        path.arcTo(QRectF(r.right() - 2 * trailing, r.top(), 2 * trailing, 2 * trailing), 90, -90);
    }
    path.lineTo(r.right(), r.bottom() - trailing);
    if (trailing > 0) {
        path.arcTo(QRectF(r.right() - 2 * trailing, r.bottom() - 2 * trailing, 2 * trailing, 2 * trailing), 0,
                   -90);
    }
    path.lineTo(r.left() + leading, r.bottom());
    if (leading > 0) {
        path.arcTo(QRectF(r.left(), r.bottom() - 2 * leading, 2 * leading, 2 * leading), 270, -90);
    }
    path.lineTo(r.left(), r.top() + leading);
    if (leading > 0) {
        path.arcTo(QRectF(r.left(), r.top(), 2 * leading, 2 * leading), 180, -90);
    }
    path.closeSubpath();
    return path;
}

void drawSymbol(QPainter& p, const QRectF& rect, const QString& name, const QColor& color) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    const double s = std::min(rect.width(), rect.height());
    const QRectF r(rect.center().x() - s / 2, rect.center().y() - s / 2, s, s);
    QPen pen(color, std::max(1.0, s / 9), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    auto at = [&](double x, double y) { return QPointF(r.left() + x * s, r.top() + y * s); };
    if (name == QLatin1String("keyboard")) {
        p.drawRoundedRect(QRectF(at(0.05, 0.22), at(0.95, 0.78)), s * 0.08, s * 0.08);
        p.setPen(QPen(color, std::max(1.0, s / 10), Qt::SolidLine, Qt::RoundCap));
        for (double y : {0.38, 0.52}) {
            for (double x = 0.2; x < 0.85; x += 0.15) {
                p.drawPoint(at(x, y));
            }
        }
        p.drawLine(at(0.3, 0.66), at(0.7, 0.66));
    } else if (name == QLatin1String("bolt")) {
        QPainterPath path;
        path.moveTo(at(0.58, 0.02));
        path.lineTo(at(0.18, 0.56));
        path.lineTo(at(0.48, 0.56));
        path.lineTo(at(0.40, 0.98));
        path.lineTo(at(0.82, 0.42));
        path.lineTo(at(0.52, 0.42));
        path.closeSubpath();
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        p.drawPath(path);
    } else if (name == QLatin1String("return")) {
        p.drawLine(at(0.85, 0.2), at(0.85, 0.6));
        p.drawLine(at(0.85, 0.6), at(0.18, 0.6));
        p.drawLine(at(0.18, 0.6), at(0.38, 0.42));
        p.drawLine(at(0.18, 0.6), at(0.38, 0.78));
    } else if (name == QLatin1String("wand")) {
        p.drawLine(at(0.15, 0.85), at(0.65, 0.35));
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        for (const QPointF& c : {at(0.78, 0.2), at(0.45, 0.15), at(0.85, 0.55)}) {
            p.drawEllipse(c, s * 0.07, s * 0.07);
        }
    } else if (name == QLatin1String("cup")) {
        p.setBrush(color);
        p.drawRoundedRect(QRectF(at(0.15, 0.3), at(0.7, 0.75)), s * 0.08, s * 0.08);
        p.setBrush(Qt::NoBrush);
        p.drawArc(QRectF(at(0.6, 0.38), at(0.9, 0.62)), -90 * 16, 180 * 16);
        p.drawLine(at(0.05, 0.88), at(0.85, 0.88));
    } else if (name == QLatin1String("walk")) {
        p.setBrush(color);
        p.drawEllipse(at(0.55, 0.12), s * 0.09, s * 0.09);
        p.drawLine(at(0.52, 0.28), at(0.45, 0.6));
        p.drawLine(at(0.45, 0.6), at(0.3, 0.92));
        p.drawLine(at(0.45, 0.6), at(0.65, 0.92));
        p.drawLine(at(0.5, 0.35), at(0.28, 0.5));
        p.drawLine(at(0.5, 0.35), at(0.72, 0.5));
    } else if (name == QLatin1String("sparkle")) {
        QPainterPath path;
        path.moveTo(at(0.5, 0));
        path.quadTo(at(0.56, 0.44), at(1, 0.5));
        path.quadTo(at(0.56, 0.56), at(0.5, 1));
        path.quadTo(at(0.44, 0.56), at(0, 0.5));
        path.quadTo(at(0.44, 0.44), at(0.5, 0));
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        p.drawPath(path);
    } else if (name == QLatin1String("chart")) {
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        p.drawRect(QRectF(at(0.1, 0.55), at(0.3, 0.9)));
        p.drawRect(QRectF(at(0.4, 0.3), at(0.6, 0.9)));
        p.drawRect(QRectF(at(0.7, 0.1), at(0.9, 0.9)));
    } else if (name == QLatin1String("share")) {
        p.drawLine(at(0.5, 0.08), at(0.5, 0.62));
        p.drawLine(at(0.5, 0.08), at(0.32, 0.26));
        p.drawLine(at(0.5, 0.08), at(0.68, 0.26));
        p.drawPolyline(QList<QPointF>{at(0.3, 0.42), at(0.15, 0.42), at(0.15, 0.92), at(0.85, 0.92),
                                      at(0.85, 0.42), at(0.7, 0.42)});
    } else if (name == QLatin1String("chevron.up")) {
        p.drawPolyline(QList<QPointF>{at(0.2, 0.65), at(0.5, 0.35), at(0.8, 0.65)});
    } else if (name == QLatin1String("chevron.down")) {
        p.drawPolyline(QList<QPointF>{at(0.2, 0.35), at(0.5, 0.65), at(0.8, 0.35)});
    } else if (name == QLatin1String("check")) {
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        p.drawEllipse(r);
        p.setPen(QPen(Qt::white, std::max(1.0, s / 8), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawPolyline(QList<QPointF>{at(0.28, 0.52), at(0.44, 0.68), at(0.72, 0.34)});
    } else if (name == QLatin1String("arrow")) {
        p.drawLine(at(0.1, 0.5), at(0.9, 0.5));
        p.drawLine(at(0.9, 0.5), at(0.62, 0.25));
        p.drawLine(at(0.9, 0.5), at(0.62, 0.75));
    }
    p.restore();
}

// ------------------------------------------------------------------ cards

StatsCard::StatsCard(std::optional<LWDynamicColor> accent, QWidget* parent)
    : QFrame(parent), accent_(std::move(accent)) {
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(15, 13, 15, 13);
    layout_->setSpacing(4);
}

void StatsCard::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QColor fill;
    QColor stroke;
    if (accent_) {
        fill = palette::resolve(*accent_, this, 0.1);
        stroke = palette::resolve(*accent_, this, 0.25);
    } else {
        fill = palette::resolve(palette::statsCardFill(), this);
        stroke = palette::resolve(palette::statsCardStroke(), this);
    }
    p.setPen(QPen(stroke, 1));
    p.setBrush(fill);
    p.drawRoundedRect(r, 12, 12);
}

void StatsCard::changeEvent(QEvent* event) {
    QFrame::changeEvent(event);
    if (isColourChange(event)) {
        update();
    }
}

// ------------------------------------------------------------------ texts

StatsText::StatsText(const QString& text, const QFont& font, LWDynamicColor color, QWidget* parent)
    : QWidget(parent), text_(text), color_(std::move(color)) {
    setFont(font);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void StatsText::setText(const QString& text) {
    if (text == text_) {
        return;
    }
    text_ = text;
    updateGeometry();
    update();
}

void StatsText::setColor(LWDynamicColor color) {
    color_ = std::move(color);
    update();
}

QColor StatsText::currentColor() const {
    return palette::resolve(color_, this, opacity_);
}

void StatsText::setWordWrap(bool wrap) {
    wrap_ = wrap;
    QSizePolicy policy(QSizePolicy::Preferred, wrap ? QSizePolicy::Minimum : QSizePolicy::Fixed);
    policy.setHeightForWidth(wrap);
    setSizePolicy(policy);
    updateGeometry();
}

void StatsText::setStrikeOut(bool strike) {
    QFont f = font();
    f.setStrikeOut(strike);
    setFont(f);
}

QSize StatsText::sizeHint() const {
    const QFontMetricsF metrics(font());
    if (wrap_) {
        // A narrow hint: the layout asks for the height at the width it gives.
        const int width = 120;
        return {width, heightForWidth(width)};
    }
    return QSizeF(metrics.horizontalAdvance(text_) + 2, metrics.height()).toSize();
}

QSize StatsText::minimumSizeHint() const {
    if (wrap_) {
        return {40, QFontMetricsF(font()).height() > 0 ? int(QFontMetricsF(font()).height()) : 10};
    }
    // A line that does not fit its column is drawn smaller where that is
    // allowed, else cut short with an ellipsis (see paintEvent), rather than
    // pushing the column wider.
    const QSize full = sizeHint();
    if (smallestScale_ < 1.0 && font().pointSizeF() > 0) {
        QFont smallest = font();
        smallest.setPointSizeF(font().pointSizeF() * smallestScale_);
        return {std::min(full.width(), int(std::ceil(QFontMetricsF(smallest).horizontalAdvance(text_))) + 2),
                full.height()};
    }
    const QFontMetricsF metrics(font());
    const int shortest = int(std::ceil(metrics.horizontalAdvance(text_.left(3) + QChar(0x2026)))) + 2;
    return {std::min(full.width(), shortest), full.height()};
}

int StatsText::heightForWidth(int width) const {
    const QFontMetricsF metrics(font());
    const QRectF bounds = metrics.boundingRect(QRectF(0, 0, std::max(width, 10), 100000),
                                               int(Qt::TextWordWrap | alignment_), text_);
    return int(std::ceil(bounds.height()));
}

void StatsText::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.setPen(currentColor());
    int flags = int(alignment_);
    if (wrap_) {
        p.setFont(font());
        flags |= Qt::TextWordWrap;
        p.drawText(rect(), flags, text_);
    } else {
        p.setFont(shownFont());
        p.drawText(rect(), flags, shownLine());
    }
}

void StatsText::setShrinkToFit(double smallestScale) {
    smallestScale_ = std::clamp(smallestScale, 0.1, 1.0);
    updateGeometry();
    update();
}

QFont StatsText::shownFont() const {
    QFont shown = font();
    if (smallestScale_ >= 1.0 || shown.pointSizeF() <= 0) {
        return shown;
    }
    // A little smaller at a time down to the smallest size allowed, until
    // the line fits the width.
    const double full = shown.pointSizeF();
    for (double scale = 1.0; scale > smallestScale_; scale -= 0.02) {
        shown.setPointSizeF(full * scale);
        if (QFontMetricsF(shown).horizontalAdvance(text_) <= width()) {
            return shown;
        }
    }
    shown.setPointSizeF(full * smallestScale_);
    return shown;
}

QString StatsText::shownLine() const {
    return QFontMetrics(shownFont()).elidedText(text_, Qt::ElideRight, width());
}

bool StatsText::isCutShort() const {
    return wrap_ ? heightForWidth(width()) > height() : shownLine() != text_;
}

void StatsText::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (isColourChange(event)) {
        update();
    }
}

StatsText* makeSectionLabel(const QString& text, QWidget* parent) {
    QFont font = statsFont(10, QFont::DemiBold);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 0.6);
    return new StatsText(text.toUpper(), font, palette::statsSecondaryText(), parent);
}

BadgePill::BadgePill(const QString& text, LWDynamicColor color, QWidget* parent)
    : StatsText(text, statsFont(11, QFont::Bold), std::move(color), parent) {
    setAlignment(Qt::AlignCenter);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize BadgePill::sizeHint() const {
    const QFontMetricsF metrics(font());
    return QSizeF(metrics.horizontalAdvance(text()) + 14 + 1, metrics.height() + 4).toSize();
}

void BadgePill::paintEvent(QPaintEvent* event) {
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QColor base = currentColor();
        QColor fill = base;
        fill.setAlphaF(base.alphaF() * 0.15f);
        QColor stroke = base;
        stroke.setAlphaF(base.alphaF() * 0.3f);
        p.setPen(QPen(stroke, 1));
        p.setBrush(fill);
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 5, 5);
    }
    StatsText::paintEvent(event);
}

ContextChip::ContextChip(const QString& icon, const QString& label, QWidget* parent)
    : QWidget(parent), icon_(icon), label_(label) {
    setFont(statsFont(12.5, QFont::Medium));
    // Never wider than its label; narrower with the label cut short when
    // large counts would push the row past its column.
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
}

QSize ContextChip::minimumSizeHint() const {
    const QFontMetricsF metrics(font());
    const QSize full = sizeHint();
    const int shortest = int(std::ceil(12 + 14 + 5 + metrics.horizontalAdvance(label_.left(3) + QChar(0x2026)) + 12 + 1));
    return {std::min(full.width(), shortest), full.height()};
}

QSize ContextChip::sizeHint() const {
    const QFontMetricsF metrics(font());
    return QSizeF(12 + 14 + 5 + metrics.horizontalAdvance(label_) + 12 + 1, 28).toSize();
}

void ContextChip::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(QPen(QColor(255, 255, 255, int(0.18 * 255)), 1));
    p.setBrush(QColor(255, 255, 255, int(0.12 * 255)));
    p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
    const QColor text(255, 255, 255, int(0.85 * 255));
    drawSymbol(p, QRectF(12, (height() - 14) / 2.0, 14, 14), icon_, text);
    p.setPen(text);
    p.setFont(font());
    p.drawText(QRectF(12 + 14 + 5, 0, width() - 31, height()), Qt::AlignLeft | Qt::AlignVCenter, shownLabel());
}

QString ContextChip::shownLabel() const {
    const int room = std::max(0, width() - 31 - 12);
    return QFontMetrics(font()).elidedText(label_, Qt::ElideRight, room);
}

Sparkle::Sparkle(double size, double opacity, QWidget* parent) : QWidget(parent), size_(size), opacity_(opacity) {
    setFixedSize(sizeHint());
}

QSize Sparkle::sizeHint() const {
    return QSizeF(size_, size_).toSize();
}

void Sparkle::paintEvent(QPaintEvent*) {
    QPainter p(this);
    drawSymbol(p, QRectF(rect()), QStringLiteral("sparkle"), QColor::fromRgbF(1, 1, 1, float(opacity_)));
}

SymbolDisc::SymbolDisc(const QString& icon, LWDynamicColor color, double discSize, double discOpacity,
                       double symbolSize, QWidget* parent)
    : QWidget(parent), icon_(icon), color_(std::move(color)), discOpacity_(discOpacity), symbolSize_(symbolSize) {
    setFixedSize(QSizeF(discSize, discSize).toSize());
}

void SymbolDisc::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(palette::resolve(color_, this, discOpacity_));
    p.drawEllipse(QRectF(rect()));
    const QPointF c = QRectF(rect()).center();
    drawSymbol(p, QRectF(c.x() - symbolSize_ / 2, c.y() - symbolSize_ / 2, symbolSize_, symbolSize_), icon_,
               palette::resolve(color_, this));
}

void SymbolDisc::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (isColourChange(event)) {
        update();
    }
}

// ------------------------------------------------------------------ animated

CountUp::CountUp(double target, std::int64_t decimals, LWDynamicColor color, double size, int delayMs,
                 QWidget* parent)
    : StatsText(QString(), statsFont(size, QFont::Bold, true), std::move(color), parent),
      target_(target),
      decimals_(decimals),
      delayMs_(delayMs) {
    // Room for the final text from the start, so the layout does not jump.
    setText(countingNumberText(target_, decimals_));
    setMinimumWidth(sizeHint().width());
    showValue(0);
}

double CountUp::shownValue() const {
    return isExporting(this) ? target_ : value_;
}

bool CountUp::isAnimating() const {
    return group_ != nullptr && group_->state() == QAbstractAnimation::Running;
}

void CountUp::showValue(double value) {
    value_ = value;
    setText(countingNumberText(shownValue(), decimals_));
}

void CountUp::showEvent(QShowEvent* event) {
    StatsText::showEvent(event);
    if (isExporting(this)) {
        showValue(target_);
        return;
    }
    if (started_) {
        return;
    }
    started_ = true;
    group_ = makeDelayedAnimation(this, delayMs_, 0.0, target_, [this](double v) { showValue(v); });
    group_->start();
}

AnimatingBar::AnimatingBar(double progress, LWDynamicColor color, double height, QWidget* parent)
    : QWidget(parent), progress_(std::max(0.0, progress)), color_(std::move(color)), height_(height) {
    setFixedHeight(int(std::ceil(height_)));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

QSize AnimatingBar::sizeHint() const {
    return QSize(100, int(std::ceil(height_)));
}

double AnimatingBar::shownFraction() const {
    return isExporting(this) ? std::min(progress_, 1.0) : shown_;
}

bool AnimatingBar::isAnimating() const {
    return group_ != nullptr && group_->state() == QAbstractAnimation::Running;
}

void AnimatingBar::animateTo(double fraction, int delayMs) {
    if (group_ != nullptr) {
        group_->stop();
        group_->deleteLater();
    }
    group_ = makeDelayedAnimation(this, delayMs, shown_, fraction, [this](double v) {
        shown_ = v;
        update();
    });
    group_->start();
}

void AnimatingBar::setProgress(double progress) {
    progress_ = std::max(0.0, progress);
    if (started_ && !isExporting(this)) {
        // A bar that is already on screen moves to its new length.
        animateTo(std::min(progress_, 1.0), 0);
    }
    update();
}

void AnimatingBar::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (started_ || isExporting(this)) {
        return;
    }
    started_ = true;
    animateTo(std::min(progress_, 1.0), barDelayMs);
}

void AnimatingBar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    const QRectF r(rect());
    const double radius = r.height() / 2;
    p.setBrush(palette::resolve(palette::statsHairline(0.07), this));
    p.drawRoundedRect(r, radius, radius);
    const double w = r.width() * std::clamp(shownFraction(), 0.0, 1.0);
    if (w > 0) {
        p.setBrush(palette::resolve(color_, this));
        p.drawRoundedRect(QRectF(r.left(), r.top(), w, r.height()), std::min(radius, w / 2), radius);
    }
}

void AnimatingBar::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (isColourChange(event)) {
        update();
    }
}

StatsCard* makeMiniStatCard(const QString& icon, double value, std::int64_t decimals, const QString& label,
                            const QString& prefix, QWidget* parent) {
    auto* card = new StatsCard(std::nullopt, parent);
    card->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    card->contentLayout()->addWidget(new SymbolDisc(icon, palette::statsBlue(), 32, 0.18, 14));
    auto* figure = new QHBoxLayout;
    figure->setSpacing(1);
    if (!prefix.isEmpty()) {
        figure->addWidget(new StatsText(prefix, statsFont(18, QFont::Bold), palette::statsPrimaryText()));
    }
    auto* count = new CountUp(value, decimals, palette::statsPrimaryText(), 26);
    // Three cards share the column: a figure of five or six characters
    // ("57.0K", "100.0K") is drawn a little smaller rather than pushing the
    // row past the column's edge.
    count->setShrinkToFit(0.7);
    count->setMinimumWidth(count->minimumSizeHint().width());
    figure->addWidget(count);
    figure->addStretch();
    card->contentLayout()->addLayout(figure);
    card->contentLayout()->addStretch();
    auto* text = new StatsText(label, statsFont(11.5), palette::statsSecondaryText());
    card->contentLayout()->addWidget(text);
    return card;
}

SplitBarWidget::SplitBarWidget(double firstShare, LWDynamicColor first, LWDynamicColor second, double height,
                               double radius, QWidget* parent)
    : QWidget(parent),
      share_(firstShare),
      first_(std::move(first)),
      second_(std::move(second)),
      height_(height),
      radius_(radius) {
    setFixedHeight(int(std::ceil(height_)));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

QSize SplitBarWidget::sizeHint() const {
    return QSize(200, int(std::ceil(height_)));
}

void SplitBarWidget::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    const double w = width();
    const double firstPercent = std::round(share_ * 100);
    const double secondPercent = 100 - firstPercent;
    const double firstWidth = firstPercent >= 1 ? std::max(0.0, w * share_) : 0;
    if (firstPercent >= 1) {
        p.setBrush(palette::resolve(first_, this));
        p.drawPath(sideRoundedRect(QRectF(0, 0, firstWidth, height_), radius_, secondPercent == 0 ? radius_ : 0));
    }
    if (secondPercent > 0) {
        p.setBrush(palette::resolve(second_, this));
        const double secondWidth = std::max(0.0, w * (1 - share_));
        p.drawPath(sideRoundedRect(QRectF(firstWidth, 0, secondWidth, height_), firstPercent == 0 ? radius_ : 0,
                                   radius_));
    }
}

void SplitBarWidget::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (isColourChange(event)) {
        update();
    }
}

namespace {

class Divider : public QWidget {
  public:
    Divider(double opacity, QWidget* parent) : QWidget(parent), opacity_(opacity) {
        setFixedHeight(1);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), palette::resolve(palette::statsHairline(opacity_), this));
    }
    void changeEvent(QEvent* event) override {
        QWidget::changeEvent(event);
        if (isColourChange(event)) {
            update();
        }
    }

  private:
    double opacity_;
};

}  // namespace

QWidget* makeDivider(double opacity, QWidget* parent) {
    return new Divider(opacity, parent);
}

}  // namespace statistics
