#include "windows/editor/sheets/SetInfoSheet.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QTextDocument>
#include <QTextEdit>
#include <QVBoxLayout>

#include "foundation/LWDefaults.h"
#include "foundation/LWPropertyList.h"
#include "foundation/Logger.h"
#include "foundation/QMUtilities.h"
#include "foundation/sound/SoundExtensions.h"
#include "foundation/text/AttributedString.h"
#include "foundation/text/RtfCodec.h"
#include "windows/editor/sheets/SetPermissionBox.h"

namespace editor::sheets {

namespace setinfo {

const QStringList& excludedOptionKeys() {
    static const QStringList keys = {
        QStringLiteral("expansionSound"),          QStringLiteral("corrections"),
        QStringLiteral("notes"),                   QStringLiteral("prefix"),
        QStringLiteral("suffix"),                  QStringLiteral("enabled"),
        QStringLiteral("quickSearchAbbreviation"), QStringLiteral("quickSearchExpansion"),
        QStringLiteral("quickSearchKeyword"),      QStringLiteral("defaultWholeWord"),
        QStringLiteral("defaultCase"),             QStringLiteral("regex"),
    };
    return keys;
}

QString optionText(const AbbreviationSet& set) {
    QVariantMap options = set.setOptions();
    for (const QString& key : excludedOptionKeys()) {
        options.remove(key);
    }
    return LWPropertyList::oldStyleText(options);
}

QString applyOptionText(AbbreviationSet& set, const QString& text) {
    const LWPropertyList::ReadResult parsed = LWPropertyList::read(text.toUtf8());
    if (!parsed.value) {
        Logger::logWithLevel(Logger::Warning, "cannot get dictionary: %@", parsed.error);
        return QStringLiteral("The options are not a property list (%1); nothing was changed.")
            .arg(parsed.error);
    }
    if (parsed.value->typeId() != QMetaType::QVariantMap) {
        return QStringLiteral("The options must be a dictionary ({ key = value; }); nothing was "
                              "changed.");
    }
    QVariantMap options = parsed.value->toMap();
    const QVariantMap current = set.setOptions();
    for (const QString& key : excludedOptionKeys()) {
        if (current.contains(key)) {
            options.insert(key, current.value(key));
        }
    }
    set.setSetOptions(options);
    return QString();
}

}  // namespace setinfo

namespace {

QTextDocument* notesDocument(const std::optional<QByteArray>& data, QObject* parent) {
    auto* document = new QTextDocument(parent);
    if (!data || data->isEmpty()) {
        return document;
    }
    if (RtfCodec::looksLikeRtf(*data)) {
        RtfCodec::read(*data).text.writeToDocument(*document);
        return document;
    }
    const QString text = QString::fromUtf8(*data);
    if (Qt::mightBeRichText(text)) {
        document->setHtml(text);
    } else {
        document->setPlainText(text);
    }
    return document;
}

}  // namespace

SetInfoSheet::SetInfoSheet(AbbreviationSetPtr set, LWDefaults& defaults, Services services,
                           QWidget* parent)
    : QDialog(parent), set_(std::move(set)), defaults_(defaults), services_(std::move(services)) {
    setWindowTitle(QStringLiteral("Set Info"));
    build();
    load();
}

SetInfoSheet::~SetInfoSheet() = default;

void SetInfoSheet::build() {
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout();
    layout->addLayout(form);
    name_ = new QLineEdit(this);
    prefix_ = new QLineEdit(this);
    suffix_ = new QLineEdit(this);
    form->addRow(QStringLiteral("Name:"), name_);
    form->addRow(QStringLiteral("Common prefix:"), prefix_);
    form->addRow(QStringLiteral("Common suffix:"), suffix_);
    kind_ = new QButtonGroup(this);
    auto* ordinary = new QRadioButton(QStringLiteral("Ordinary set"), this);
    auto* corrections = new QRadioButton(QStringLiteral("Autocorrections"), this);
    kind_->addButton(ordinary, 0);
    kind_->addButton(corrections, 1);
    auto* kindRow = new QHBoxLayout();
    kindRow->addWidget(ordinary);
    kindRow->addWidget(corrections);
    form->addRow(QStringLiteral("Kind:"), kindRow);
    searchAbbreviations_ = new QCheckBox(QStringLiteral("Abbreviations"), this);
    searchExpansions_ = new QCheckBox(QStringLiteral("Expansions"), this);
    auto* searchRow = new QHBoxLayout();
    searchRow->addWidget(searchAbbreviations_);
    searchRow->addWidget(searchExpansions_);
    form->addRow(QStringLiteral("Quick search looks at:"), searchRow);
    keyword_ = new QLineEdit(this);
    form->addRow(QStringLiteral("Quick search keyword:"), keyword_);
    wholeWord_ = new QComboBox(this);
    const std::pair<const char*, int> wholeWords[] = {{"Expand anywhere", 0},
                                                      {"Expand whole words only", 1}};
    for (const auto& [title, tag] : wholeWords) {
        wholeWord_->addItem(QString::fromLatin1(title), tag);
    }
    case_ = new QComboBox(this);
    case_->addItem(QStringLiteral("Match the case of the abbreviation"), 1);
    case_->addItem(QStringLiteral("Ignore case"), 2);
    form->addRow(QStringLiteral("New rules:"), wholeWord_);
    form->addRow(QString(), case_);
    sound_ = new QComboBox(this);
    QStringList sounds = services_.sounds;
    if (sounds.isEmpty()) {
        sounds = SoundExtensions::feedbackSounds();
    }
    sound_->addItem(QStringLiteral("No Sound"));
    sound_->insertSeparator(1);
    sound_->addItem(QString());  // the default sound, titled by updateDefaultSoundItem
    sound_->addItems(sounds);
    form->addRow(QStringLiteral("Sound:"), sound_);
    permission_ = new SetPermissionBox(set_, this);
    form->addRow(QString(), permission_);
    notesLabel_ = new QLabel(this);
    notes_ = new QTextEdit(this);
    notesLabel_->setBuddy(notes_);
    layout->addWidget(notesLabel_);
    layout->addWidget(notes_, 1);
    problem_ = new QLabel(this);
    problem_->setWordWrap(true);
    problem_->hide();
    layout->addWidget(problem_);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(kind_, &QButtonGroup::idClicked, this, [this] { updateDefaultSoundItem(); });
    connect(sound_, &QComboBox::activated, this, [this](int index) {
        QString name;
        if (index == kDefaultSoundIndex) {
            name = defaults_.stringForKey(kind_->checkedId() == 1 ? QStringLiteral("Correction Sound")
                                                                   : QStringLiteral("Expansion Sound"));
        } else if (index > kDefaultSoundIndex) {
            name = sound_->itemText(index);
        }
        if (!name.isEmpty() && services_.playSound) {
            services_.playSound(name);
        }
    });
}

void SetInfoSheet::load() {
    AbbreviationSet& set = *set_;
    const bool restricted = set.restrictedEditing();
    name_->setText(set.visibleName());
    prefix_->setText(QMUtilities::stringWithVisibleSpaces(set.prefixString()));
    suffix_->setText(QMUtilities::stringWithVisibleSpaces(set.suffixString()));
    kind_->button(set.containsCorrections() ? 1 : 0)->setChecked(true);
    for (QAbstractButton* button : kind_->buttons()) {
        button->setEnabled(!restricted);
    }
    const int mask = set.quickSearchMask();
    searchAbbreviations_->setChecked((mask & 1) != 0);
    searchExpansions_->setChecked((mask & 2) != 0);
    keyword_->setText(set.quickSearchKeyword());
    wholeWord_->setCurrentIndex(qMax(0, wholeWord_->findData(set.defaultWholeWordOption())));
    case_->setCurrentIndex(qMax(0, case_->findData(set.defaultCaseOptionTag())));
    wholeWord_->setEnabled(!restricted);
    case_->setEnabled(!restricted);

    // The box holds the set's notes, or its raw options where those are
    // edited: its label says which.
    notesLabel_->setText(services_.optionEditing ? QStringLiteral("Set options (property list):")
                                                 : QStringLiteral("Notes:"));
    notes_->setAccessibleName(services_.optionEditing ? QStringLiteral("Set options")
                                                      : QStringLiteral("Notes"));
    if (services_.optionEditing) {
        notes_->setAcceptRichText(false);
        notes_->setReadOnly(false);
        notes_->setPlainText(setinfo::optionText(set));
    } else {
        notes_->setAcceptRichText(true);
        notes_->setReadOnly(restricted);
        notes_->setDocument(notesDocument(set.notesData(), notes_));
    }

    updateDefaultSoundItem();
    const QVariant stored = set.optionForKey(QStringLiteral("expansionSound"));
    if (!stored.isValid()) {
        sound_->setCurrentIndex(kDefaultSoundIndex);
    } else if (stored.toString().isEmpty()) {
        sound_->setCurrentIndex(kNoSoundIndex);
    } else {
        const int found = sound_->findText(stored.toString());
        if (found > kDefaultSoundIndex) {
            sound_->setCurrentIndex(found);
        } else {
            // A sound that no longer exists: the set goes back to the default.
            set.setOptionForKey(QVariant(), QStringLiteral("expansionSound"));
            sound_->setCurrentIndex(kDefaultSoundIndex);
        }
    }
    name_->setFocus();
}

void SetInfoSheet::updateDefaultSoundItem() {
    QString name = defaults_.stringForKey(kind_->checkedId() == 1 ? QStringLiteral("Correction Sound")
                                                                   : QStringLiteral("Expansion Sound"));
    if (name.isEmpty()) {
        name = QStringLiteral("No Sound");
    }
    sound_->setItemText(kDefaultSoundIndex, QStringLiteral("Default Sound (%1)").arg(name));
}

std::optional<QString> SetInfoSheet::selectedSoundName() const {
    const int index = sound_->currentIndex();
    if (index == kNoSoundIndex) {
        return QString();
    }
    if (index == kDefaultSoundIndex || index < 0) {
        return std::nullopt;
    }
    return sound_->itemText(index);
}

void SetInfoSheet::updateSetInfo() {
    AbbreviationSet& set = *set_;
    const bool wasRegex = set.isRegExSet();
    if (name_->text() != set.visibleName()) {
        set.setVisibleName(name_->text());
    }
    problem_->hide();
    optionProblem_ = false;
    if (services_.optionEditing) {
        const QString problem = setinfo::applyOptionText(set, notes_->toPlainText());
        if (!problem.isEmpty()) {
            optionProblem_ = true;
            problem_->setText(problem);
            problem_->show();
            if (services_.beep) {
                services_.beep();
            } else {
                QApplication::beep();
            }
        }
    } else {
        set.setNotesData(notes_->document()->isEmpty()
                             ? std::nullopt
                             : std::optional<QByteArray>(notes_->document()->toHtml().toUtf8()));
        set.clearPatternTemplates();
    }
    bool refile = false;
    const QString prefix = QMUtilities::stringWithoutVisibleSpaces(prefix_->text());
    if (prefix != set.prefixString()) {
        set.setPrefixString(prefix);
        refile = true;
    }
    const QString suffix = QMUtilities::stringWithoutVisibleSpaces(suffix_->text());
    if (suffix != set.suffixString()) {
        set.setSuffixString(suffix);
        refile = true;
    }
    set.setContainsCorrections(kind_->checkedId() == 1);
    set.setQuickSearchMask((searchAbbreviations_->isChecked() ? 1 : 0) |
                           (searchExpansions_->isChecked() ? 2 : 0));
    set.setQuickSearchKeyword(keyword_->text().trimmed());
    const std::optional<QString> sound = selectedSoundName();
    if (sound) {
        set.setExpansionSound(*sound);
    } else {
        set.setOptionForKey(QVariant(), QStringLiteral("expansionSound"));
    }
    if (!set.restrictedEditing()) {
        set.setDefaultWholeWordOption(wholeWord_->currentData().toInt());
        set.setDefaultCaseOptionTag(case_->currentData().toInt());
    }
    permission_->apply();
    set.save(QStringLiteral("set info"));
    if (refile && services_.refile) {
        services_.refile(set);
    }
    if (set.isRegExSet()) {
        for (const AbbreviationPtr& rule : set.list()) {
            rule->clearRegularExpression();
        }
    }
    if (services_.reload) {
        services_.reload(set, set.isRegExSet() != wasRegex);
    }
}

void SetInfoSheet::accept() {
    updateSetInfo();
    if (optionProblem_) {
        // The other values are stored; the options stay as they were, and the
        // sheet stays open so the text can be mended.
        return;
    }
    QDialog::accept();
}

}  // namespace editor::sheets
