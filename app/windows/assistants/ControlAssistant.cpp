#include "windows/assistants/ControlAssistant.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QGridLayout>
#include <QLabel>
#include <QRadioButton>
#include <QVBoxLayout>

#include "assistants/ControlMarkers.h"
#include "windows/assistants/AssistantRegistry.h"

namespace assistants {

namespace {

void setFieldEnabled(QLineEdit* field, bool enabled) {
    // A locked field is neither editable nor selectable.
    field->setReadOnly(!enabled);
    field->setEnabled(enabled);
}

}  // namespace

ControlAssistant::ControlAssistant(QWidget* parent) : MarkerAssistant(parent) {
    setWindowTitle(tr("Control"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(tr("Insert a control marker:"), this));
    auto* grid = new QGridLayout;
    layout->addLayout(grid);
    const QString titles[] = {
        tr("Cursor position"),          tr("Clipboard"),
        tr("Paste"),                    tr("Delay (seconds, 0 to 10):"),
        tr("Nested abbreviation:"),     tr("Suppress the expansion"),
        tr("Suppress the expansion, keep what was typed"),
    };
    const QStringList& markers = ControlMarkers::markersForTags();
    for (int tag = 1; tag < markers.size(); ++tag) {
        auto* button = new QRadioButton(titles[tag - 1], this);
        button->setObjectName(markers.at(tag));
        button->setAutoExclusive(false);
        setButtonTag(button, tag);
        grid->addWidget(button, tag - 1, 0);
    }
    delayField_ = new QLineEdit(this);
    delayField_->setObjectName(QStringLiteral("delayField"));
    grid->addWidget(delayField_, 3, 1);
    abbreviationField_ = new QLineEdit(this);
    abbreviationField_->setObjectName(QStringLiteral("abbreviationField"));
    grid->addWidget(abbreviationField_, 4, 1);
    setFieldEnabled(delayField_, false);
    setFieldEnabled(abbreviationField_, false);
    // After the base's own handler has turned the clicked button on.
    connect(tagGroup(), &QButtonGroup::idClicked, this, [this] { updateFieldsForChoice(); });
    addButtonBox();
}

QStringList ControlAssistant::markersForTags() const {
    return ControlMarkers::markersForTags();
}

void ControlAssistant::setInitialMarkerString(const QString& marker) {
    MarkerAssistant::setInitialMarkerString(marker);
    const ControlMarkers::Opening opening = ControlMarkers::openingForMarker(marker);
    delayField_->setText(opening.delayText);
    if (selectedTag() == 0 && !opening.choice.isEmpty()) {
        if (opening.choice == ControlMarkers::nestedChoice) {
            abbreviationField_->setText(opening.abbreviation);
        }
        selectButtonForMarker(opening.choice);
    }
    updateFieldsForChoice();
}

void ControlAssistant::selectChoice(const QString& choice) {
    selectButtonForMarker(choice);
    updateFieldsForChoice();
}

void ControlAssistant::updateFieldsForChoice() {
    const std::optional<QString> choice = selectedMarker();
    const bool delay = choice == ControlMarkers::delayChoice;
    const bool nested = choice == ControlMarkers::nestedChoice;
    setFieldEnabled(delayField_, delay);
    setFieldEnabled(abbreviationField_, nested);
    if (delay) {
        delayField_->setFocus(Qt::OtherFocusReason);
        delayField_->selectAll();
    } else if (nested) {
        abbreviationField_->setFocus(Qt::OtherFocusReason);
        abbreviationField_->selectAll();
    } else if (QWidget* focused = focusWidget()) {
        focused->clearFocus();
    }
}

std::optional<QString> ControlAssistant::resultingMarker() const {
    const std::optional<QString> base = MarkerAssistant::resultingMarker();
    const std::optional<QString> choice = selectedMarker();
    if (choice == ControlMarkers::delayChoice) {
        return ControlMarkers::delayMarker(delayField_->text());
    }
    if (choice == ControlMarkers::nestedChoice) {
        return ControlMarkers::nestedMarker(abbreviationField_->text());
    }
    return base;
}

void registerControlAssistant() {
    registerAssistantKind(QStringLiteral("Control"), [](QWidget* window) { return new ControlAssistant(window); });
}

}  // namespace assistants
