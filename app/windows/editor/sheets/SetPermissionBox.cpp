#include "windows/editor/sheets/SetPermissionBox.h"

#include "model/SetPermission.h"

namespace editor::sheets {

SetPermissionBox::SetPermissionBox(AbbreviationSetPtr set, QWidget* parent)
    : QCheckBox(tr("Allow scripts, includes and links"), parent), set_(std::move(set)) {
    setObjectName(QStringLiteral("setPermissionBox"));
    const std::optional<SetPermission::State> state = set_ ? SetPermission::stateOf(*set_) : std::nullopt;
    allowedAtOpening_ = state && state->allowed;
    setChecked(allowedAtOpening_);
    if (state) {
        setToolTip(tr("This set came from %1. Its scripts can run programs on this computer.")
                       .arg(SetPermission::originPhrase(state->origin)));
    }
    if (!state) {
        hide();
    }
}

void SetPermissionBox::apply() {
    if (!set_ || isHidden() || isChecked() == allowedAtOpening_) {
        return;
    }
    if (isChecked()) {
        SetPermission::allow(*set_);
    } else {
        SetPermission::withdraw(*set_);
    }
    allowedAtOpening_ = isChecked();
}

}  // namespace editor::sheets
