#pragma once
// The clipboard as the expansion output uses it: a change count that moves on
// every change by anyone, whether we own it, saving the user's contents (with
// a deadline, because a slow owner can keep a request waiting), publishing our
// own contents (data of large types produced only when someone asks) and
// restoring what was saved.
#include <QByteArray>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <map>
#include <optional>

namespace platform {

// The data of one clipboard state, by MIME type.
using ClipboardContents = std::map<QString, QByteArray>;

// How long a save may wait for the clipboard's owner: for each type, and in
// all. A type that does not arrive in time makes the whole save fail, since
// a copy with a type missing would give the user back less than was there.
struct ClipboardSaveLimits {
    std::chrono::milliseconds perTarget{200};
    std::chrono::milliseconds total{500};
};

// What a save found: the contents, or nothing when the owner did not answer
// in time (or the save failed otherwise, with the reason for the log).
struct ClipboardSaveResult {
    std::optional<ClipboardContents> contents;
    QString failure;
};

class Clipboard {
  public:
    // Produces the data of one type when a reader asks for it.
    using LazyProvider = std::function<QByteArray(const QString& mimeType)>;

    virtual ~Clipboard() = default;
    virtual long changeCount() const = 0;
    virtual bool isOwner() const = 0;
    // The current contents, or nothing when the owner did not answer every
    // type before the deadline.
    virtual std::optional<ClipboardContents> save(std::chrono::milliseconds deadline) = 0;
    // Publishes the contents; types listed in lazyTypes are produced by the
    // provider on request. Answers the new change count.
    virtual long publish(const ClipboardContents& contents, const QStringList& lazyTypes = {},
                         LazyProvider provider = {}) = 0;
    virtual long restore(const ClipboardContents& saved) = 0;
    // Publishes the same as the primary selection, for programs that paste
    // that one (without a primary selection, nothing happens); releasing it
    // clears the primary selection while it still holds what was published,
    // so that an expansion does not stay behind as highlighted text.
    virtual void publishPrimary(const ClipboardContents&, const QStringList& /*lazyTypes*/ = {},
                                LazyProvider = {}) {}
    virtual void releasePrimary() {}
    // Whether data of ours handed to a reader may still be on its way: the
    // answer is written and announced on the toolkit's connection, and the
    // reader has not yet taken it (on X11: deleted the property it was
    // written to, which it does once it has read it). A key sent meanwhile on
    // another connection can reach the reader first. Data read within this
    // program is taken at once.
    virtual bool answersInFlight() { return false; }
    // The text highlighted in any window (the PRIMARY selection) when that
    // selection has an owner offering text; nothing otherwise.
    virtual std::optional<QString> primarySelectionText() { return std::nullopt; }
    // The user's primary selection around an expansion that changes it: a
    // count that moves on every change of its owner, a read of all its types
    // on another thread (empty contents when it has no owner; `done` on the
    // caller's thread), and putting such contents back (empty ones leave it
    // without an owner). Without a primary selection nothing is read.
    virtual bool hasPrimary() const { return false; }
    virtual long primaryChangeCount() const { return 0; }
    virtual void savePrimaryInBackground(ClipboardSaveLimits /*limits*/,
                                         std::function<void(ClipboardSaveResult)> done) {
        done(ClipboardSaveResult{});
    }
    virtual void restorePrimary(const ClipboardContents& /*saved*/) {}
    // Whether anyone owns the primary selection at this moment, asked of the
    // display itself: the change count hears of another program's take only
    // a while after it happened.
    virtual bool primaryHasOwnerNow() const { return false; }
    // Saves without blocking the caller's event loop: the owner is asked on
    // another thread, and `done` is called on the caller's thread. Without a
    // backend of its own, the save happens at once.
    virtual void saveInBackground(ClipboardSaveLimits limits,
                                  std::function<void(ClipboardSaveResult)> done) {
        ClipboardSaveResult result;
        result.contents = save(limits.total);
        if (!result.contents)
            result.failure = QStringLiteral("the clipboard's owner did not answer in time");
        done(std::move(result));
    }
};

}  // namespace platform
