#include "windows/assistants/AssistantRegistry.h"

#include <QHash>

namespace assistants {

namespace {

QHash<QString, AssistantFactory>& factories() {
    static QHash<QString, AssistantFactory> table;
    return table;
}

void registerOwnKindsOnce() {
    static bool registered = false;
    if (!registered) {
        registered = true;
        registerAssistantKinds();
    }
}

}  // namespace

void registerAssistantKind(const QString& kind, AssistantFactory factory) {
    registerOwnKindsOnce();
    if (factory) {
        factories().insert(kind, std::move(factory));
    } else {
        factories().remove(kind);
    }
}

AssistantFactory assistantFactoryForKind(const QString& kind) {
    registerOwnKindsOnce();
    return factories().value(kind);
}

bool isAssistantKindRegistered(const QString& kind) {
    return static_cast<bool>(assistantFactoryForKind(kind));
}

}  // namespace assistants
