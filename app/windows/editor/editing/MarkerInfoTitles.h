#pragma once
// The names the expansion editor shows for the marker under the selection:
// the marker's kind reduced to its key ("TIME ZONE", "DAYWEEK") reads as a
// word a user knows ("Time Zone", "Day of Week"). A translation of the key,
// where one is installed, comes first.
#include <QString>

namespace editor::editing {

QString markerInfoTitle(const QString& key);

}  // namespace editor::editing
