#pragma once
// Whether the X display the application would run on can be reached, asked
// before the toolkit starts: the toolkit ends the process with an abort when
// it finds no display, and a person starting the program from a terminal
// without a session should read one plain line instead.
#include <QByteArray>
#include <QString>

#include <optional>

namespace platform::x11 {

// Nothing when the display (DISPLAY when the name is empty) accepts a
// connection; otherwise why it cannot be used.
std::optional<QString> displayProblem(const QByteArray& displayName = {});

}  // namespace platform::x11
