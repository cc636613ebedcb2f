#include "windows/assistants/TimeAssistant.h"

#include "assistants/DateTimeMarkers.h"

namespace assistants {

TimeAssistant::TimeAssistant(QWidget* parent)
    : DateTimeCodeAssistant(parent, tr("Insert a time element:"), DateTimeMarkers::timeMarkersForTags(),
                            {
                                tr("Hour (1-12)"),
                                tr("Hour (01-12)"),
                                tr("Hour (0-23)"),
                                tr("Hour (00-23)"),
                                tr("AM/PM"),
                                tr("am/pm"),
                                tr("Minute (00-59)"),
                                tr("Second (00-59)"),
                                tr("Time zone name"),
                                tr("Offset from UTC (+2h)"),
                                tr("Offset from UTC (hours decimal: +5.5)"),
                                tr("Offset from UTC (+hh:mm)"),
                            },
                            6) {
    setWindowTitle(tr("Time"));
}

}  // namespace assistants
