#include "model/ExpansionBlobBatch.h"

#include <QBuffer>
#include <QImage>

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
            QByteArray data;
            QBuffer buffer(&data);
            buffer.open(QIODevice::WriteOnly);
            picture->save(&buffer, "PNG");
            return data;
        }
        case Abbreviation::FormattedType:
            return rule.formattedExpansionData();
        default:
            return std::nullopt;
    }
}

}  // namespace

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

ExpansionBlobsStored storeExpansionBlobs(const std::vector<AbbreviationSetPtr>& sets,
                                         const SaveBlobs& saveBlobs) {
    ExpansionBlobsStored stored;
    if (!saveBlobs) {
        return stored;
    }
    QList<Abbreviation*> rules;
    QList<QByteArray> contents;
    for (const AbbreviationSetPtr& set : sets) {
        if (!set) {
            continue;
        }
        for (const AbbreviationPtr& rule : set->list()) {
            if (rule->expansionSha().isEmpty()) {
                if (std::optional<QByteArray> data = expansionBlobData(*rule)) {
                    rules.append(rule.get());
                    contents.append(std::move(*data));
                }
            }
        }
    }
    if (contents.isEmpty()) {
        return stored;
    }
    const std::optional<QStringList> shas = saveBlobs(contents);
    if (!shas || shas->size() != rules.size()) {
        Logger::logWithLevel(Logger::Warning,
                             "the expansions of %@ imported rule(s) were not stored apart; each "
                             "rule's save carries its expansion",
                             rules.size());
        stored.refused = true;
        return stored;
    }
    for (qsizetype i = 0; i < rules.size(); ++i) {
        rules[i]->setExpansionSha(shas->at(i));
    }
    stored.rules = rules.size();
    return stored;
}
