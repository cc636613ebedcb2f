#pragma once
// Reads the expansion texts of the set editor's rules and folds them for
// searching in short slices on the main thread, from the moment the editor
// shows its sets: the first search over a large set then finds them ready
// instead of preparing them all at once while the window is frozen. Where
// the store can be read from another thread, the texts not held yet are
// read and decoded there (a batch's read alone may take longer than many
// slices, e.g. the rules of a set just imported): the main thread only
// installs and folds them. A batch is folded over as many slices as it
// takes: its 256 rules at once held the main thread for 50 ms.
#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <future>
#include <memory>

class Abbreviation;
class AbbreviationSet;

namespace editor::editing {

class ExpansionTextPreload : public QObject {
    Q_OBJECT
  public:
    using SetsSource = std::function<QList<AbbreviationSet*>()>;
    ExpansionTextPreload(SetsSource sets, QObject* parent = nullptr);
    // Waits for a read under way beside the main thread.
    ~ExpansionTextPreload() override;

    // Begins a pass over the sets again (the list changed, or the editor
    // is shown).
    void restart();
    // Goes on with the pass unless it is complete or under way.
    void ensureRunning();
    // Whether a pass has gone over every set since the last restart: the
    // texts of every rule are held and folded for searching (unless a rule's
    // text was not found in the store, or the list changed meanwhile).
    bool passComplete() const { return passComplete_; }
    // Whether the sets hold at least `count` rules.
    bool rulesAtLeast(qsizetype count) const;
    // Called from the event loop after a pass completed.
    void setOnPassComplete(std::function<void()> done) { onPassComplete_ = std::move(done); }

    // The time one slice may hold the main thread.
    static constexpr std::int64_t sliceBudgetMs = 8;
    // Rules asked for at once.
    static constexpr qsizetype batchSize = 256;

  private:
    struct BesideRead;
    void loadSlice();
    // Installs and folds what a read beside the main thread brought; false
    // while it is still under way.
    bool takeArrivedRead();
    void startBesideRead(std::shared_ptr<BesideRead> read);
    // Folds what is left of the batch at hand until the slice's time is
    // spent; false when some is left.
    bool foldWithin(const QElapsedTimer& slice);

    SetsSource sets_;
    std::shared_ptr<BesideRead> besideRead_;
    std::future<void> besideReading_;
    QList<std::shared_ptr<Abbreviation>> toFold_;
    qsizetype folded_ = 0;
    QTimer next_;
    qsizetype setIndex_ = 0;
    qsizetype ruleIndex_ = 0;
    bool passComplete_ = false;
    std::function<void()> onPassComplete_;
};

}  // namespace editor::editing
