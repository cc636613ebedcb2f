#pragma once
// What the person is told at start about the settings file: that it was
// damaged, set aside or could not be read (the store found that when it read
// the file), and which settings held a value of the wrong kind (a list where
// a number belongs) and were reset to their standard values here. Told once,
// in a window that waits for nobody, naming the file, what was kept and
// where the old file lies.
#include <QString>
#include <QStringList>

class LWDefaults;

namespace keystroke::shell::SettingsFileNotice {

// The named settings whose stored value is not of their kind, each reset to
// its standard value; a copy of the file as it was is kept first (`copy`
// takes its path). Each entry names the setting and what it held.
QStringList resetMisfits(LWDefaults& defaults, QString* copy);

// The text for the person; empty when there is nothing to tell.
QString text(const QString& loadProblem, const QString& settingsPath, const QStringList& reset,
             const QString& copy);

// At start: resets the misfits and shows the window when there is anything
// to tell. Runs once per process.
void tellAtStart(LWDefaults& defaults);

}  // namespace keystroke::shell::SettingsFileNotice
