#pragma once
// The date and time assistants: one radio-style button per date or time
// code; OK writes the chosen code in single braces ("{DD}", "{h24}"), and
// with no button on OK changes nothing.
#include <QList>
#include <QString>
#include <QStringList>

#include "windows/assistants/MarkerAssistant.h"

namespace assistants {

// A sheet of tagged buttons, one per code of a table, in columns.
class DateTimeCodeAssistant : public MarkerAssistant {
    Q_OBJECT
  public:
    QStringList markersForTags() const override { return markers_; }

  protected:
    // `titles` describes the codes of `markers` from tag 1 on.
    DateTimeCodeAssistant(QWidget* parent, const QString& heading, QStringList markers,
                          const QStringList& titles, int rowsPerColumn);

  private:
    QStringList markers_;
};

class DateAssistant : public DateTimeCodeAssistant {
    Q_OBJECT
  public:
    explicit DateAssistant(QWidget* parent = nullptr);
};

// Registers the kinds "Date" and "Time".
void registerDateAndTimeAssistants();

}  // namespace assistants
