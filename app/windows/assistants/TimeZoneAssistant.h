#pragma once
// The time-zone assistant: edits "{{timeZone=<zone>}}" with a pop-up of the
// system's zones, one submenu per region. The pop-up's first item always
// shows the chosen zone, with "GMT" below it; a zone that is not in the menu
// is shown and written back unchanged.
#include <QMenu>
#include <QPointer>
#include <QPushButton>

#include "windows/assistants/MarkerAssistant.h"

namespace assistants {

class TimeZoneAssistant : public MarkerAssistant {
    Q_OBJECT
  public:
    explicit TimeZoneAssistant(QWidget* parent = nullptr);

    void setInitialMarkerString(const QString& marker) override;
    std::optional<QString> resultingMarker() const override;

    // Builds the menu: "GMT", then one submenu per region.
    void fillTimeZonePopUp();
    // Shows the zone as the first item (above "GMT" and a separator); an
    // empty zone or GMT removes that item again.
    void setSelectedTimeZone(const QString& zone);
    // The title of the first item: the zone that OK writes.
    QString selectedTimeZone() const;

    QPushButton* timeZonePopUp() const { return timeZonePopUp_; }
    QMenu* timeZoneMenu() const { return menu_; }

  private:
    QAction* addZoneAction(QMenu* menu, const QString& title, QAction* before = nullptr);

    QPointer<QPushButton> timeZonePopUp_;
    QPointer<QMenu> menu_;
};

void registerTimeZoneAssistant();

}  // namespace assistants
