#include "keystroke/shell/DemoSets.h"

#include <QStringList>

#include <quillmate/QuillmateCoreWrapper.h>

#include <string>
#include <vector>

#include "foundation/LWDefaults.h"
#include "foundation/Logger.h"
#include "model/Abbreviation.h"
#include "model/AbbreviationSet.h"
#include "model/setfiles/VersionOnePrefs.h"
#include "model/setlist/DoubleCapsSet.h"
#include "model/storage/QMCore.h"

namespace keystroke::shell::DemoSets {

namespace {

const QString kInstalledKey = QStringLiteral("demoSetsInstalled");

}  // namespace

bool installIfNoSets(QString* message, bool canExpand) {
    using Wrapper = quillmate::QuillmateCoreWrapper;
    LWDefaults& defaults = LWDefaults::userDefaults();
    // The core reads its file through the tables themselves: a listing
    // without sets proves nothing (a damaged index lists none), and a file
    // damaged, unproven or not usable now is never a new profile.
    if (defaults.boolForKey(kInstalledKey) || !QMCore::setupCoreDirectories() ||
        !QMCore::isNewProfile()) {
        return false;
    }
    // The rules the first version kept in the settings are this user's first
    // set: the set list takes them when it finds no sets, so the demo sets
    // must not be put in first.
    if (defaults.objectForKey(VersionOnePrefs::settingsKey).isValid()) {
        Logger::logWithLevel(Logger::Info, "first-version rules found: no demo sets added");
        return false;
    }
    // The core's demo model is read in demo mode and written, record by
    // record, into the user's own database once demo mode is off again.
    Wrapper::setQuillmateDemoMode(true);
    std::vector<std::string> uuids;
    QStringList names;
    for (const auto& set : QMCore::loadSets()) {
        uuids.push_back(set->uuid().toStdString());
        names << set->visibleName();
        for (const auto& rule : set->list()) {
            uuids.push_back(rule->uuid().toStdString());
        }
    }
    const auto model = uuids.empty() ? std::nullopt : Wrapper::filteredModelDataForUUIDs(uuids);
    Wrapper::setQuillmateDemoMode(false);
    if (!model || !Wrapper::saveQuillmateModel(*model) || QMCore::loadSets().isEmpty()) {
        Logger::logWithLevel(Logger::Warning, "the demo sets could not be added");
        return false;
    }
    if (DoubleCapsSet::installInCore()) {
        names << DoubleCapsSet::name;
    }
    defaults.setBoolForKey(true, kInstalledKey);
    QString text =
        QStringLiteral("You have no sets yet: Quillmate added its first sets (%1) to your profile.")
            .arg(names.join(QStringLiteral(", ")));
    if (canExpand) {
        text += QStringLiteral(" Type \"sig\" followed by a space in any window to try it.");
    }
    Logger::logWithLevel(Logger::Info, "%@", text);
    if (message != nullptr) {
        *message = text;
    }
    return true;
}

}  // namespace keystroke::shell::DemoSets
