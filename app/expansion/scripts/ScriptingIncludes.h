#pragma once
// The include service with script markers: names of script languages
// ({/Shell …}, {/Python …}, …) run their script here; every other name goes
// to the include functions it wraps (text functions, includes-folder items).
#include <memory>

#include "expansion/ExpansionServices.h"

class ScriptingIncludes final : public ExpansionIncludes {
  public:
    explicit ScriptingIncludes(std::shared_ptr<ExpansionIncludes> functions = nullptr);

    qsizetype includableNameLength(QStringView text) override;
    bool isIncludableNamePrefix(QStringView text) override;
    ExpansionText includeResult(ExpansionProcessor& processor, const QString& name,
                                const ExpansionText& parameter, const ExpansionVariables& variables,
                                QStringList* collection, bool runScripts) override;

    // The length of the script-language name at the start of the text (the
    // whole text, or up to a space, tab or line break), 0 for none.
    static qsizetype scriptLanguageNameLength(QStringView text);

  private:
    std::shared_ptr<ExpansionIncludes> functions_;
};
