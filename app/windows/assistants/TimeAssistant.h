#pragma once
#include "windows/assistants/DateAssistant.h"

namespace assistants {

// Hours, AM/PM, minutes, seconds and the four forms of the time zone.
class TimeAssistant : public DateTimeCodeAssistant {
    Q_OBJECT
  public:
    explicit TimeAssistant(QWidget* parent = nullptr);
};

}  // namespace assistants
