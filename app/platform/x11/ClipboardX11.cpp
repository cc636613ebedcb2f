#include "platform/x11/ClipboardX11.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QMimeData>
#include <QPointer>

#include <thread>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include "platform/TypingTrace.h"
#include "platform/x11/ClipboardReaderX11.h"
#include "platform/x11/SelectionAnswerWatchX11.h"

namespace platform::x11 {

namespace {

// Mime data whose lazy types are produced on request.
class PublishedMimeData final : public QMimeData {
  public:
    PublishedMimeData(const ClipboardContents& contents, const QStringList& lazyTypes,
                      Clipboard::LazyProvider provider)
        : lazyTypes_(lazyTypes), provider_(std::move(provider)) {
        for (const auto& [type, data] : contents)
            setData(type, data);
    }

    QStringList formats() const override {
        QStringList all = QMimeData::formats();
        for (const QString& type : lazyTypes_) {
            if (!all.contains(type))
                all.push_back(type);
        }
        return all;
    }
    bool hasFormat(const QString& type) const override {
        return lazyTypes_.contains(type) || QMimeData::hasFormat(type);
    }

  protected:
    QVariant retrieveData(const QString& type, QMetaType metaType) const override {
        if (provider_ && lazyTypes_.contains(type))
            return provider_(type);
        return QMimeData::retrieveData(type, metaType);
    }

  private:
    QStringList lazyTypes_;
    Clipboard::LazyProvider provider_;
};

// Names of X's own text targets: Qt serves them from "text/plain", so a
// saved copy gives them back through that type.
bool isXTextTarget(const QString& type) {
    return type == QLatin1String("UTF8_STRING") || type == QLatin1String("STRING") ||
           type == QLatin1String("TEXT") || type == QLatin1String("COMPOUND_TEXT");
}

const QString& plainType() {
    static const QString type = QStringLiteral("text/plain");
    return type;
}

// The type that stands in for "text/plain" when a copy has no such type.
QString plainTextSource(const QStringList& types) {
    for (const char* candidate : {"text/plain;charset=utf-8", "UTF8_STRING", "STRING", "TEXT"}) {
        if (types.contains(QLatin1String(candidate)))
            return QLatin1String(candidate);
    }
    return {};
}

}  // namespace

ClipboardX11::~ClipboardX11() = default;

void ClipboardX11::saveInBackground(ClipboardSaveLimits limits,
                                    std::function<void(ClipboardSaveResult)> done) {
    readInBackground("CLIPBOARD", limits, std::move(done));
}

bool ClipboardX11::hasPrimary() const {
    return clipboard_->supportsSelection();
}

void ClipboardX11::savePrimaryInBackground(ClipboardSaveLimits limits,
                                           std::function<void(ClipboardSaveResult)> done) {
    if (!clipboard_->supportsSelection()) {
        Clipboard::savePrimaryInBackground(limits, std::move(done));
        return;
    }
    readInBackground("PRIMARY", limits, std::move(done));
}

void ClipboardX11::restorePrimary(const ClipboardContents& saved) {
    if (!clipboard_->supportsSelection())
        return;
    if (saved.empty()) {
        clipboard_->clear(QClipboard::Selection);
        return;
    }
    // Not the expansion's published selection: releasing that leaves this.
    clipboard_->setMimeData(makeMimeData(saved, {}, {}), QClipboard::Selection);
}

bool ClipboardX11::primaryHasOwnerNow() const {
    if (!clipboard_->supportsSelection() || QGuiApplication::platformName() != QLatin1String("xcb"))
        return false;
    auto* native = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    Display* display = native ? native->display() : nullptr;
    return display && XGetSelectionOwner(display, XA_PRIMARY) != None;
}

void ClipboardX11::readInBackground(const char* selection, ClipboardSaveLimits limits,
                                    std::function<void(ClipboardSaveResult)> done) {
    // The connection is opened here, not on the worker (see
    // openSelectionConnection).
    SelectionConnection connection = openSelectionConnection(qgetenv("DISPLAY"));
    QPointer<ClipboardX11> self(this);
    std::thread([connection = std::move(connection), selection, limits, self,
                 done = std::move(done)]() mutable {
        ClipboardSaveResult result = readSelection(std::move(connection), selection, limits);
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, done = std::move(done), result = std::move(result)]() mutable {
                if (self)
                    done(std::move(result));
            },
            Qt::QueuedConnection);
    }).detach();
}

ClipboardX11::ClipboardX11(QClipboard* clipboard)
    : clipboard_(clipboard ? clipboard : QGuiApplication::clipboard()),
      answers_(std::make_unique<SelectionAnswerWatch>()) {
    QObject::connect(clipboard_, &QClipboard::dataChanged, this, [this] { ++changeCount_; });
    QObject::connect(clipboard_, &QClipboard::selectionChanged, this, [this] {
        ++primaryChangeCount_;
        typingTrace("primary owner changed (#%ld)", primaryChangeCount_);
    });
}

bool ClipboardX11::answersInFlight() {
    return answers_->answersInFlight();
}

bool ClipboardX11::isOwner() const {
    return published_ && clipboard_->mimeData(QClipboard::Clipboard) == published_.data();
}

std::optional<ClipboardContents> ClipboardX11::save(std::chrono::milliseconds deadline) {
    QElapsedTimer timer;
    timer.start();
    const QMimeData* data = clipboard_->mimeData(QClipboard::Clipboard);
    ClipboardContents saved;
    if (!data)
        return saved;
    for (const QString& type : data->formats()) {
        saved[type] = data->data(type);
        if (timer.elapsed() > deadline.count())
            return std::nullopt;
    }
    return saved;
}

QMimeData* ClipboardX11::makeMimeData(const ClipboardContents& given, const QStringList& lazyTypes,
                                      LazyProvider provider) const {
    ClipboardContents contents;
    QStringList immediateTypes;
    for (const auto& [type, bytes] : given) {
        immediateTypes.push_back(type);
        if (!isXTextTarget(type))
            contents.emplace(type, bytes);
    }
    QStringList lazy;
    if (provider) {
        // Each answer is followed until its reader has taken it.
        provider = [inner = std::move(provider),
                    self = QPointer<const ClipboardX11>(this)](const QString& type) {
            QByteArray data = inner(type);
            if (self)
                self->answers_->noteAnswer(data.size());
            return data;
        };
        for (const QString& type : lazyTypes) {
            if (!isXTextTarget(type))
                lazy.push_back(type);
        }
        // A copy read from another program may carry its text only under
        // X's own names; it goes back out as "text/plain".
        const QString source = plainTextSource(lazyTypes);
        if (!lazyTypes.contains(plainType()) && !source.isEmpty()) {
            lazy.push_back(plainType());
            provider = [inner = std::move(provider), source](const QString& type) {
                return inner(type == plainType() ? source : type);
            };
        }
    } else if (!contents.contains(plainType())) {
        const QString source = plainTextSource(immediateTypes);
        if (!source.isEmpty())
            contents[plainType()] = given.at(source);
    }
    return new PublishedMimeData(contents, lazy, std::move(provider));
}

long ClipboardX11::publish(const ClipboardContents& given, const QStringList& lazyTypes,
                           LazyProvider provider) {
    QMimeData* data = makeMimeData(given, lazyTypes, std::move(provider));
    published_ = data;
    clipboard_->setMimeData(data, QClipboard::Clipboard);  // the clipboard owns it now
    return changeCount_;
}

void ClipboardX11::publishPrimary(const ClipboardContents& given, const QStringList& lazyTypes,
                                  LazyProvider provider) {
    if (!clipboard_->supportsSelection())
        return;
    QMimeData* data = makeMimeData(given, lazyTypes, std::move(provider));
    publishedPrimary_ = data;
    publishedPrimaryTakenAt_.reset();
    const unsigned number = ++publishedPrimaryNumber_;
    clipboard_->setMimeData(data, QClipboard::Selection);
    // The toolkit answers the question itself, on this thread: asked from
    // another one.
    SelectionConnection connection = openSelectionConnection(qgetenv("DISPLAY"));
    QPointer<ClipboardX11> self(this);
    std::thread([connection = std::move(connection), self, number]() mutable {
        const std::optional<unsigned long> takenAt = readSelectionTimestamp(
            std::move(connection), "PRIMARY", std::chrono::milliseconds(1000));
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, number, takenAt] {
                if (self && number == self->publishedPrimaryNumber_)
                    self->publishedPrimaryTakenAt_ = takenAt;
            },
            Qt::QueuedConnection);
    }).detach();
}

void ClipboardX11::releasePrimary() {
    if (!publishedPrimary_ ||
        clipboard_->mimeData(QClipboard::Selection) != publishedPrimary_.data())
        return;
    auto* native = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    Display* display = native ? native->display() : nullptr;
    if (!publishedPrimaryTakenAt_ || !display) {
        clipboard_->clear(QClipboard::Selection);
        return;
    }
    // Let go with the time it was taken, not the latest time the toolkit
    // knows: a program that took it a moment ago with an earlier time of its
    // own (its last event's) keeps it, and the server ignores this instead.
    XSetSelectionOwner(display, XA_PRIMARY, None, Time(*publishedPrimaryTakenAt_));
    XFlush(display);
    publishedPrimaryTakenAt_.reset();
    typingTrace("primary let go of with the time it was taken");
}

long ClipboardX11::restore(const ClipboardContents& saved) {
    return publish(saved);
}

std::optional<QString> ClipboardX11::primarySelectionText() {
    if (!clipboard_->supportsSelection())
        return std::nullopt;
    const QMimeData* data = clipboard_->mimeData(QClipboard::Selection);
    if (data == nullptr || !data->hasText())
        return std::nullopt;
    const QString text = data->text();
    if (text.isEmpty())
        return std::nullopt;
    return text;
}

}  // namespace platform::x11
