#pragma once
// One entry of the quick search's result list: a rule with its relevance and,
// for a picture rule, the picture scaled to fit a row of the list.
#include <QImage>
#include <QSizeF>

#include <optional>

#include "foundation/text/AttributedString.h"
#include "model/Abbreviation.h"

class QuickSearchMatch {
  public:
    static constexpr double maximumPictureWidth = 384.0;
    static constexpr double defaultMaximumPictureHeight = 80.0;

    QuickSearchMatch(AbbreviationPtr rule, double relevance);

    const AbbreviationPtr& abbreviation() const { return abbreviation_; }
    double relevance() const { return relevance_; }
    double pictureHeight() const { return pictureHeight_; }
    // The scaled picture as a one-attachment text, made on first request;
    // nothing for a rule whose picture is not shown.
    std::optional<AttributedString> attributedStringForPicture();
    // Higher relevance first; equal relevance in the rules' own order.
    int compare(const QuickSearchMatch& other) const;
    bool operator<(const QuickSearchMatch& other) const { return compare(other) < 0; }

    // The size at which a picture is shown: scaled down, never up, to fit 384
    // wide and the setting "qsMaxPictureHeight" (80 when unset) high.
    static QSizeF scaledPictureSize(const std::optional<QImage>& image);
    static QSizeF scaledPictureSizeWithLimit(const QSizeF& size, double maximumHeight);

  private:
    bool showsPicture() const;

    AbbreviationPtr abbreviation_;
    double relevance_;
    std::optional<AttributedString> attributedStringForPicture_;
    double pictureHeight_ = 0.0;
};
