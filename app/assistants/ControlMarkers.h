#pragma once
// What the control assistant reads and writes: the cursor, clipboard, paste,
// delay, nested-abbreviation and suppress markers.
#include <QString>
#include <QStringList>

namespace ControlMarkers {

// Index = button tag: "" (nothing chosen), ^ clip paste delay nested X X>.
const QStringList& markersForTags();

inline const QString delayChoice = QStringLiteral("delay");
inline const QString nestedChoice = QStringLiteral("nested");

// What a marker opens with: the chosen entry of markersForTags (empty for
// none) and the texts of the delay and abbreviation fields.
struct Opening {
    QString choice;
    QString delayText = QStringLiteral("0.5");
    QString abbreviation;
};
// "{^}", "{clip}", "{paste}", "{X}", "{X>}" choose themselves; "{delay:1.5}"
// chooses the delay with "1.5" as it stands; a quoted text ("{"sig"}",
// "{«sig»}") chooses the nested abbreviation; anything else chooses nothing.
Opening openingForMarker(const QString& marker);

// The delay the text asks for, in seconds: "," read as ".", leading blanks
// skipped, reading stops at the first character that does not fit, no
// number reads as 0; clamped to 0 … 10.
double delaySeconds(const QString& text);
// "{delay:%1.6g}" of delaySeconds: "2,5" gives {delay:2.5}, "12" {delay:10}.
QString delayMarker(const QString& text);
// The abbreviation in straight double quotes, as typed: {"sig"}.
QString nestedMarker(const QString& abbreviation);

}  // namespace ControlMarkers
