#pragma once
// The expansions the rule table's cells need and the rules do not hold yet,
// read beside the main thread. A damaged base refuses most of them, and the
// store takes long over each refused record: asked one cell at a time while
// drawing, a screenful held the main thread for many of those asks. A cell
// whose expansion is still to be read shows nothing and asks for it here;
// the cells of one drawing are read in one batch, and the table draws them
// again when the batch is in (a refusal is then remembered by the rule, and
// the cell shows what a refused expansion shows).
#include <QList>
#include <QObject>
#include <QSet>

#include <future>
#include <memory>

#include "model/Abbreviation.h"
#include "model/StoredExpansionRead.h"

namespace editor {

class ExpansionCellReads : public QObject {
    Q_OBJECT
  public:
    explicit ExpansionCellReads(QObject* parent = nullptr);
    // Waits for a read under way.
    ~ExpansionCellReads() override;

    // Whether the rule's stored expansion is still to be read: it is then
    // asked for beside the main thread (with the others asked before the
    // event loop turns), and `arrived` follows. False when the rule holds
    // its expansion, the store refused it before, or the store can only be
    // read on the main thread (the cell then reads it itself, as before).
    bool awaits(const AbbreviationPtr& rule);

  Q_SIGNALS:
    // A batch was read and taken by its rules: their cells can be drawn.
    void arrived();

  private:
    void startBatch();
    void takeBatch();

    QList<AbbreviationPtr> asked_;
    // Every rule asked for and not yet taken back, by address.
    QSet<const Abbreviation*> pending_;
    bool startQueued_ = false;
    std::shared_ptr<StoredExpansionRead> batch_;
    std::future<void> reading_;
};

}  // namespace editor
