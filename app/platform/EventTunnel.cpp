#include "platform/EventTunnel.h"

namespace platform {

QString describeTunnelEvent(const TunnelEvent& event) {
    switch (event.kind) {
        case TunnelEvent::Kind::KeyDown:
            return QStringLiteral("key %1 down on device %2").arg(event.detail).arg(event.device);
        case TunnelEvent::Kind::KeyUp:
            return QStringLiteral("key %1 up on device %2").arg(event.detail).arg(event.device);
        case TunnelEvent::Kind::ButtonDown:
            return QStringLiteral("button %1 down on device %2").arg(event.detail).arg(event.device);
        case TunnelEvent::Kind::ButtonUp:
            return QStringLiteral("button %1 up on device %2").arg(event.detail).arg(event.device);
        case TunnelEvent::Kind::DevicesChanged:
            return QStringLiteral("devices changed");
    }
    return {};
}

}  // namespace platform
