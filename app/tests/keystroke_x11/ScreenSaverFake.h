#pragma once
// A screen saver on a private session bus, for the tests of the screen lock:
// GetActive answers the flag, ActiveChanged announces a change.
#include <QObject>

class ScreenSaverFake : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.ScreenSaver")
  public:
    bool active = false;
  public Q_SLOTS:
    bool GetActive();
  Q_SIGNALS:
    void ActiveChanged(bool active);
};
