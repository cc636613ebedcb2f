#include "windows/editor/SetTrustBanner.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QThread>

#include "model/SetPermission.h"
#include "windows/editor/SetEditorTables.h"

namespace editor {

SetTrustBanner::SetTrustBanner(SetEditorTables& tables, QWidget* parent) : QFrame(parent), tables_(tables) {
    setObjectName(QStringLiteral("setTrustBanner"));
    setFrameShape(QFrame::StyledPanel);
    // The colours of a warning that asks for a decision, not of an error.
    setStyleSheet(QStringLiteral("#setTrustBanner { background: rgb(255, 244, 206); }"
                                 " #setTrustBanner QLabel { color: rgb(92, 64, 0); }"));
    auto* row = new QHBoxLayout(this);
    message_ = new QLabel(this);
    message_->setWordWrap(true);
    allow_ = new QPushButton(tr("Allow"), this);
    allow_->setToolTip(tr("Let this set run its scripts, open its includes and fetch its links"));
    row->addWidget(message_, 1);
    row->addWidget(allow_);
    connect(allow_, &QPushButton::clicked, this, &SetTrustBanner::allowSelectedSet);
    connect(&tables_, &SetEditorTables::selectionChanged, this, &SetTrustBanner::refresh);
    // Permissions change on other threads too (the script socket answers
    // there); the line is redrawn on its own.
    const QPointer<SetTrustBanner> self(this);
    observer_ = SetTrust::addChangeObserver([self](const QString&) {
        if (!self) {
            return;
        }
        if (QThread::currentThread() == self->thread()) {
            self->refresh();
        } else {
            QMetaObject::invokeMethod(self.data(), [self] {
                if (self) {
                    self->refresh();
                }
            }, Qt::QueuedConnection);
        }
    });
    refresh();
}

SetTrustBanner::~SetTrustBanner() {
    SetTrust::removeChangeObserver(observer_);
}

void SetTrustBanner::refresh() {
    const AbbreviationSet* set = tables_.selectedSet();
    // A permission noted while the set list reloads comes before the tables
    // follow it: a selected set the list no longer holds is not looked at.
    if (set != nullptr && !tables_.setModel().sourceHolds(set)) {
        set = nullptr;
    }
    const std::optional<SetPermission::State> state = set ? SetPermission::stateOf(*set) : std::nullopt;
    const bool heldBack = state && !state->allowed;
    if (heldBack) {
        message_->setText(SetPermission::heldBackText(state->origin));
    }
    setVisible(heldBack);
}

void SetTrustBanner::allowSelectedSet() {
    if (const AbbreviationSet* set = tables_.selectedSet()) {
        SetPermission::allow(*set);
    }
    refresh();
}

}  // namespace editor
