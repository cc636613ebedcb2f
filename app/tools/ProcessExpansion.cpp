// quillmate-process: processes one rule's expansion from outside the
// application and prints the result with its in-band marks written as
// readable tags, so that the processor can be checked from a shell.
//
//   quillmate-process [FILE]      (standard input without FILE)
//
// The input is one JSON object:
//   "rule": {"abbreviation", "expansion", "formatted" (bool), "wholeWord",
//            "dateLanguage", "set"}   the matched rule
//   "pattern"        the typed text that matched
//   "captureGroups"  [whole match, group 1, ...] of a regular expression
//   "context"        {name: text} expansion context before the expansion (its
//                    temporary keys, such as "timeZone", are cleared when the
//                    expansion starts: assign those in the expansion)
//   "now"            "YYYY-MM-DDTHH:MM:SS", the moment of the expansion, read
//                    in "zone" (default: the present moment)
//   "zone"           the local time zone (default: the system's)
//   "clipboard", "typingBuffer"   what the clipboard and the typing buffer hold
//   "fields"         {placeholder key: value} answers of the input form
//                    (without it a form is cancelled)
//   "form"           true: show the real input form instead (on the display
//                    in DISPLAY, handing the keyboard back to the window that
//                    had it; offscreen without a display)
// Output: the processed text; a cancelled expansion prints "<cancelled:TYPE>"
// instead and ends with status 3. The user's own settings are not touched:
// the context lives in a temporary folder for the run.
#include <QFile>
#include <QApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <absl/time/civil_time.h>
#include <absl/time/time.h>

#include <cstdio>
#include <memory>

#include "expansion/ExpansionContext.h"
#include "expansion/ExpansionMarks.h"
#include "expansion/ExpansionProcessor.h"
#include "foundation/LWDefaults.h"
#include "platform/x11/FocusControlX11.h"
#include "platform/x11/X11WindowSystem.h"
#include "windows/forms/FormController.h"

namespace {

class ToolHost final : public ExpansionHost {
  public:
    QString buffer;
    std::optional<QString> clipboard;
    QString typingBufferText() override { return buffer; }
    std::optional<QString> clipboardText() override { return clipboard; }
};

class ToolForm final : public ExpansionInputForm {
  public:
    QJsonObject fields;
    bool askForInputFields(const QStringList&, const ExpansionVariables&) override { return true; }
    std::optional<QString> placeholderForKey(const QString& key) override {
        if (!fields.contains(key)) {
            return std::nullopt;
        }
        return fields.value(key).toString();
    }
    bool placeholderNeedsPostprocessing(const QString&) override { return false; }
};

int fail(const char* message) {
    std::fprintf(stderr, "quillmate-process: %s\n", message);
    return 2;
}

std::optional<absl::Time> momentFrom(const QString& text, const absl::TimeZone& zone) {
    absl::CivilSecond civil;
    if (!absl::ParseCivilTime(text.toStdString(), &civil)) {
        return std::nullopt;
    }
    return absl::FromCivil(civil, zone);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 2) {
        return fail("usage: quillmate-process [FILE]");
    }
    QByteArray input;
    if (argc == 2) {
        QFile file(QString::fromLocal8Bit(argv[1]));
        if (!file.open(QIODevice::ReadOnly)) {
            return fail("cannot read the input file");
        }
        input = file.readAll();
    } else {
        QFile in;
        if (!in.open(stdin, QIODevice::ReadOnly)) {
            return fail("cannot read standard input");
        }
        input = in.readAll();
    }
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(input, &error);
    if (!document.isObject()) {
        std::fprintf(stderr, "quillmate-process: the input is not a JSON object (%s)\n",
                     qPrintable(error.errorString()));
        return 2;
    }
    const QJsonObject root = document.object();

    // The zone must be chosen before anything reads the local zone.
    const QString zoneName = root.value(QStringLiteral("zone")).toString();
    if (!zoneName.isEmpty()) {
        qputenv("TZ", zoneName.toUtf8());
    }
    const bool realForm = root.value(QStringLiteral("form")).toBool();
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM",
                realForm && !qEnvironmentVariableIsEmpty("DISPLAY") ? "xcb" : "offscreen");
    }
    QApplication application(argc, argv);

    QTemporaryDir settingsFolder;
    if (!settingsFolder.isValid()) {
        return fail("cannot create a temporary settings folder");
    }
    LWDefaults::Options options;
    options.directory = settingsFolder.path();
    options.bundleReader = []() -> std::optional<QVariantMap> { return QVariantMap(); };
    LWDefaults store(options);
    store.loadInitialValues();
    ExpansionContext::setStore(&store);

    const QJsonObject ruleObject = root.value(QStringLiteral("rule")).toObject();
    ExpansionRule rule;
    rule.abbreviation = ruleObject.value(QStringLiteral("abbreviation")).toString();
    rule.expansionString = ruleObject.value(QStringLiteral("expansion")).toString();
    if (ruleObject.value(QStringLiteral("formatted")).toBool()) {
        rule.expansionType = ExpansionRule::formattedText;
        rule.formattedExpansion = AttributedString(rule.expansionString);
    }
    rule.wholeWord = ruleObject.value(QStringLiteral("wholeWord")).toBool();
    rule.dateLanguage = ruleObject.value(QStringLiteral("dateLanguage")).toString();
    rule.setName = ruleObject.value(QStringLiteral("set")).toString();

    auto host = std::make_shared<ToolHost>();
    host->buffer = root.value(QStringLiteral("typingBuffer")).toString();
    if (root.contains(QStringLiteral("clipboard"))) {
        host->clipboard = root.value(QStringLiteral("clipboard")).toString();
    }
    ExpansionServices services;
    services.host = host;
    std::unique_ptr<platform::x11::X11WindowSystem> windows;
    if (realForm) {
        std::shared_ptr<platform::x11::FocusControlX11> focus;
        if (QGuiApplication::platformName() == QLatin1String("xcb")) {
            windows = std::make_unique<platform::x11::X11WindowSystem>(qgetenv("DISPLAY"));
            focus = std::make_shared<platform::x11::FocusControlX11>(*windows);
        }
        InputFormHooks hooks;
        if (focus) {
            hooks.triggeringKeyTime = [focus] { return focus->serverTime(); };
        }
        services.inputForm = FormController::makeInputForm(focus, hooks, &store);
    } else if (root.contains(QStringLiteral("fields"))) {
        auto form = std::make_shared<ToolForm>();
        form->fields = root.value(QStringLiteral("fields")).toObject();
        services.inputForm = form;
    }
    ExpansionProcessor::setServices(services);

    const QJsonObject context = root.value(QStringLiteral("context")).toObject();
    for (auto it = context.begin(); it != context.end(); ++it) {
        ExpansionContext::setContextObjectForKey(it.value().toString(), it.key());
    }
    if (root.contains(QStringLiteral("captureGroups"))) {
        QStringList groups;
        for (const QJsonValue& group : root.value(QStringLiteral("captureGroups")).toArray()) {
            groups.append(group.toString());
        }
        ExpansionProcessor::setCaptureGroups(groups);
    }

    std::optional<absl::Time> now;
    if (root.contains(QStringLiteral("now"))) {
        absl::TimeZone zone = absl::LocalTimeZone();
        if (!zoneName.isEmpty() && !absl::LoadTimeZone(zoneName.toStdString(), &zone)) {
            return fail("unknown zone");
        }
        now = momentFrom(root.value(QStringLiteral("now")).toString(), zone);
        if (!now) {
            return fail("\"now\" is not YYYY-MM-DDTHH:MM:SS");
        }
    }

    ExpansionProcessor::resetBackspacesFromScripts();
    ExpansionProcessor processor(rule, root.value(QStringLiteral("pattern")).toString(), now);
    const ExpansionText result = processor.processExpansion();
    ExpansionContext::flushPendingSave();
    ExpansionContext::setStore(nullptr);
    ExpansionProcessor::setServices({});

    if (const std::optional<QString> cancelled = ExpansionProcessor::expansionCancellationType()) {
        std::printf("<cancelled:%s>\n", qPrintable(*cancelled));
        return 3;
    }
    const QByteArray text = ExpansionMarks::escapedForDisplay(result.string()).toUtf8();
    std::fwrite(text.constData(), 1, static_cast<std::size_t>(text.size()), stdout);
    std::fputc('\n', stdout);
    return 0;
}
