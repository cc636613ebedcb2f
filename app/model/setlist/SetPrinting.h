#pragma once
// Printing a set: one row per rule, the abbreviation in bold on the left and
// the expansion (text, formatted text or picture) indented beside it, rows
// that do not fit going to the next page. Fonts of 10 points, in black.
#include <QFont>
#include <QRectF>

class Abbreviation;
class AbbreviationSet;
class QPagedPaintDevice;
class QPainter;

namespace SetPrinting {

QFont plainPrintFont();
QFont boldPrintFont();
// The width of the abbreviation in the plain font (device-independent points).
double abbreviationPrintWidth(const Abbreviation& rule);
// The height of the rule's row when its expansion is laid out in the width.
double expansionPrintHeightForWidth(const Abbreviation& rule, double width);
// Draws the rule in the rect: the abbreviation at its left, the expansion
// moved right by the indent.
void printInRect(const Abbreviation& rule, QPainter& painter, const QRectF& rect, double indent);
// Prints every rule of the set on the device (a printer, or a PDF writer in
// tests); answers the number of pages, 0 when painting could not start.
int printSet(const AbbreviationSet& set, QPagedPaintDevice& device);

}  // namespace SetPrinting
