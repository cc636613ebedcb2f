#pragma once
// The details pane's button that hands the expansion text to an on-device
// language model for rewriting. The button is always there, so that a person
// looking for the feature finds it and reads why it cannot be used: with no
// model available (never on this system) it stays disabled and its tool tip
// says so. The availability is asked each time the pane is filled.
#include <QString>
#include <QToolButton>

namespace editor {

QToolButton* makeLanguageModelButton(QWidget* parent);
// Enabled only for a rule that may be edited while a model is available;
// hidden for a picture rule, which has no text to rewrite.
void updateLanguageModelButton(QToolButton& button, bool editable, bool pictureRule);
QString languageModelUnavailableHint();

}  // namespace editor
