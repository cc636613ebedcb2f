#pragma once
// What the person is told about the settings file: at start, that it was
// damaged, set aside or could not be read (the store found that when it read
// the file), which settings held a value that does not fit them (a list
// where a number belongs, 99 where 0 to 3 belong, a shortcut no key makes)
// and went back to their standard values, and which shortcuts clashed and
// were moved; later, once, that the settings cannot be written. Told in a
// window that waits for nobody, naming the file, what was kept and where
// the file as it was lies.
#include <QString>
#include <QStringList>

class LWDefaults;

namespace keystroke::shell::SettingsFileNotice {

// The named settings whose stored value the one reader of settings refuses
// (ShellPreferences::readSetting), each reset to its standard value, and
// the shortcuts that clashed with an earlier one, each moved; a copy of the
// file as it was read is kept first (`copy` takes its path). Each entry
// names the setting, what it held and what fits. Values that are taken but
// stored in another form (" 262144 , 1 ", a whole number written as
// 30.0) are written back in the store's one form without a word.
QStringList resetMisfits(LWDefaults& defaults, QString* copy);

// The text for the person; empty when there is nothing to tell.
QString text(const QString& loadProblem, const QString& settingsPath, const QStringList& reset,
             const QString& copy);

// The text telling that the settings cannot be written.
QString saveFailureText(const QString& settingsPath, const QString& reason);

// At start, before anything reads the settings: resets the misfits and
// keeps what is to be told. Runs once per process.
void checkAtStart(LWDefaults& defaults);
// Once the start is done: shows the window when there is anything to tell
// (checking first when checkAtStart did not run), and from then on tells a
// settings file that cannot be written, once. Runs once per process.
void tellAtStart(LWDefaults& defaults);

}  // namespace keystroke::shell::SettingsFileNotice
