#pragma once
// A set list over the in-memory store with the import placed on it, and the
// window's services recorded: alerts, selections, Trash copies and the
// subscription sheet.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QUuid>

#include "exchange/SetListImport.h"
#include "model/subscriptions/PublisherIdentity.h"
#include "setlist/SetListTestSupport.h"

namespace exchange_test {

using namespace setlist_test;

class ImportFixture {
  public:
    ImportFixture() {
        PublisherIdentity::Services identity;
        identity.loadSetRules = [this](AbbreviationSet& set) {
            return f.store->fetchRules(set).value_or(QList<AbbreviationPtr>());
        };
        identity.storedOwnerSets = [] { return QHash<QString, QString>(); };
        PublisherIdentity::install(identity);
    }
    ~ImportFixture() {
        import.reset();
        f.storage.reset();
        PublisherIdentity::install({});
    }

    exchange::SetListImport& start() {
        f.start(false);
        exchange::SetListImportServices services;
        services.folderOption = [this] { return folderOption; };
        services.openSubscriptionSheet = [this](const QString& url) { sheetURLs.append(url); };
        services.showAlert = [this](const QString& message, const QString& informative) {
            alerts.append(message);
            alertDetails.append(informative);
        };
        services.keepCopyInTrash = [this](AbbreviationSet& set) {
            trashCopies.append(set.visibleName());
            return trashWorks;
        };
        services.reloadAndSelect = [this](AbbreviationSet* set) {
            selections.append(set != nullptr ? set->visibleName() : QStringLiteral("(none)"));
        };
        services.core.loadSets = [this] {
            ++coreLoads;
            return coreSets;
        };
        services.core.loadSetRules = [](AbbreviationSet&) { return std::optional<QList<AbbreviationPtr>>(); };
        services.core.importCSVFile = [this](const QString&) {
            if (beforeCoreCSV) {
                beforeCoreCSV();
            }
            return coreAnswer;
        };
        if (storeNewSet) {
            services.core.storeNewSet = storeNewSet;
        }
        services.core.saveBlobs = saveBlobs;
        services.core.importEspansoFile = [this](const QString&) { return coreAnswer; };
        services.core.importATextFile = [this](const QString&) { return coreAnswer; };
        import = std::make_unique<exchange::SetListImport>(*f.storage, services);
        return *import;
    }

    QStringList names() {
        QStringList result;
        for (AbbreviationSet* set : f.storage->setsWithoutHeaders()) {
            result.append(set->visibleName());
        }
        return result;
    }
    QString write(const QString& name, const QByteArray& bytes) {
        const QString path = dir.filePath(name);
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write(bytes);
        return path;
    }
    AbbreviationSetPtr named(const QString& name) { return f.storage->setWithName(name); }

    SetListFixture f;
    QTemporaryDir dir;
    std::unique_ptr<exchange::SetListImport> import;
    bool folderOption = false;
    bool trashWorks = true;
    QString coreAnswer;
    // Runs where the core's CSV import runs, before it answers.
    std::function<void()> beforeCoreCSV;
    // Stores a set read from a set file where it is read (null: the
    // in-memory store's, which stores nothing there).
    std::function<std::optional<SetSaveAnswer>(AbbreviationSet&)> storeNewSet;
    // Stores the expansions of the rules a reader made in one batch (null:
    // each rule stores its own as it is made).
    SaveBlobs saveBlobs;
    QList<AbbreviationSetPtr> coreSets;
    int coreLoads = 0;
    QStringList alerts, selections, trashCopies, sheetURLs;
    QStringList alertDetails;  // the informative text of each alert
};

// A set outside the list with plain rules in order.
inline AbbreviationSetPtr looseSet(const QString& name, const Pairs& rules) {
    auto set = std::make_shared<AbbreviationSet>();
    set->setVisibleName(name);
    if (set->uuid().isEmpty()) {
        set->setUuid(QUuid::createUuid().toString(QUuid::WithoutBraces));
    }
    QList<AbbreviationPtr> list;
    for (const auto& [abbreviation, expansion] : rules) {
        AbbreviationPtr rule = Abbreviation::abbreviationWithExpansion(abbreviation, expansion);
        rule->setRank(list.size() + 1.0);
        rule->setContainingSetTemporarily(set.get());
        list.append(rule);
    }
    set->setList(list);
    return set;
}

}  // namespace exchange_test
