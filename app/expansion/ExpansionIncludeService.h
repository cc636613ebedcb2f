#pragma once
// Include markers: {/Function parameter}, {/ScriptLanguage …} and
// {ItemName parameter}. Finds the include name at the start of a marker's
// text and answers the marker's replacement. Fetching addresses, reading
// item files and running scripts are only for rules of trusted sets; "/Url"
// never waits on the network while the user's keys are held.
#include <memory>

#include "expansion/ExpansionServices.h"
#include "expansion/functions/IncludeItems.h"

class ExpansionIncludeService final : public ExpansionIncludes {
  public:
    // Without items: the files of the host's includes folder.
    explicit ExpansionIncludeService(std::shared_ptr<IncludableItems> items = nullptr);

    qsizetype includableNameLength(QStringView text) override;
    bool isIncludableNamePrefix(QStringView text) override;
    ExpansionText includeResult(ExpansionProcessor& processor, const QString& name,
                                const ExpansionText& parameter, const ExpansionVariables& variables,
                                QStringList* collection, bool runScripts) override;

    // A function or script-language name, or an item of the includes folder.
    bool isIncludableName(const QString& name);

  private:
    ExpansionText urlResult(ExpansionProcessor& processor, const ExpansionText& parameter,
                            const ExpansionVariables& variables, bool runScripts);

    std::shared_ptr<IncludableItems> items_;
};
