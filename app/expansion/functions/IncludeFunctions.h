#pragma once
// The text functions of include markers, {/Name parameter}: case changes,
// HTML coding, sorting, lengths, characters by code point, pieces of text,
// repetition, choices, regular-expression searches and replacements. Markers
// inside the parameter (or inside the parts cut from it) are evaluated once,
// before the function works on the result; what the function produces is not
// evaluated again. "/Url" and the script languages are not here.
#include <QString>

#include <optional>

#include "expansion/ExpansionServices.h"
#include "expansion/ExpansionText.h"

class ExpansionProcessor;

namespace IncludeFunctions {

// "/Repeat" counts above this give the empty text.
inline constexpr qsizetype maximumRepeatCount = 0x100000;
// All "/Repeat" results of one expansion together may hold this many UTF-16
// units; nested repeats multiply, so a result beyond it is the empty text.
inline constexpr qsizetype maximumRepeatedUnits = 0x100000;

// How a function evaluates its parameter.
struct Evaluation {
    ExpansionProcessor& processor;
    const ExpansionVariables& variables;
    bool runScripts;

    // Markers evaluated, formats dropped.
    QString plain(const QString& text) const;
    QString plain(const ExpansionText& text) const { return plain(text.string()); }
    // Markers evaluated in place, formats kept.
    ExpansionText formatted(ExpansionText text) const;
};

// The canonical spelling of a text function's name ("/uppercase" →
// "/Uppercase"), none for anything else ("/IncUpAll" only as written).
std::optional<QString> canonicalFunctionName(const QString& name);

// The result of a text function other than "/Url"; none when the name is not
// one of them.
std::optional<ExpansionText> functionResult(const QString& name, const ExpansionText& parameter,
                                            const Evaluation& evaluation);

}  // namespace IncludeFunctions
