#pragma once
// A marker assistant: a small window-modal sheet over the set editor that
// builds or edits one marker of the expansion language. The editor opens it
// for the marker under the selection (or a seed such as "{key}" from the
// marker menu) with openAssistantForMarker and tells it the marker's range;
// OK ends the sheet with 1 and hands resultingMarker() to the editor, which
// replaces the range with it; Cancel ends it with 0 and changes nothing. One
// assistant exists at a time; it is deleted when its sheet ends.
//
// How a new assistant plugs in:
//  1. Derive from MarkerAssistant; build the widgets in the constructor
//     (parent: the window the sheet belongs to) and add addButtonBox() for
//     OK and Cancel.
//  2. For radio-like choices: give each button a tag with setButtonTag (1, 2,
//     ...; the button must be a direct child of the dialog) and answer the
//     marker of each tag in markersForTags() (index = tag, entry 0 empty).
//     The base turns on the button of the opening marker and answers
//     "{marker}" of the button that is on.
//  3. Override setInitialMarkerString (read the marker; call the base first
//     when tags are used), resultingMarker (nothing: OK changes nothing),
//     and, as needed, maximumHeight, confirmAssistant and assistantEnded
//     (call the base last).
//  4. Register the kind, the word after "}:" in the marker's info key, with
//     a registration function called from the list in AssistantKinds.cpp
//     (see AssistantRegistry.h).
#include <QDialog>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

#include "assistants/MarkerClassification.h"

class QAbstractButton;
class QButtonGroup;
class QDialogButtonBox;

namespace assistants {

// A range of the expansion text (UTF-16 units).
struct MarkerTarget {
    qsizetype location = 0;
    qsizetype length = 0;
    bool operator==(const MarkerTarget&) const = default;
};

// What an assistant needs of the set editor.
struct AssistantHost {
    QWidget* window = nullptr;  // the sheet is window-modal over it
    // Moves the shown sheet where the editor places sheets that must not
    // cover the expansion editor; `wantedHeight` is maximumHeight().
    std::function<void(QDialog& sheet, int wantedHeight)> place;
    // Replaces the range of the expansion text with the assistant's result.
    std::function<void(MarkerTarget range, const QString& result)> replaceMarkerAtRange;
};

class MarkerAssistant : public QDialog {
    Q_OBJECT
  public:
    explicit MarkerAssistant(QWidget* parent = nullptr);
    ~MarkerAssistant() override;

    // --- Class level -------------------------------------------------------------------
    // The set editor the assistants work for (cleared with a default host).
    static void setHost(AssistantHost host);
    static const AssistantHost& host();

    static std::optional<QString> variableNameIn(const QString& text, qsizetype index);
    // The localised info text of a marker (its display name and, after
    // "}:", its assistant kind), or none for a text that is no recognised
    // marker. Records the variable name and field text of input fields.
    static std::optional<QString> markerInfoForString(const QString& marker);
    static QString includeOrFunctionInfo(const QString& word);
    // Function and script names of the expansion processor, and the
    // includable items the marker menu published.
    static MarkerClassification::IncludeLookup includeLookup();
    // Side results of the last classification of an input-field or
    // calculation marker.
    static std::optional<QString> recordedVariableName();
    static std::optional<QString> recordedFieldText();

    // Opens the assistant for the marker (with its braces) as a sheet over
    // the host's window; none when the marker has no assistant. The caller
    // then sets the range the result will replace.
    static MarkerAssistant* openAssistantForMarker(const QString& marker);
    static MarkerAssistant* currentAssistant();

    // --- One assistant -----------------------------------------------------------------
    // Index = button tag, entry = the marker text without braces; entry 0 is
    // empty ("no selection"). Empty in the base.
    virtual QStringList markersForTags() const;
    // Radio behaviour: the button that was on goes off, button `tag` goes on
    // (none for 0, an unknown tag or a tag without a button).
    void selectTagButton(qint64 tag);
    void selectButtonForMarker(const QString& marker);
    qint64 selectedTag() const { return selectedTag_; }
    // Stores the marker and turns on its button.
    virtual void setInitialMarkerString(const QString& marker);
    const QString& initialMarkerString() const { return initialMarkerString_; }
    void setMarkerRange(MarkerTarget range) { targetRange_ = range; }
    MarkerTarget targetRange() const { return targetRange_; }
    // The height the sheet wants (its frame height).
    virtual int maximumHeight() const;
    std::optional<QString> selectedMarker() const;
    // The marker to insert; none changes nothing on OK.
    virtual std::optional<QString> resultingMarker() const;

    QButtonGroup* tagGroup() const { return tagGroup_; }
    QAbstractButton* taggedButton(qint64 tag) const;
    // OK and Cancel (none before addButtonBox).
    QDialogButtonBox* buttonBox() const { return buttonBox_; }

  public Q_SLOTS:
    // OK: ends the sheet with 1 and hands the result to the editor.
    virtual void confirmAssistant();
    // Cancel: ends the sheet with 0.
    void cancelAssistant();

  public:
    // The Return and Escape of the dialog go to OK and Cancel.
    void accept() override { confirmAssistant(); }
    void reject() override { cancelAssistant(); }

  protected:
    // The end of the sheet; overrides call the base last.
    virtual void assistantEnded(int returnCode);
    // Marks a button as the one for `tag` (1 … number of markers).
    static void setButtonTag(QAbstractButton* button, int tag);
    // OK and Cancel, wired to confirmAssistant and cancelAssistant.
    QDialogButtonBox* addButtonBox();

  private:
    // Collects the tagged buttons among the dialog's direct children.
    void loadTaggedButtons();

    QString initialMarkerString_;
    QList<QPointer<QAbstractButton>> taggedButtons_;
    QStringList markersForTags_;
    qint64 selectedTag_ = 0;
    MarkerTarget targetRange_;
    QButtonGroup* tagGroup_ = nullptr;
    QDialogButtonBox* buttonBox_ = nullptr;
    bool ended_ = false;
};

}  // namespace assistants
