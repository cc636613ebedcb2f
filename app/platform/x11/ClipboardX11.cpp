#include "platform/x11/ClipboardX11.h"

#include <QClipboard>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QMimeData>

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

}  // namespace

ClipboardX11::ClipboardX11(QClipboard* clipboard)
    : clipboard_(clipboard ? clipboard : QGuiApplication::clipboard()) {
    QObject::connect(clipboard_, &QClipboard::dataChanged, this, [this] { ++changeCount_; });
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

long ClipboardX11::publish(const ClipboardContents& contents, const QStringList& lazyTypes,
                           LazyProvider provider) {
    const QStringList lazy = provider ? lazyTypes : QStringList();
    auto* data = new PublishedMimeData(contents, lazy, std::move(provider));
    published_ = data;
    clipboard_->setMimeData(data, QClipboard::Clipboard);  // the clipboard owns it now
    return changeCount_;
}

long ClipboardX11::restore(const ClipboardContents& saved) {
    return publish(saved);
}

}  // namespace platform::x11
