#pragma once
// Saved window frames kept in the settings store: the FrameStore that windows
// take, over LWDefaults (the shared store unless another is given).
#include "foundation/LWDefaults.h"
#include "foundation/ui/WindowClasses.h"

inline FrameStore defaultsFrameStore(LWDefaults* store = nullptr) {
    auto resolve = [store]() -> LWDefaults& { return store ? *store : LWDefaults::userDefaults(); };
    return FrameStore{
        [resolve](const QString& key) -> std::optional<QString> {
            return LWDefaults::stringValue(resolve().objectForKey(key));
        },
        [resolve](const QString& key, const QString& text) {
            resolve().setStringForKey(text, key);
        },
    };
}
