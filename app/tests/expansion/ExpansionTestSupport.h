#pragma once
// Fakes of what the expansion processor asks of the application, and a
// fixture that gives every test a private settings store, an empty context
// and fresh services.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <absl/time/civil_time.h>
#include <absl/time/time.h>

#include <memory>
#include <ostream>
#include <vector>

#include "expansion/ExpansionContext.h"
#include "expansion/ExpansionMarks.h"
#include "expansion/ExpansionProcessor.h"
#include "foundation/LWDefaults.h"

// Failures show texts as text.
inline void PrintTo(const QString& text, std::ostream* stream) {
    *stream << '"' << text.toStdString() << '"';
}

namespace expansion_test {

class FakeHost final : public ExpansionHost {
  public:
    QString buffer;
    std::optional<QString> clipboard;
    std::optional<QString> savedClipboard;
    std::optional<FrontProcessFacts> front;
    QString includes;
    int clipboardReads = 0;
    int bufferClears = 0;
    int pauses = 0;
    int optionClears = 0;
    QMap<QString, QString> options;

    QString typingBufferText() override { return buffer; }
    void clearTypingBuffer() override { ++bufferClears; }
    std::optional<FrontProcessFacts> frontProcess() override { return front; }
    std::optional<QString> clipboardText() override {
        ++clipboardReads;
        return clipboard;
    }
    std::optional<QString> savedClipboardText() override { return savedClipboard; }
    void clearExpansionOptions() override {
        ++optionClears;
        options.clear();
    }
    void setExpansionOption(const QString& key, const std::optional<QString>& value) override {
        if (value) {
            options.insert(key, *value);
        } else {
            options.remove(key);
        }
    }
    void pauseTemporarily() override { ++pauses; }
    QString includesFolderPath() override { return includes; }
};

// Answers the input form from a table.
class TableForm final : public ExpansionInputForm {
  public:
    bool confirm = true;
    QMap<QString, QString> answers;
    QStringList askedKeys;
    ExpansionVariables askedPresets;
    int asks = 0;

    bool askForInputFields(const QStringList& keys, const ExpansionVariables& presets) override {
        ++asks;
        askedKeys = keys;
        askedPresets = presets;
        return confirm;
    }
    std::optional<QString> placeholderForKey(const QString& key) override {
        if (!answers.contains(key)) {
            return std::nullopt;
        }
        return answers.value(key);
    }
    bool placeholderNeedsPostprocessing(const QString&) override { return false; }
};

class FakeSetList final : public ExpansionSetList {
  public:
    struct Set {
        QString name;
        bool enabled;
    };
    std::vector<Set> sets;
    std::vector<int> invalidatedFrom;

    int setCount() override { return static_cast<int>(sets.size()); }
    QString visibleNameAt(int index) override { return sets[static_cast<std::size_t>(index)].name; }
    bool setIsEnabledAt(int index) override { return sets[static_cast<std::size_t>(index)].enabled; }
    void setSetIsEnabledAt(int index, bool enabled) override {
        sets[static_cast<std::size_t>(index)].enabled = enabled;
    }
    void invalidateSetOverlapsFromSetAt(int index) override { invalidatedFrom.push_back(index); }
};

// Resolves key names from a table; other names give an error.
class TableKeyResolver final : public KeyMarkerResolver {
  public:
    QMap<QString, KeyMarkerComponents> table;
    KeyMarkerComponents componentsOfKeyMarker(const QString& marker) override {
        if (table.contains(marker)) {
            return table.value(marker);
        }
        KeyMarkerComponents components;
        components.error = QStringLiteral(" (unknown key)");
        return components;
    }
};

inline std::unique_ptr<LWDefaults> makeStore(const QString& folder) {
    LWDefaults::Options options;
    options.directory = folder;
    options.bundleReader = []() -> std::optional<QVariantMap> { return QVariantMap(); };
    auto store = std::make_unique<LWDefaults>(options);
    store->loadInitialValues();
    return store;
}

// 5 March 2024, 09:07:03 in Zurich.
inline absl::TimeZone zurich() {
    absl::TimeZone zone;
    EXPECT_TRUE(absl::LoadTimeZone("Europe/Zurich", &zone));
    return zone;
}
inline absl::Time referenceMoment() {
    return absl::FromCivil(absl::CivilSecond(2024, 3, 5, 9, 7, 3), zurich());
}

class ExpansionFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(folder.isValid());
        store = makeStore(folder.path());
        ExpansionContext::resetForTesting();
        ExpansionContext::setStore(store.get());
        host = std::make_shared<FakeHost>();
        form = std::make_shared<TableForm>();
        sets = std::make_shared<FakeSetList>();
        keys = std::make_shared<TableKeyResolver>();
        keys->table.insert(QString::fromUtf16(u"{key:\u21A9}"), KeyMarkerComponents{{}, 36, 1, {}, {}});
        ExpansionServices services;
        services.keyMarkers = keys;
        services.host = host;
        services.inputForm = form;
        services.sets = sets;
        ExpansionProcessor::setServices(services);
        ExpansionProcessor::setCaptureGroups(std::nullopt);
        ExpansionProcessor::resetBackspacesFromScripts();
    }
    void TearDown() override {
        ExpansionContext::resetForTesting();
        ExpansionContext::setStore(nullptr);
        ExpansionProcessor::setServices({});
        ExpansionProcessor::setCaptureGroups(std::nullopt);
    }

    static ExpansionRule plainRule(const QString& expansion) {
        ExpansionRule rule;
        rule.abbreviation = QStringLiteral("xab");
        rule.expansionString = expansion;
        rule.setName = QStringLiteral("Work");
        return rule;
    }
    // Processes a plain expansion at the reference moment; the marker date is
    // read in Zurich.
    QString process(const QString& expansion, const QString& pattern = QStringLiteral("xab")) {
        ExpansionProcessor processor(plainRule(expansion), pattern, referenceMoment());
        ExpansionContext::loadExpansionContext();
        return processor.processExpansion().string();
    }
    // Evaluates markers only (second pass) with the zone fixed to Zurich.
    QString evaluate(const QString& text, ExpansionRule rule = plainRule(QString())) {
        ExpansionContext::setContextObjectForKey(QStringLiteral("Europe/Zurich"),
                                                 QStringLiteral("timeZone"));
        ExpansionProcessor processor(std::move(rule), QStringLiteral("xab"), referenceMoment());
        return processor.parseString(text, {}, nullptr, true);
    }

    QTemporaryDir folder;
    std::unique_ptr<LWDefaults> store;
    std::shared_ptr<FakeHost> host;
    std::shared_ptr<TableForm> form;
    std::shared_ptr<FakeSetList> sets;
    std::shared_ptr<TableKeyResolver> keys;
};

inline QString separator(const QString& content) {
    return ExpansionMarks::expansionSeparatorWithContent(content);
}

}  // namespace expansion_test
