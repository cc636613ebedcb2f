// The settings store's answer for a deferred value. Kept apart because the
// store's header and the process model's both name the process-change
// notification.
#include "foundation/LWAppSettings.h"
#include "foundation/LWDefaults.h"

std::optional<QVariant> LWAppSettings::userDefaultsValue(const QString& name) {
    const QVariant v = LWDefaults::userDefaults().objectForKey(name);
    if (!v.isValid() || LWDefaults::isAbsentMarker(v)) {
        return std::nullopt;
    }
    return v;
}
