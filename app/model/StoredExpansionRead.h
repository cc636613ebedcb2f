#pragma once
// Rules whose stored expansions are read and decoded beside the main thread.
// The main thread names the rules (add, then markAsked), a worker reads
// (read), and the main thread hands each rule what was read (install). The
// worker touches only the digests and kinds and writes only the answers, so
// the rules themselves stay with the main thread.
#include <QByteArray>
#include <QHash>
#include <QList>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <vector>

#include "model/Abbreviation.h"

struct StoredExpansionRead {
    using Fetch = std::function<QHash<QString, QByteArray>(const QStringList& shas)>;

    QList<AbbreviationPtr> rules;  // touched on the main thread only
    QStringList shas;
    std::vector<int> types;
    // Written by the worker, in the order of `rules`; a worker that stopped
    // early answers fewer than asked.
    std::vector<bool> found;
    std::vector<Abbreviation::DecodedBlobData> decoded;
    std::uint64_t askedAt = 0;  // a refusal answered to it is remembered

    // Main thread: the rule's expansion as it names it now.
    void add(const AbbreviationPtr& rule);
    // Main thread, before the read: refusals answered from here on are
    // remembered, unless the refused expansions are forgotten meanwhile.
    void markAsked();
    // Any thread: the expansions from `from` on (`count` of them, or all)
    // fetched and decoded. Answers the bytes taken.
    qsizetype read(const Fetch& fetch, qsizetype from = 0, qsizetype count = -1);
    // How many rules the reads answered so far.
    qsizetype answered() const { return static_cast<qsizetype>(decoded.size()); }
    // Main thread: each answered rule takes what was read, or remembers that
    // the store refused it. A rule changed meanwhile refuses what was read
    // for what it named before. Answers how many took their content.
    qsizetype install() const;
};
