#pragma once
// Connects the update checker to its windows: the alert on the list window,
// the download window and the what's-new window.
#include <QWidget>

#include <functional>
#include <memory>

namespace updates {

class QMVersionChecker;
class PackageHandOff;

// The list window is asked for at each alert (nothing: no list window yet).
void installUpdateWindows(QMVersionChecker& checker, std::function<QWidget*()> listWindow,
                          std::shared_ptr<PackageHandOff> handOff = {});

}  // namespace updates
