#include "windows/assistants/MarkerAssistant.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QLayout>
#include <QPushButton>

#include "expansion/ExpansionProcessor.h"
#include "foundation/Logger.h"
#include "model/storage/AssetsFolder.h"
#include "windows/assistants/AssistantRegistry.h"

namespace assistants {

namespace {

const char* const tagProperty = "markerAssistantTag";

struct ClassState {
    AssistantHost host;
    QPointer<MarkerAssistant> current;
    std::optional<QString> recordedVariableName;
    std::optional<QString> recordedFieldText;
};

ClassState& classState() {
    static ClassState state;
    return state;
}

}  // namespace

MarkerAssistant::MarkerAssistant(QWidget* parent) : QDialog(parent) {
    tagGroup_ = new QButtonGroup(this);
    // Radio behaviour is kept by selectTagButton, which may also turn every
    // button off.
    tagGroup_->setExclusive(false);
    connect(tagGroup_, &QButtonGroup::idClicked, this, [this](int tag) { selectTagButton(tag); });
    connect(this, &QDialog::finished, this, [this](int code) {
        if (!ended_) {
            ended_ = true;
            assistantEnded(code);
        }
    });
}

MarkerAssistant::~MarkerAssistant() = default;

// --- Class level ---------------------------------------------------------------------------

void MarkerAssistant::setHost(AssistantHost host) {
    classState().host = std::move(host);
}

const AssistantHost& MarkerAssistant::host() {
    return classState().host;
}

std::optional<QString> MarkerAssistant::variableNameIn(const QString& text, qsizetype index) {
    return MarkerClassification::variableNameIn(text, index);
}

MarkerClassification::IncludeLookup MarkerAssistant::includeLookup() {
    MarkerClassification::IncludeLookup lookup;
    lookup.isFunctionName = [](const QString& word) { return ExpansionProcessor::isFunctionName(word); };
    lookup.isScriptLanguage = [](const QString& word) { return ExpansionProcessor::isScriptLanguage(word); };
    lookup.isIncludableItem = [](const QString& word) {
        return ExpansionProcessor::isFunctionName(word) || ExpansionProcessor::isScriptLanguage(word) ||
               !AssetsFolder::includablePathForItem(word).isEmpty();
    };
    lookup.longestIncludableItem = [] { return AssetsFolder::longestIncludableItem(); };
    return lookup;
}

std::optional<QString> MarkerAssistant::markerInfoForString(const QString& marker) {
    const MarkerClassification::Classification found =
        MarkerClassification::classifyMarker(marker, includeLookup());
    if (found.recordsField) {
        classState().recordedVariableName = found.variableName;
        classState().recordedFieldText = found.fieldText;
    }
    if (!found.infoKey) {
        return std::nullopt;
    }
    // Without a translation the key comes back; a translation keeps "}:kind".
    return QCoreApplication::translate("MarkerAssistant", found.infoKey->toUtf8().constData());
}

QString MarkerAssistant::includeOrFunctionInfo(const QString& word) {
    const QString key = MarkerClassification::includeOrFunctionInfo(word, includeLookup());
    return QCoreApplication::translate("MarkerAssistant", key.toUtf8().constData());
}

std::optional<QString> MarkerAssistant::recordedVariableName() {
    return classState().recordedVariableName;
}

std::optional<QString> MarkerAssistant::recordedFieldText() {
    return classState().recordedFieldText;
}

MarkerAssistant* MarkerAssistant::currentAssistant() {
    return classState().current;
}

MarkerAssistant* MarkerAssistant::openAssistantForMarker(const QString& marker) {
    ClassState& state = classState();
    if (MarkerAssistant* earlier = state.current) {
        // One assistant at a time: an earlier one still shown ends as cancelled.
        state.current = nullptr;
        if (!earlier->ended_) {
            earlier->cancelAssistant();
        }
    }
    const std::optional<QString> info = markerInfoForString(marker);
    const std::optional<QString> kind = info ? MarkerClassification::assistantKindOfInfo(*info) : std::nullopt;
    if (!kind) {
        return nullptr;
    }
    const AssistantFactory factory = assistantFactoryForKind(*kind);
    if (!factory) {
        Logger::logWithLevel(Logger::Trace, "class %@ not found", *kind + QStringLiteral("Assistant"));
        return nullptr;
    }
    MarkerAssistant* assistant = factory(state.host.window);
    if (assistant == nullptr) {
        Logger::logWithLevel(Logger::Warning, "assistant window for %@ couldn't be loaded",
                             *kind + QStringLiteral("Assistant"));
        return nullptr;
    }
    state.current = assistant;
    assistant->loadTaggedButtons();
    assistant->setInitialMarkerString(marker);
    assistant->setWindowModality(state.host.window != nullptr ? Qt::WindowModal : Qt::ApplicationModal);
    assistant->setAttribute(Qt::WA_DeleteOnClose, false);
    assistant->adjustSize();
    if (state.host.place) {
        state.host.place(*assistant, assistant->maximumHeight());
    }
    const QRect frame = assistant->frameGeometry();
    Logger::logWithLevel(Logger::Trace, "assistant window: {{%d, %d}, {%d, %d}}", frame.x(), frame.y(),
                         frame.width(), frame.height());
    assistant->open();
    return assistant;
}

// --- One assistant ---------------------------------------------------------------------------

QStringList MarkerAssistant::markersForTags() const {
    return {};
}

void MarkerAssistant::setButtonTag(QAbstractButton* button, int tag) {
    button->setProperty(tagProperty, tag);
    button->setCheckable(true);
}

void MarkerAssistant::loadTaggedButtons() {
    markersForTags_ = markersForTags();
    Logger::logWithLevel(Logger::Trace, "markers: %tu", std::size_t(markersForTags_.size()));
    if (markersForTags_.isEmpty()) {
        return;
    }
    taggedButtons_ = QList<QPointer<QAbstractButton>>(markersForTags_.size() + 1);
    // Only the dialog's own buttons count, not those inside boxes.
    for (QObject* child : children()) {
        auto* button = qobject_cast<QAbstractButton*>(child);
        if (button == nullptr) {
            continue;
        }
        bool ok = false;
        const int tag = button->property(tagProperty).toInt(&ok);
        if (ok && tag >= 1 && tag <= markersForTags_.size()) {
            taggedButtons_[tag] = button;
            tagGroup_->addButton(button, tag);
        }
    }
}

QAbstractButton* MarkerAssistant::taggedButton(qint64 tag) const {
    if (tag < 1 || tag >= taggedButtons_.size()) {
        return nullptr;
    }
    return taggedButtons_.at(tag);
}

void MarkerAssistant::selectTagButton(qint64 tag) {
    if (selectedTag_ > 0) {
        if (QAbstractButton* on = taggedButton(selectedTag_)) {
            on->setChecked(false);
        }
        selectedTag_ = 0;
    }
    if (QAbstractButton* button = taggedButton(tag)) {
        button->setChecked(true);
        selectedTag_ = tag;
    }
}

void MarkerAssistant::selectButtonForMarker(const QString& marker) {
    const qsizetype index = markersForTags_.indexOf(marker);
    selectTagButton(index > 0 ? index : 0);
}

void MarkerAssistant::setInitialMarkerString(const QString& marker) {
    initialMarkerString_ = marker;
    if (marker.size() >= 2) {
        selectButtonForMarker(marker.mid(1, marker.size() - 2));
    }
}

int MarkerAssistant::maximumHeight() const {
    return frameGeometry().height();
}

std::optional<QString> MarkerAssistant::selectedMarker() const {
    if (selectedTag_ > 0 && selectedTag_ < markersForTags_.size()) {
        return markersForTags_.at(selectedTag_);
    }
    return std::nullopt;
}

std::optional<QString> MarkerAssistant::resultingMarker() const {
    const std::optional<QString> marker = selectedMarker();
    if (!marker) {
        return std::nullopt;
    }
    return u'{' + *marker + u'}';
}

QDialogButtonBox* MarkerAssistant::addButtonBox() {
    if (buttonBox_ == nullptr) {
        buttonBox_ = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
        connect(buttonBox_->button(QDialogButtonBox::Ok), &QAbstractButton::clicked, this,
                &MarkerAssistant::confirmAssistant);
        connect(buttonBox_->button(QDialogButtonBox::Cancel), &QAbstractButton::clicked, this,
                &MarkerAssistant::cancelAssistant);
        if (layout() != nullptr) {
            layout()->addWidget(buttonBox_);
        }
    }
    return buttonBox_;
}

void MarkerAssistant::confirmAssistant() {
    if (ended_) {
        return;
    }
    const std::optional<QString> result = resultingMarker();
    const MarkerTarget range = targetRange_;
    // The host is read before the sheet ends: ending may delete the assistant.
    const auto replace = host().replaceMarkerAtRange;
    QDialog::done(1);
    if (result && replace) {
        replace(range, *result);
    }
}

void MarkerAssistant::cancelAssistant() {
    if (ended_) {
        return;
    }
    QDialog::done(0);
}

void MarkerAssistant::assistantEnded(int returnCode) {
    Logger::logWithLevel(Logger::Trace, "assistant ended: %zd", std::ptrdiff_t(returnCode));
    if (classState().current == this) {
        classState().current = nullptr;
    }
    deleteLater();
}

}  // namespace assistants
