#pragma once
// What the expansion processor asks of the rest of the application, each
// behind a small interface so that the processor runs headless: the
// keystroke side and the desktop (typing buffer, clipboard, front
// application, output options, pausing), the input form, the list of sets,
// the calculator, include functions and scripts, nested expansions and
// preprocessing, and key names. Parts that have not been built yet answer
// through the "unavailable" implementations below, which say so (in the
// text or the log) instead of pretending to work.
#include <QMap>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

#include "expansion/ExpansionText.h"

class ExpansionProcessor;

using ExpansionVariables = QMap<QString, QString>;

struct FrontProcessFacts {
    QString name;
    QString path;
    QString identifier;  // the window class, else the executable's name
    QString version;
};

// The keystroke side, the desktop and the main window.
class ExpansionHost {
  public:
    virtual ~ExpansionHost() = default;
    // The text typed since the last reset of the typing buffer.
    virtual QString typingBufferText() { return {}; }
    virtual void clearTypingBuffer() {}
    virtual std::optional<FrontProcessFacts> frontProcess() { return std::nullopt; }
    // The clipboard's plain text, nothing when it holds none.
    virtual std::optional<QString> clipboardText() { return std::nullopt; }
    // The plain text of the clipboard contents saved before this expansion
    // (nothing when nothing was saved or it holds no text).
    virtual std::optional<QString> savedClipboardText() { return std::nullopt; }
    virtual void clearExpansionOptions() {}
    virtual void setExpansionOption(const QString& key, const std::optional<QString>& value) {
        (void)key;
        (void)value;
    }
    // Pauses expansion until the user resumes it; empties the typing buffer.
    virtual void pauseTemporarily() {}
    virtual QString includesFolderPath() { return {}; }
    // Whether the user's keys are held back while output plays: nothing may
    // then wait on the network.
    virtual bool userKeysHeld() { return false; }
};

// The input form. The processor computes the presets; the form closes the
// main window, pauses expansion, shows itself modally and restores what it
// changed.
class ExpansionInputForm {
  public:
    virtual ~ExpansionInputForm() = default;
    // True when the user confirmed the form.
    virtual bool askForInputFields(const QStringList& keys, const ExpansionVariables& presets) = 0;
    virtual std::optional<QString> placeholderForKey(const QString& key) = 0;
    virtual bool placeholderNeedsPostprocessing(const QString& key) = 0;
};

// The sets, in list order without headers.
class ExpansionSetList {
  public:
    virtual ~ExpansionSetList() = default;
    virtual int setCount() = 0;
    virtual QString visibleNameAt(int index) = 0;
    virtual bool setIsEnabledAt(int index) = 0;
    virtual void setSetIsEnabledAt(int index, bool enabled) = 0;
    // Invalidates the overlaps of that set and of every set after it.
    virtual void invalidateSetOverlapsFromSetAt(int index) = 0;
};

// The calculator of calculated markers and the quick-search calculator's
// variables.
class ExpansionCalculator {
  public:
    virtual ~ExpansionCalculator() = default;
    // The result text of a calculation ({{#…}}, or a value beginning with
    // "#"); markers inside the expression are replaced through the processor.
    virtual QString expressionResult(ExpansionProcessor& processor, const QString& expression,
                                     const ExpansionVariables& variables,
                                     QStringList* collection, bool runScripts) = 0;
    // The quick-search calculator's variables as "calculator_" + name → text.
    virtual ExpansionVariables variablesAsStringsDictionary() = 0;
    // Writes changed "calculator_" values back; answers the "calculator_"
    // keys found.
    virtual QStringList setVariablesFromStringDictionary(const ExpansionVariables& values) = 0;
};

// Include files, text functions and script markers.
class ExpansionIncludes {
  public:
    virtual ~ExpansionIncludes() = default;
    // The length of the include name at the start of the text, 0 for none.
    virtual qsizetype includableNameLength(QStringView text) = 0;
    // Whether some include name begins with the text: only then can markers
    // after it complete a name, and only then is a marker's content
    // evaluated just to look for one.
    virtual bool isIncludableNamePrefix(QStringView text) = 0;
    virtual ExpansionText includeResult(ExpansionProcessor& processor, const QString& name,
                                        const ExpansionText& parameter,
                                        const ExpansionVariables& variables,
                                        QStringList* collection, bool runScripts) = 0;
};

// Nested expansions and preprocessing scripts.
class ExpansionNesting {
  public:
    virtual ~ExpansionNesting() = default;
    virtual void includeNestedExpansions(ExpansionProcessor& processor, ExpansionText& source) = 0;
    // Runs the text's preprocessing script, when it has one, in place.
    virtual void preprocessExpansionWithScript(ExpansionProcessor& processor, QString& text) = 0;
};

// The parts of a {key:…} marker, as the key assistant resolves key names.
struct KeyMarkerComponents {
    std::optional<QString> error;
    int keyCode = 0;
    int repeat = 1;
    QString modifierString;
    std::optional<QString> debug;
};

class KeyMarkerResolver {
  public:
    virtual ~KeyMarkerResolver() = default;
    virtual KeyMarkerComponents componentsOfKeyMarker(const QString& marker) = 0;
};

// Everything together; members left empty get the unavailable defaults.
struct ExpansionServices {
    std::shared_ptr<ExpansionHost> host;
    std::shared_ptr<ExpansionInputForm> inputForm;
    std::shared_ptr<ExpansionSetList> sets;
    std::shared_ptr<ExpansionCalculator> calculator;
    std::shared_ptr<ExpansionIncludes> includes;
    std::shared_ptr<ExpansionNesting> nesting;
    std::shared_ptr<KeyMarkerResolver> keyMarkers;

    // Fills every empty member with its unavailable default.
    void completeWithDefaults();
};

// The defaults until the parts that fill these interfaces exist.
class UnavailableInputForm final : public ExpansionInputForm {
  public:
    // No form can be shown: the expansion is cancelled as a cancelled form.
    bool askForInputFields(const QStringList& keys, const ExpansionVariables& presets) override;
    std::optional<QString> placeholderForKey(const QString&) override { return std::nullopt; }
    bool placeholderNeedsPostprocessing(const QString&) override { return false; }
};

class UnavailableSetList final : public ExpansionSetList {
  public:
    int setCount() override { return 0; }
    QString visibleNameAt(int) override { return {}; }
    bool setIsEnabledAt(int) override { return false; }
    void setSetIsEnabledAt(int, bool) override {}
    void invalidateSetOverlapsFromSetAt(int) override {}
};

class UnavailableCalculator final : public ExpansionCalculator {
  public:
    static QString unavailableResult();  // "## calculations are not available ##"
    QString expressionResult(ExpansionProcessor&, const QString&, const ExpansionVariables&,
                             QStringList*, bool) override {
        return unavailableResult();
    }
    ExpansionVariables variablesAsStringsDictionary() override { return {}; }
    QStringList setVariablesFromStringDictionary(const ExpansionVariables& values) override;
};

class NoIncludes final : public ExpansionIncludes {
  public:
    qsizetype includableNameLength(QStringView) override { return 0; }
    bool isIncludableNamePrefix(QStringView) override { return false; }
    ExpansionText includeResult(ExpansionProcessor&, const QString&, const ExpansionText&,
                                const ExpansionVariables&, QStringList*, bool) override {
        return {};
    }
};

class NoNesting final : public ExpansionNesting {
  public:
    void includeNestedExpansions(ExpansionProcessor&, ExpansionText&) override {}
    void preprocessExpansionWithScript(ExpansionProcessor&, QString&) override {}
};

class UnavailableKeyMarkerResolver final : public KeyMarkerResolver {
  public:
    KeyMarkerComponents componentsOfKeyMarker(const QString& marker) override;
};
