#include "model/StoredExpansionRead.h"

#include "model/RefusedExpansions.h"

void StoredExpansionRead::add(const AbbreviationPtr& rule) {
    rules.append(rule);
    shas.append(rule->expansionSha());
    types.push_back(rule->expansionType());
}

void StoredExpansionRead::markAsked() {
    askedAt = RefusedExpansions::generation();
}

qsizetype StoredExpansionRead::read(const Fetch& fetch, qsizetype from, qsizetype count) {
    const QStringList piece = shas.mid(from, count);
    return Abbreviation::decodeFetchedToInstall(fetch(piece), piece, types,
                                                static_cast<std::size_t>(from), found, decoded);
}

qsizetype StoredExpansionRead::install() const {
    qsizetype installed = 0;
    for (qsizetype i = 0; i < answered(); ++i) {
        const auto at = static_cast<std::size_t>(i);
        if (!found[at]) {
            rules[i]->noteStoredExpansionRefused(shas[i], askedAt);
        } else if (rules[i]->installDecodedBlobData(shas[i], decoded[at])) {
            ++installed;
        }
    }
    return installed;
}
