#include "windows/forms/FormPanel.h"

#include <QDialogButtonBox>
#include <QEvent>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

FormPanel::FormPanel(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowStaysOnTopHint) {
    setWindowTitle(tr("Quillmate"));
    setObjectName(QStringLiteral("FormEditor"));
    auto* layout = new QVBoxLayout(this);
    scrollArea_ = new QScrollArea(this);
    scrollArea_->setWidgetResizable(false);
    scrollArea_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scrollArea_->setFocusPolicy(Qt::NoFocus);
    formBox_ = new QWidget;
    formBox_->setObjectName(QStringLiteral("formBox"));
    formBox_->setBackgroundRole(QPalette::Base);
    formBox_->setAutoFillBackground(true);
    scrollArea_->setWidget(formBox_);
    layout->addWidget(scrollArea_, 1);
    warningText_ = new QLabel(
        tr("The form lost the keyboard. After confirming, Quillmate types into the window you "
           "were typing in before, if it can give the keyboard back to it."),
        this);
    warningText_->setWordWrap(true);
    warningText_->hide();
    layout->addWidget(warningText_);
    auto* buttons = new QDialogButtonBox(this);
    cancelButton_ = buttons->addButton(QDialogButtonBox::Cancel);
    confirmButton_ = buttons->addButton(QDialogButtonBox::Ok);
    // Return is the form's own business (a line in a multi-line field).
    cancelButton_->setAutoDefault(false);
    confirmButton_->setAutoDefault(false);
    cancelButton_->setFocusPolicy(Qt::NoFocus);
    confirmButton_->setFocusPolicy(Qt::NoFocus);
    layout->addWidget(buttons);
    connect(cancelButton_, &QPushButton::clicked, this, &QDialog::reject);
    connect(confirmButton_, &QPushButton::clicked, this, &QDialog::accept);
}

int FormPanel::chromeHeight() const {
    const QMargins margins = layout()->contentsMargins();
    int height = margins.top() + margins.bottom() + 2 * scrollArea_->frameWidth();
    for (int i = 1; i < layout()->count(); ++i) {
        QWidget* widget = layout()->itemAt(i)->widget();
        if (widget && !widget->isHidden()) {
            height += widget->sizeHint().height() + layout()->spacing();
        }
    }
    return height;
}

void FormPanel::done(int result) {
    Q_EMIT aboutToFinish(result == QDialog::Accepted);
    QDialog::done(result);
}

bool FormPanel::event(QEvent* event) {
    if (event->type() == QEvent::WindowActivate) {
        Q_EMIT keyStatusChanged(true);
    } else if (event->type() == QEvent::WindowDeactivate) {
        Q_EMIT keyStatusChanged(false);
    }
    return QDialog::event(event);
}
