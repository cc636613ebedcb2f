#pragma once
// Tells the user why a script, include or address of an expansion did not
// run: its set did not come from this program's editor and the user has not
// allowed it. Each refusal of the expansion road reports here; the user
// hears of a set once per run of the program, however often it expands, so
// that a set of many scripted rules does not flood the desktop (once more
// after the user allowed it and it was refused again). The notice
// names the set and where to allow it, never what was held back. An
// expansion the damaged database cannot give back is told the same way.
#include <QString>

#include <functional>

namespace HeldBackNotices {

// Shows a notice to the user (the tray's message balloon); a click on it
// leads to the set (its unique ID, empty when it has none).
using Presenter = std::function<void(const QString& title, const QString& text, const QString& setUUID)>;

// Nothing installed: notices are logged.
void install(Presenter presenter);
bool isInstalled();

// Something of the set was held back in an expansion.
void noteHeldBack(const QString& setName, const QString& setUUID);
// The notice's title and text for a set.
QString noticeTitle();
QString noticeText(const QString& setName, const QString& setUUID);

// A rule whose stored expansion cannot be read was typed (or asked for):
// nothing was expanded. Told every time, since the user typed it again.
void noteUnreadableExpansion(const QString& abbreviation, const QString& setUUID);

// Every set may be told about again (a new run, for tests).
void forgetToldSets();

}  // namespace HeldBackNotices
