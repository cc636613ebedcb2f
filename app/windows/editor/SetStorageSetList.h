#pragma once
// The editor's tables over the application's set list.
#include "model/setlist/SetStorage.h"
#include "windows/editor/SetListSource.h"

namespace editor {

class SetStorageSetList : public SetListSource {
  public:
    explicit SetStorageSetList(SetStorage& storage) : storage_(storage) {}
    QList<AbbreviationSet*> setsWithHeaders() const override {
        QList<AbbreviationSet*> rows;
        for (const AbbreviationSetPtr& set : storage_.setsWithHeaders()) {
            rows.append(set.get());
        }
        return rows;
    }
    // The storage holds the sets as loaded until the header rows are set up.
    void establishSetOrder() const override {
        storage_.setsWithHeaders();  // loaded first: a load replaces the list
        storage_.setUpHeaderRows(-1);
    }
    SetStorage& storage() const { return storage_; }

  private:
    SetStorage& storage_;
};

}  // namespace editor
