#include "windows/assistants/TimeZoneAssistant.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "assistants/TimeZoneMenu.h"
#include "windows/assistants/AssistantRegistry.h"

namespace assistants {

namespace {

const QString gmtTitle = QStringLiteral("GMT");

}  // namespace

TimeZoneAssistant::TimeZoneAssistant(QWidget* parent) : MarkerAssistant(parent) {
    setWindowTitle(tr("Time Zone"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(tr("Dates and times after this marker are in the time zone:"), this));
    auto* row = new QHBoxLayout;
    layout->addLayout(row);
    timeZonePopUp_ = new QPushButton(this);
    timeZonePopUp_->setObjectName(QStringLiteral("timeZonePopUp"));
    menu_ = new QMenu(timeZonePopUp_);
    timeZonePopUp_->setMenu(menu_);
    timeZonePopUp_->setMinimumWidth(220);
    row->addWidget(timeZonePopUp_);
    row->addStretch();
    addButtonBox();
}

QAction* TimeZoneAssistant::addZoneAction(QMenu* menu, const QString& title, QAction* before) {
    auto* action = new QAction(title, menu);
    connect(action, &QAction::triggered, this, [this, action] { setSelectedTimeZone(action->text()); });
    menu->insertAction(before, action);
    return action;
}

void TimeZoneAssistant::fillTimeZonePopUp() {
    menu_->clear();
    addZoneAction(menu_, gmtTitle);
    for (const TimeZoneMenu::Group& group : TimeZoneMenu::groupsForZoneNames(TimeZoneMenu::systemTimeZoneNames())) {
        QMenu* submenu = menu_->addMenu(group.name);
        for (const QString& city : group.cities) {
            addZoneAction(submenu, city);
        }
    }
}

void TimeZoneAssistant::setSelectedTimeZone(const QString& zone) {
    const QList<QAction*> items = menu_->actions();
    const bool gmtFirst = !items.isEmpty() && items.first()->text() == gmtTitle && items.first()->menu() == nullptr;
    if (const std::optional<QString> shown = TimeZoneMenu::zoneShownAboveGMT(zone)) {
        if (gmtFirst) {
            addZoneAction(menu_, *shown, items.first());
            menu_->insertSeparator(items.first());
        } else if (!items.isEmpty()) {
            items.first()->setText(*shown);
        }
    } else if (!gmtFirst && items.size() >= 2) {
        // The zone and its separator go; "GMT" is first again.
        menu_->removeAction(items.at(0));
        menu_->removeAction(items.at(1));
        items.at(0)->deleteLater();
        items.at(1)->deleteLater();
    }
    timeZonePopUp_->setText(selectedTimeZone());
}

QString TimeZoneAssistant::selectedTimeZone() const {
    const QList<QAction*> items = menu_->actions();
    return items.isEmpty() ? gmtTitle : items.first()->text();
}

void TimeZoneAssistant::setInitialMarkerString(const QString& marker) {
    MarkerAssistant::setInitialMarkerString(marker);  // stores it; there are no tagged buttons
    const QString zone = TimeZoneMenu::zoneOfMarker(marker);
    fillTimeZonePopUp();
    setSelectedTimeZone(zone);
}

std::optional<QString> TimeZoneAssistant::resultingMarker() const {
    return TimeZoneMenu::timeZoneMarker(selectedTimeZone());
}

void registerTimeZoneAssistant() {
    registerAssistantKind(QStringLiteral("TimeZone"), [](QWidget* window) { return new TimeZoneAssistant(window); });
}

}  // namespace assistants
