#pragma once
// The elements of an expansion's input form as markers: a heading, a
// description, a separator, a text field, a pop-up menu, a checkbox and a
// calculation, the last four optionally assigned to a variable. Reading a
// marker gives the element the input field assistant shows; writing the
// element gives the marker back. Also the brace check that decides whether
// the element can be written, and the edits of a pop-up's alternatives that
// keep its default on the same alternative. No widgets here.
//
//   {{?*Heading*}}  {{?_Description_}}  {{?--}}
//   {{?Name<John>}}  {{who=?Notes//#5}}
//   {{?Color(red|green|blue|…)<green>}}
//   {{?Agree(1:yes|0:no)<1>}}  {{?Agree[yes]}}
//   {{#2*3}}  {{x=#2*3}}
#include <QString>

#include <optional>

#include "assistants/MarkerSyntax.h"

namespace InputFieldMarker {

enum class ElementType { Heading = 0, Description = 1, Separator = 2, TextField = 3, PopUp = 4, CheckBox = 5,
                         Calculation = 6 };

constexpr int maximumLines = 15;

enum class CheckBoxDefault { Unchecked = 0, Checked = 1, None = 2 };

struct Element {
    ElementType type = ElementType::TextField;
    bool assign = false;
    QString variableName;
    QString heading;
    QString description;
    QString calculation;
    QString label;  // text fields, pop-ups and checkboxes share it
    // Text fields.
    bool hasTextDefault = false;
    QString textDefault;
    int lines = 1;
    // Pop-ups.
    MarkerSyntax::ChoiceList alternatives;
    int selectedAlternative = 0;  // -1: none
    bool freeText = false;
    bool hasPopUpDefault = false;
    int defaultAlternative = 0;  // the default pop-up's item
    QString comboText;           // the default typed when free text is on
    // Checkboxes.
    QString checkedResult;
    QString uncheckedResult;
    CheckBoxDefault checkBoxDefault = CheckBoxDefault::None;

    bool hasAssignment() const { return assign && !variableName.isEmpty(); }
    bool operator==(const Element&) const = default;
};

// The two alternatives a new pop-up starts with, and the title of one added.
QString firstDefaultAlternative();
QString secondDefaultAlternative();
QString newAlternativeTitle();

// A fresh element: an empty text field with the two default alternatives.
Element emptyElement();
void initializeDefaultAlternatives(Element& element);

// The element of an input-field or calculation marker, from the variable it
// is assigned to (empty: none) and its field text ("?..." or "#...").
Element readElement(const QString& variableName, const QString& fieldText);
// The marker of the element.
QString writeElement(const Element& element);

struct Validity {
    bool valid = true;
    bool comboDefaultAlert = false;   // the typed default does not balance
    bool selectedResultAlert = false; // the selected alternative's result
    bool checkedAlert = false;
    bool uncheckedAlert = false;
    bool canConfirm = false;          // valid, and the label or text it needs is there
};
Validity checkValidity(const Element& element);

// --- The pop-up's alternatives ---------------------------------------------------
// The pop-up's default by title: the combo text becomes it and the default
// item is the first with that title, else the first.
void selectPopUpDefault(Element& element, const QString& title);
// The title of the default item (empty without alternatives).
QString defaultTitle(const Element& element);
// A new alternative after the selected one (at the end without a
// selection), then selected; the default stays on its alternative.
void addAlternative(Element& element);
// Removes the selected alternative unless only two are left; the one before
// it is selected; a default on or after it moves up by one.
bool removeAlternative(Element& element);
// Whether the alternative at `from` may be dropped before row `to` (0 …
// count): not onto its own place, which would change nothing.
bool canMoveAlternative(const Element& element, int from, int to);
// Moves it there, selects it and keeps the default on its alternative.
bool moveAlternative(Element& element, int from, int to);
// Turns the free-text entry on or off; turned on with a default, the typed
// default starts as the default item's title.
void setFreeText(Element& element, bool on);
// The selected alternative gets an empty result, or loses it.
void setSelectedHasResult(Element& element, bool on);

}  // namespace InputFieldMarker
