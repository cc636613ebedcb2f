#include "expansion/SetListForExpansion.h"

#include "model/setlist/SetStorage.h"

SetStorage* SetListForExpansion::storage() const {
    return storage_ != nullptr ? storage_ : SetStorage::shared();
}

AbbreviationSet* SetListForExpansion::setAt(int index) const {
    SetStorage* sets = storage();
    if (sets == nullptr || index < 0) {
        return nullptr;
    }
    const QList<AbbreviationSet*> list = sets->setsWithoutHeaders();
    return index < list.size() ? list[index] : nullptr;
}

int SetListForExpansion::setCount() {
    SetStorage* sets = storage();
    return sets == nullptr ? 0 : static_cast<int>(sets->setsWithoutHeaders().size());
}

QString SetListForExpansion::visibleNameAt(int index) {
    AbbreviationSet* set = setAt(index);
    return set != nullptr ? set->visibleName() : QString();
}

bool SetListForExpansion::setIsEnabledAt(int index) {
    AbbreviationSet* set = setAt(index);
    return set != nullptr && set->setIsEnabled();
}

void SetListForExpansion::setSetIsEnabledAt(int index, bool enabled) {
    if (AbbreviationSet* set = setAt(index)) {
        // Overlaps are invalidated by the caller's own call, as the processor does.
        set->setSetIsEnabledInvalidateOverlaps(enabled, false);
    }
}

void SetListForExpansion::invalidateSetOverlapsFromSetAt(int index) {
    if (AbbreviationSet* set = setAt(index)) {
        storage()->invalidateSetOverlapsFromSet(*set);
    }
}
