#include "model/setlist/SetAssignments.h"

#include "foundation/Logger.h"
#include "model/AbbreviationSet.h"
#include "model/setlist/SetStorage.h"

namespace {

const QString& allApplications() {
    static const QString star = QStringLiteral("*");
    return star;
}

bool isGeneral(const QString& name) {
    return name.isEmpty() || name == allApplications();
}

// Application name → the sets active there, in list order, from each set's
// own `applications` dictionary (a name a set lists as inactive is named all
// the same).
QHash<QString, QList<AbbreviationSet*>> assignedSetsByApplication(
    const QList<AbbreviationSet*>& sets) {
    QHash<QString, QList<AbbreviationSet*>> assigned;
    for (AbbreviationSet* set : sets) {
        const QVariantMap applications = set->applications();
        for (auto it = applications.constBegin(); it != applications.constEnd(); ++it) {
            QList<AbbreviationSet*>& active = assigned[it.key()];
            if (it.value().toBool()) {
                active.append(set);
            }
        }
    }
    return assigned;
}

// Whether any set is assigned to a particular application: only then do
// the assignments choose sets.
bool assignmentsNameAnApplication(const QList<QString>& applicationNames) {
    return applicationNames.size() > 1 ||
           (applicationNames.size() == 1 && applicationNames.constFirst() != allApplications());
}

}  // namespace

const SetAssignments::Dictionary& SetAssignments::setAssignmentDictionary() {
    if (!dictionary_) {
        const QHash<QString, QList<AbbreviationSet*>> assigned =
            assignedSetsByApplication(storage_.setsWithoutHeaders());
        Dictionary built;
        built.reserve(assigned.size());
        for (auto it = assigned.constBegin(); it != assigned.constEnd(); ++it) {
            QStringList& ids = built[it.key()];
            for (AbbreviationSet* set : it.value()) {
                ids.append(set->uniqueID());
            }
        }
        dictionary_ = std::move(built);
    }
    return *dictionary_;
}

bool SetAssignments::setAssignmentsInUse() const {
    return dictionary_ && assignmentsNameAnApplication(dictionary_->keys());
}

void SetAssignments::saveSetAssignmentDictionary(const std::optional<Dictionary>& view) {
    if (view && *view == setAssignmentDictionary()) {
        Logger::logWithLevel(Logger::Info, "equal assignment");
        return;
    }
    Logger::logWithLevel(Logger::Debug, "save assignment");
    storage_.willChange(QStringLiteral("saveSetAssignmentDictionary"));
    const QList<AbbreviationSet*> sets = storage_.setsWithoutHeaders();
    for (AbbreviationSet* set : sets) {
        QVariantMap applications;
        if (view) {
            const QString id = set->uniqueID();
            for (auto it = view->constBegin(); it != view->constEnd(); ++it) {
                applications.insert(it.key(), it.value().contains(id));
            }
        }
        set->setApplications(applications);
        set->save(QStringLiteral("saveSetAssignmentDictionary"));
    }
    forgetSetAssignment();
}

void SetAssignments::addSetToNonEmptyAssignments(AbbreviationSet& set) {
    if (!storage_.hasList()) {
        return;
    }
    Dictionary copy = setAssignmentDictionary();
    const QString id = set.uniqueID();
    bool changed = false;
    for (auto it = copy.begin(); it != copy.end(); ++it) {
        if (!it.value().isEmpty() && !it.value().contains(id)) {
            it.value().append(id);
            changed = true;
        }
    }
    if (changed) {
        saveSetAssignmentDictionary(copy);
    }
}

// --- ApplicationSets ------------------------------------------------------------------------

ApplicationSets::ApplicationSets(const QString& appName)
    : appName_(appName), activeSets_(setsForApplication(appName)) {}

QSet<AbbreviationSet*> ApplicationSets::allSets() {
    QSet<AbbreviationSet*> sets;
    if (SetStorage* storage = SetStorage::shared()) {
        for (AbbreviationSet* set : storage->setsWithoutHeaders()) {
            sets.insert(set);
        }
    }
    return sets;
}

std::optional<QSet<AbbreviationSet*>> ApplicationSets::assignedSetsAmong(
    const QList<AbbreviationSet*>& sets, const QString& appName) {
    const QHash<QString, QList<AbbreviationSet*>> assigned = assignedSetsByApplication(sets);
    if (!assignmentsNameAnApplication(assigned.keys())) {
        return std::nullopt;
    }
    auto found = assigned.constFind(appName);
    if (found == assigned.constEnd()) {
        found = assigned.constFind(allApplications());
    }
    const QList<AbbreviationSet*>& active = found != assigned.constEnd() ? found.value() : sets;
    return QSet<AbbreviationSet*>(active.cbegin(), active.cend());
}

QSet<AbbreviationSet*> ApplicationSets::setsForApplication(const QString& appName) {
    SetStorage* storage = SetStorage::shared();
    if (storage == nullptr) {
        return {};
    }
    const SetAssignments::Dictionary& dictionary = storage->assignments().setAssignmentDictionary();
    auto found = dictionary.constFind(appName);
    if (found == dictionary.constEnd()) {
        found = dictionary.constFind(allApplications());
    }
    if (found == dictionary.constEnd()) {
        return allSets();
    }
    QSet<AbbreviationSet*> sets;
    for (const QString& id : found.value()) {
        if (const AbbreviationSetPtr set = storage->setWithUniqueID(id); set && !set->isHeader()) {
            sets.insert(set.get());
        }
    }
    return sets;
}

QIcon ApplicationSets::icon() const {
    // Desktop entries name their icons after the program, often in lower case.
    const QString wanted = appName_.isEmpty() ? QStringLiteral("quillmate") : appName_;
    for (const QString& name : {wanted, wanted.toLower()}) {
        if (QIcon::hasThemeIcon(name)) {
            return QIcon::fromTheme(name);
        }
    }
    return QIcon::fromTheme(QStringLiteral("application-x-executable"));
}

QStringList ApplicationSets::setUniqueIDsArray() const {
    QStringList ids;
    for (AbbreviationSet* set : activeSets_) {
        if (!set->isHeader()) {
            ids.append(set->uniqueID());
        }
    }
    return ids;
}

void ApplicationSets::addSet(AbbreviationSet* set) {
    if (set != nullptr && !set->isHeader()) {
        activeSets_.insert(set);
    }
}

int ApplicationSets::compare(const ApplicationSets& other) const {
    const bool mine = isGeneral(appName_);
    const bool theirs = isGeneral(other.appName_);
    if (!mine && theirs) {
        return -1;
    }
    if (mine && !theirs) {
        return 1;
    }
    if (mine && theirs) {
        return 0;
    }
    const int order = appName_.compare(other.appName_, Qt::CaseInsensitive);
    return order < 0 ? -1 : (order > 0 ? 1 : 0);
}
