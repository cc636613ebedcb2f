#pragma once
// The set info sheet's say over a set that did not come from this program's
// editor: whether its scripts, includes and links may run. Hidden for sets
// made here. As everything on the sheet, it changes nothing until OK.
#include <QCheckBox>

#include "model/AbbreviationSet.h"

namespace editor::sheets {

class SetPermissionBox final : public QCheckBox {
    Q_OBJECT
  public:
    SetPermissionBox(AbbreviationSetPtr set, QWidget* parent = nullptr);

    // On OK: allows the set or takes the permission back when the box
    // changed since the sheet opened.
    void apply();

  private:
    AbbreviationSetPtr set_;
    bool allowedAtOpening_ = false;
};

}  // namespace editor::sheets
