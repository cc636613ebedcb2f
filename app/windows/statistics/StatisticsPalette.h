#pragma once
// The statistics window's colours. Each is a dynamic colour resolved when it
// is drawn, so a change between light and dark re-colours the open window
// at its next paint without building anything again.
#include <QColor>
#include <QList>

#include "foundation/ui/DynamicColor.h"

class QWidget;

namespace statistics::palette {

const LWDynamicColor& statsBlue();
const LWDynamicColor& statsLavender();
const LWDynamicColor& statsPetrol();
const LWDynamicColor& statsOrange();
const LWDynamicColor& statsRed();
const LWDynamicColor& statsWindowBackground();
const LWDynamicColor& statsPrimaryText();
const LWDynamicColor& statsSecondaryText();
const LWDynamicColor& statsCardFill();
const LWDynamicColor& statsCardStroke();
// White (dark) or black (light) at the opacity.
LWDynamicColor statsHairline(double opacity);
// The five set colours.
const QList<LWDynamicColor>& statsPalette();
// Ten fixed colours of the distribution bar.
const QList<QColor>& statsDistributionPalette();

// The colour for drawing in the widget, optionally at an opacity.
QColor resolve(const LWDynamicColor& color, const QWidget* widget, double opacity = 1.0);

}  // namespace statistics::palette
