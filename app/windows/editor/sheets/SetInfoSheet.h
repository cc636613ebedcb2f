#pragma once
// The set info sheet: the selected set's name, common prefix and suffix,
// kind (ordinary or autocorrection), quick-search scope and keyword, the
// default options of new rules, the expansion sound and the notes. Nothing
// changes in the set until OK. With the hidden option " edit set options"
// and Alt held at opening, the notes view shows the set's raw options as
// property-list text instead; text that is not a dictionary beeps, says why
// and changes no option.
#include <QDialog>
#include <QStringList>

#include <functional>
#include <memory>

#include "model/AbbreviationSet.h"

class LWDefaults;
class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QTextEdit;

namespace editor::sheets {

class SetPermissionBox;

namespace setinfo {
// The options the option text never shows and never changes.
const QStringList& excludedOptionKeys();
// The set's options without the excluded ones, as property-list text.
QString optionText(const AbbreviationSet& set);
// Makes the text the set's options, keeping the set's own value of every
// excluded key it has. Empty on success; else why nothing changed.
QString applyOptionText(AbbreviationSet& set, const QString& text);
}  // namespace setinfo

class SetInfoSheet final : public QDialog {
    Q_OBJECT
  public:
    struct Services {
        QStringList sounds;  // the names offered; empty: the installed ones
        std::function<void(const QString& name)> playSound;
        std::function<void()> beep;
        // After a prefix or suffix change: the set's rules filed again.
        std::function<void(AbbreviationSet& set)> refile;
        // After the kind of set changed between regular expressions and
        // plain abbreviations, and after every OK: the tables reload.
        std::function<void(AbbreviationSet& set, bool regexChanged)> reload;
        bool optionEditing = false;  // the hidden option with Alt held
    };

    SetInfoSheet(AbbreviationSetPtr set, LWDefaults& defaults, Services services,
                 QWidget* parent = nullptr);
    ~SetInfoSheet() override;

    QLineEdit* nameField() const { return name_; }
    QLineEdit* prefixField() const { return prefix_; }
    QLineEdit* suffixField() const { return suffix_; }
    QButtonGroup* kindRadios() const { return kind_; }
    QCheckBox* searchAbbreviations() const { return searchAbbreviations_; }
    QCheckBox* searchExpansions() const { return searchExpansions_; }
    QLineEdit* keywordField() const { return keyword_; }
    QComboBox* wholeWordPopUp() const { return wholeWord_; }
    QComboBox* casePopUp() const { return case_; }
    QComboBox* soundPopUp() const { return sound_; }
    QTextEdit* notesView() const { return notes_; }
    QLabel* notesLabel() const { return notesLabel_; }
    QLabel* problemLine() const { return problem_; }
    // Only for a set that did not come from this program's editor.
    SetPermissionBox* permissionBox() const { return permission_; }

    static constexpr int kNoSoundIndex = 0;
    static constexpr int kDefaultSoundIndex = 2;
    // "" for no sound, nothing for the default, else the name.
    std::optional<QString> selectedSoundName() const;
    void updateDefaultSoundItem();
    // Stores the sheet's values into the set.
    void updateSetInfo();

    void accept() override;

  private:
    void build();
    void load();

    AbbreviationSetPtr set_;
    LWDefaults& defaults_;
    Services services_;
    QLineEdit* name_ = nullptr;
    QLineEdit* prefix_ = nullptr;
    QLineEdit* suffix_ = nullptr;
    QButtonGroup* kind_ = nullptr;
    QCheckBox* searchAbbreviations_ = nullptr;
    QCheckBox* searchExpansions_ = nullptr;
    QLineEdit* keyword_ = nullptr;
    QComboBox* wholeWord_ = nullptr;
    QComboBox* case_ = nullptr;
    QComboBox* sound_ = nullptr;
    QTextEdit* notes_ = nullptr;
    QLabel* notesLabel_ = nullptr;
    QLabel* problem_ = nullptr;
    SetPermissionBox* permission_ = nullptr;
    bool optionProblem_ = false;
};

}  // namespace editor::sheets
