#include "model/RuleImages.h"

#include <QHash>
#include <QMutex>

namespace {

void registerResources() {
    // The resources live in the static application library: register them
    // explicitly, since nothing else refers to them.
    Q_INIT_RESOURCE(rules);
}

}  // namespace

namespace RuleImages {

QImage imageNamed(const QString& name) {
    static QMutex mutex;
    static QHash<QString, QImage> images;
    static const bool registered = (registerResources(), true);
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
