#include "model/RuleImages.h"

#include <QHash>
#include <QMutex>

// At namespace scope: the macro declares the resource's function where it stands.
static void registerRuleResources() {
    // The resources live in the static application library: register them
    // explicitly, since nothing else refers to them.
    Q_INIT_RESOURCE(rules);
}

namespace RuleImages {

QImage imageNamed(const QString& name) {
    static QMutex mutex;
    static QHash<QString, QImage> images;
    static const bool registered = (registerRuleResources(), true);
    (void)registered;
    QMutexLocker lock(&mutex);
    const auto found = images.constFind(name);
    if (found != images.constEnd()) {
        return *found;
    }
    const QImage image(QStringLiteral(":/rules/%1.png").arg(name));
    images.insert(name, image);
    return image;
}

}  // namespace RuleImages
