#pragma once
// Which assistant edits a marker: the kind read after "}:" in the marker's
// info key ("Date", "InputField", ...) maps to a factory that makes the
// assistant's dialog. Each assistant has one registration function, called
// from the list in AssistantKinds.cpp; tests may register kinds of their own.
#include <QString>

#include <functional>

class QWidget;

namespace assistants {

class MarkerAssistant;

// Makes the assistant as a child of the window its sheet belongs to; null
// when it cannot be made.
using AssistantFactory = std::function<MarkerAssistant*(QWidget* window)>;

// Replaces any factory registered for the kind (an empty one removes it).
void registerAssistantKind(const QString& kind, AssistantFactory factory);
// The factory of the kind; empty when none is registered. The first call
// registers the application's own kinds.
AssistantFactory assistantFactoryForKind(const QString& kind);
bool isAssistantKindRegistered(const QString& kind);

// The application's own kinds, one registration function each.
void registerAssistantKinds();

}  // namespace assistants
