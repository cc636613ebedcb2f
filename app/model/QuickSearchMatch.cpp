#include "model/QuickSearchMatch.h"

#include "foundation/LWDefaults.h"
#include "foundation/Logger.h"
#include "model/AbbreviationSet.h"

QuickSearchMatch::QuickSearchMatch(AbbreviationPtr rule, double relevance)
    : abbreviation_(std::move(rule)), relevance_(relevance) {
    if (showsPicture()) {
        pictureHeight_ = scaledPictureSize(abbreviation_->picture()).height();
    }
}

bool QuickSearchMatch::showsPicture() const {
    if (!abbreviation_ || abbreviation_->expansionType() != Abbreviation::PictureType ||
        abbreviation_->comment()) {
        return false;
    }
    const AbbreviationSet* set = abbreviation_->containingSet();
    return set == nullptr || set->showPicturesInQuickSearch();
}

std::optional<AttributedString> QuickSearchMatch::attributedStringForPicture() {
    if (attributedStringForPicture_) {
        return attributedStringForPicture_;
    }
    if (!showsPicture()) {
        return std::nullopt;
    }
    const std::optional<QImage> picture = abbreviation_->picture();
    if (!picture) {
        return std::nullopt;
    }
    const QSizeF size = scaledPictureSize(picture);
    QImage shown = *picture;
    if (QSizeF(picture->size()) != size && !size.isEmpty()) {
        shown = picture->scaled(size.toSize(), Qt::KeepAspectRatio, Qt::SmoothTransformation);
    }
    attributedStringForPicture_ = AttributedString::attributedStringForDrawingWithImage(shown);
    pictureHeight_ = size.height();
    return attributedStringForPicture_;
}

int QuickSearchMatch::compare(const QuickSearchMatch& other) const {
    if (relevance_ != other.relevance_) {
        return relevance_ > other.relevance_ ? -1 : 1;
    }
    return abbreviation_->compare(*other.abbreviation_);
}

QSizeF QuickSearchMatch::scaledPictureSize(const std::optional<QImage>& image) {
    if (!image) {
        return {};
    }
    const double limit = LWDefaults::userDefaults().doubleForKeyDefaultValue(
        QStringLiteral("qsMaxPictureHeight"), defaultMaximumPictureHeight);
    return scaledPictureSizeWithLimit(QSizeF(image->size()), limit);
}

QSizeF QuickSearchMatch::scaledPictureSizeWithLimit(const QSizeF& size, double maximumHeight) {
    const double w = size.width();
    const double h = size.height();
    Logger::logWithLevel(Logger::Trace, "pic size before: %@ x %@", w, h);
    if (maximumHeight <= 0.0 || (h <= maximumHeight && w <= maximumPictureWidth)) {
        return size;
    }
    const double byHeight = h / maximumHeight;
    const double byWidth = w / maximumPictureWidth;
    const QSizeF scaled = byHeight > byWidth ? QSizeF(w / byHeight, maximumHeight)
                                             : QSizeF(maximumPictureWidth, h / byWidth);
    Logger::logWithLevel(Logger::Trace, "pic size after: %@ x %@", scaled.width(), scaled.height());
    return scaled;
}
