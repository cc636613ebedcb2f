#include "model/ExpansionBlobBatch.h"

#include <QBuffer>

#include "foundation/Logger.h"

namespace {

thread_local bool blobSavesHeldBack = false;

// The bytes a rule's expansion is stored as: what the rule would have stored
// itself when it was made.
std::optional<QByteArray> expansionBlobData(const Abbreviation& rule) {
    switch (rule.expansionType()) {
        case Abbreviation::PlainType:
            return rule.expansionString().toUtf8();
        case Abbreviation::PictureType: {
            const std::optional<QImage> picture = rule.picture();
            if (!picture) {
                return std::nullopt;
            }
            return pictureBlobData(*picture);
        }
        case Abbreviation::FormattedType:
            return rule.formattedExpansionData();
        default:
            return std::nullopt;
    }
}

}  // namespace

QByteArray pictureBlobData(const QImage& image) {
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return data;
}

HeldBackBlobSaves::HeldBackBlobSaves() : outer_(!blobSavesHeldBack) {
    blobSavesHeldBack = true;
}

HeldBackBlobSaves::~HeldBackBlobSaves() {
    if (outer_) {
        blobSavesHeldBack = false;
    }
}

bool HeldBackBlobSaves::active() {
    return blobSavesHeldBack;
}

ExpansionBlobsStored storeExpansionBlobs(const QList<AbbreviationPtr>& rules,
                                         const SaveBlobs& saveBlobs, TakenDigest taken,
                                         qsizetype minimumBytes) {
    ExpansionBlobsStored stored;
    if (!saveBlobs) {
        return stored;
    }
    QList<Abbreviation*> without;
    QList<QByteArray> contents;
    for (const AbbreviationPtr& rule : rules) {
        if (rule && rule->expansionSha().isEmpty()) {
            std::optional<QByteArray> data = expansionBlobData(*rule);
            if (data && data->size() >= minimumBytes) {
                without.append(rule.get());
                contents.append(std::move(*data));
            }
        }
    }
    if (contents.isEmpty()) {
        return stored;
    }
    const std::optional<QStringList> shas = saveBlobs(contents);
    contents = {};
    if (!shas || shas->size() != without.size()) {
        Logger::logWithLevel(Logger::Warning,
                             "the expansions of %@ rule(s) were not stored apart; each rule's "
                             "save carries its expansion",
                             without.size());
        stored.refused = true;
        return stored;
    }
    for (qsizetype i = 0; i < without.size(); ++i) {
        if (taken == TakenDigest::AsStored) {
            without[i]->setStoredExpansionSha(shas->at(i));
        } else {
            without[i]->setExpansionSha(shas->at(i));
        }
    }
    stored.rules = without.size();
    return stored;
}

ExpansionBlobsStored storeExpansionBlobs(const std::vector<AbbreviationSetPtr>& sets,
                                         const SaveBlobs& saveBlobs) {
    QList<AbbreviationPtr> rules;
    for (const AbbreviationSetPtr& set : sets) {
        if (set) {
            rules.append(set->list());
        }
    }
    return storeExpansionBlobs(rules, saveBlobs);
}
