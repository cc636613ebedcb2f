#pragma once
// Expansions stored in one batch instead of one by one. A rule made with its
// expansion stores the data at once, in a transaction of its own (a sync of
// the database file each): an import of a thousand rules spent half a minute
// there. While a HeldBackBlobSaves lives on a thread, rules made on that
// thread keep their expansion without a digest, and storeExpansionBlobs then
// stores the expansions of whole sets in one transaction.
//
// A rule without a digest loses nothing: its save carries the expansion
// itself. A digest is given to a rule only once its data is stored.
#include <QByteArray>
#include <QImage>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

#include "model/AbbreviationSet.h"

class HeldBackBlobSaves {
  public:
    HeldBackBlobSaves();
    ~HeldBackBlobSaves();
    HeldBackBlobSaves(const HeldBackBlobSaves&) = delete;
    HeldBackBlobSaves& operator=(const HeldBackBlobSaves&) = delete;

    // Whether one lives on the calling thread.
    static bool active();

  private:
    bool outer_ = false;
};

// The bytes a picture expansion is stored as (PNG): alone, in a batch, in a
// rule's record and in a version-1 settings file.
QByteArray pictureBlobData(const QImage& image);

// Stores many contents at once: their digests (64 lower-case hexadecimal
// digits) in order, or none when nothing was stored.
using SaveBlobs = std::function<std::optional<QStringList>(const QList<QByteArray>& contents)>;

struct ExpansionBlobsStored {
    qsizetype rules = 0;   // rules that took a digest
    bool refused = false;  // the store refused the batch (the rules keep none)
};

// How a rule takes the digest of its stored expansion.
enum class TakenDigest {
    // As a change of the rule (it is marked for saving).
    AsAChange,
    // As the state it is stored with: no mark, and the held expansion is let
    // go (read again from the store when asked for), so that the rule's save
    // names the digest and carries no copy of the data.
    AsStored,
};

// Every rule that holds a plain, picture or formatted expansion of at least
// `minimumBytes` without a digest has its data stored, all in one call of
// `saveBlobs`, and takes the digest.
ExpansionBlobsStored storeExpansionBlobs(const QList<AbbreviationPtr>& rules,
                                         const SaveBlobs& saveBlobs,
                                         TakenDigest taken = TakenDigest::AsAChange,
                                         qsizetype minimumBytes = 0);
// The same for every rule of the sets.
ExpansionBlobsStored storeExpansionBlobs(const std::vector<AbbreviationSetPtr>& sets,
                                         const SaveBlobs& saveBlobs);
