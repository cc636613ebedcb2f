#pragma once
// The codes that the date and time assistants offer, one per tagged button.
// Index = button tag; entry 0 is the empty text and means "nothing chosen".
// Every code that the marker classification hands to the date or time
// assistant is listed, so a marker opened with it turns its button on.
#include <QString>
#include <QStringList>

namespace DateTimeMarkers {

// YYYY YY M MM N NN D DD W WW J JJ DM1 DM0 DS1 DS0 W#ISO W#US (tags 1 to 18).
const QStringList& dateMarkersForTags();
// h12 h012 h24 h024 A a m s Z z zh zn (tags 1 to 12). "zn" is the offset
// from UTC as hours and minutes ("+hh:mm"), offered beside "zh".
const QStringList& timeMarkersForTags();

}  // namespace DateTimeMarkers
