#include "windows/assistants/DateAssistant.h"

#include <QGridLayout>
#include <QLabel>
#include <QRadioButton>
#include <QVBoxLayout>

#include "assistants/DateTimeMarkers.h"
#include "windows/assistants/AssistantRegistry.h"
#include "windows/assistants/TimeAssistant.h"

namespace assistants {

DateTimeCodeAssistant::DateTimeCodeAssistant(QWidget* parent, const QString& heading, QStringList markers,
                                             const QStringList& titles, int rowsPerColumn)
    : MarkerAssistant(parent), markers_(std::move(markers)) {
    auto* layout = new QVBoxLayout(this);
    auto* label = new QLabel(heading, this);
    layout->addWidget(label);
    auto* grid = new QGridLayout;
    layout->addLayout(grid);
    for (qsizetype tag = 1; tag < markers_.size(); ++tag) {
        // The buttons are the dialog's own children, where the base finds them.
        auto* button = new QRadioButton(QStringLiteral("%1   {%2}").arg(titles.value(tag - 1), markers_.at(tag)), this);
        button->setObjectName(QStringLiteral("tag%1").arg(tag));
        button->setAutoExclusive(false);
        setButtonTag(button, static_cast<int>(tag));
        const int index = static_cast<int>(tag - 1);
        grid->addWidget(button, index % rowsPerColumn, index / rowsPerColumn);
    }
    addButtonBox();
}

DateAssistant::DateAssistant(QWidget* parent)
    : DateTimeCodeAssistant(parent, tr("Insert a date element:"), DateTimeMarkers::dateMarkersForTags(),
                            {
                                tr("Year (2024)"),
                                tr("Year (24)"),
                                tr("Month (1-12)"),
                                tr("Month (01-12)"),
                                tr("Month name, short (Mar)"),
                                tr("Month name (March)"),
                                tr("Day of month (1-31)"),
                                tr("Day of month (01-31)"),
                                tr("Weekday, short (Fr)"),
                                tr("Weekday (Friday)"),
                                tr("Day of year (1-366)"),
                                tr("Day of year (001-366)"),
                                tr("Weekday 1-7 (Mon-Sun)"),
                                tr("Weekday 0-6 (Mon-Sun)"),
                                tr("Weekday 1-7 (Sun-Sat)"),
                                tr("Weekday 0-6 (Sun-Sat)"),
                                tr("Week of year (ISO)"),
                                tr("Week of year (US)"),
                            },
                            9) {
    setWindowTitle(tr("Date"));
}

void registerDateAndTimeAssistants() {
    registerAssistantKind(QStringLiteral("Date"), [](QWidget* window) { return new DateAssistant(window); });
    registerAssistantKind(QStringLiteral("Time"), [](QWidget* window) { return new TimeAssistant(window); });
}

}  // namespace assistants
