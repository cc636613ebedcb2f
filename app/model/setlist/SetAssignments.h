#pragma once
// Per-application set assignments: each set's `applications` dictionary
// (application name → active there; "*" for every application without an
// entry of its own) turned into the per-application view the matcher and the
// assignment sheet use, and a changed view written back into the sets.
#include <QHash>
#include <QIcon>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

class AbbreviationSet;
class SetStorage;

class SetAssignments {
  public:
    // Application name → the unique IDs of the sets active there, in list order.
    using Dictionary = QHash<QString, QStringList>;

    explicit SetAssignments(SetStorage& storage) : storage_(storage) {}

    const Dictionary& setAssignmentDictionary();
    void forgetSetAssignment() { dictionary_.reset(); }
    // Judged from the cached dictionary only (false before the first request).
    bool setAssignmentsInUse() const;
    // Writes the view into every set and saves them; nothing when it equals
    // the current one. Without a view every set becomes active everywhere.
    void saveSetAssignmentDictionary(const std::optional<Dictionary>& view);
    void addSetToNonEmptyAssignments(AbbreviationSet& set);

  private:
    SetStorage& storage_;
    std::optional<Dictionary> dictionary_;
};

// One application and the sets active in it: a snapshot taken when made.
class ApplicationSets {
  public:
    explicit ApplicationSets(const QString& appName);

    static QSet<AbbreviationSet*> allSets();
    static QSet<AbbreviationSet*> setsForApplication(const QString& appName);
    // The same answer read from the given sets' own assignments, for sets no
    // set list holds yet; nullopt when none is assigned to a particular
    // application (every set is active everywhere then).
    static std::optional<QSet<AbbreviationSet*>> assignedSetsAmong(
        const QList<AbbreviationSet*>& sets, const QString& appName);

    const QString& applicationName() const { return appName_; }
    const QString& descriptor() const { return appName_; }
    // The application's icon from the desktop's icon theme (the program's own
    // for the empty name), a generic program icon when the theme has none.
    QIcon icon() const;
    QStringList setUniqueIDsArray() const;
    bool containsSet(AbbreviationSet* set) const { return activeSets_.contains(set); }
    void addSet(AbbreviationSet* set);
    void removeSet(AbbreviationSet* set) { activeSets_.remove(set); }
    const QSet<AbbreviationSet*>& activeSets() const { return activeSets_; }
    void setActiveSets(const QSet<AbbreviationSet*>& sets) { activeSets_ = sets; }
    // Named applications first (case-insensitively), the general entry last.
    int compare(const ApplicationSets& other) const;
    bool isEqual(const ApplicationSets& other) const { return appName_ == other.appName_; }
    std::size_t hash() const { return qHash(appName_); }

  private:
    QString appName_;
    QSet<AbbreviationSet*> activeSets_;
};
