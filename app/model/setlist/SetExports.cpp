#include "model/setlist/SetExports.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

#include "foundation/Logger.h"
#include "model/Abbreviation.h"
#include "model/AbbreviationSet.h"
#include "model/setlist/SetStorage.h"

namespace SetExports {

namespace {

const QStringList& tabCandidates() {
    static const QStringList candidates = {
        QStringLiteral("\\t"),     QStringLiteral("[tab]"),   QStringLiteral("<tab>"),
        QStringLiteral("#tab#"),   QStringLiteral("[[tab]]"), QStringLiteral("{{tab}}"),
        QStringLiteral("++tab++"), QStringLiteral(":::tab:::"), QStringLiteral("[[t]]"),
        QStringLiteral("<<t>>")};
    return candidates;
}

const QStringList& returnCandidates() {
    static const QStringList candidates = {
        QStringLiteral("\\r"),    QStringLiteral("[cr]"),   QStringLiteral("<cr>"),
        QStringLiteral("#cr#"),   QStringLiteral("[[cr]]"), QStringLiteral("{{cr}}"),
        QStringLiteral("++cr++"), QStringLiteral(":::cr:::"), QStringLiteral("[[r]]"),
        QStringLiteral("<<r>>")};
    return candidates;
}

const QStringList& newlineCandidates() {
    static const QStringList candidates = {
        QStringLiteral("\\n"),    QStringLiteral("[nl]"),   QStringLiteral("<nl>"),
        QStringLiteral("#nl#"),   QStringLiteral("[[nl]]"), QStringLiteral("{{nl}}"),
        QStringLiteral("++nl++"), QStringLiteral(":::nl:::"), QStringLiteral("[[n]]"),
        QStringLiteral("<<n>>")};
    return candidates;
}

bool writeFile(const QString& path, const QByteArray& bytes) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        Logger::logWithLevel(Logger::Warning, "Could not export to a file (%@ bytes)", bytes.size());
        return false;
    }
    return true;
}

}  // namespace

QString caseWord(const Abbreviation& rule) {
    switch (rule.caseMeaning()) {
        case Abbreviation::CaseIgnore:
            return QStringLiteral("ignore");
        case Abbreviation::CaseApply:
            return QStringLiteral("apply");
        default:
            return QStringLiteral("match");
    }
}

QString wholeWordWord(const Abbreviation& rule) {
    return rule.wholeWord() ? QStringLiteral("whole") : QStringLiteral("part");
}

QString textExportString(const Abbreviation& rule, const QString& tab, const QString& cr,
                         const QString& nl, bool withOptions) {
    QString text = rule.expansionString();
    text.replace(QLatin1Char('\t'), tab);
    text.replace(QLatin1Char('\r'), cr);
    text.replace(QLatin1Char('\n'), nl);
    if (!withOptions) {
        return rule.abbreviation() + QLatin1Char('\t') + text + QLatin1Char('\n');
    }
    return rule.abbreviation() + QLatin1Char('\t') + text + QLatin1Char('\t') + caseWord(rule) +
           QLatin1Char('\t') + wholeWordWord(rule) + QLatin1Char('\n');
}

QString quotedForCSV(const QString& text) {
    static const QString special = QStringLiteral("\t\r\n,\"");
    const bool needsQuotes =
        std::any_of(text.begin(), text.end(), [](QChar c) { return special.contains(c); });
    if (!needsQuotes) {
        return text;
    }
    QString quoted = text;
    if (quoted.contains(QLatin1Char('\r'))) {
        quoted.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        quoted.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    }
    quoted.replace(QStringLiteral("\""), QStringLiteral("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

QString csvExportString(const Abbreviation& rule, bool withOptions) {
    const QString abbreviation = quotedForCSV(rule.abbreviation());
    const QString expansion = quotedForCSV(rule.expansionString());
    if (!withOptions) {
        return abbreviation + QLatin1Char(',') + expansion + QStringLiteral("\r\n");
    }
    return abbreviation + QLatin1Char(',') + expansion + QLatin1Char(',') + caseWord(rule) +
           QLatin1Char(',') + wholeWordWord(rule) + QLatin1Char(',') +
           quotedForCSV(rule.comment().value_or(QString())) + QStringLiteral("\r\n");
}

QString pasteboardLine(const Abbreviation& rule) {
    return rule.abbreviation() + QLatin1Char('\t') + rule.expansionString() + QLatin1Char('\n');
}

QByteArray textExport(const AbbreviationSet& set, bool withOptions) {
    // Every candidate used up leaves the plain form; it cannot happen with
    // fewer than a million numbered forms in the expansions.
    const QString tab = set.unusedEscapeString(tabCandidates()).value_or(tabCandidates().first());
    const QString cr = set.unusedEscapeString(returnCandidates()).value_or(returnCandidates().first());
    const QString nl =
        set.unusedEscapeString(newlineCandidates()).value_or(newlineCandidates().first());
    QString text = QStringLiteral("tab=%1\nreturn=%2\nnewline=%3\n").arg(tab, cr, nl);
    for (const AbbreviationPtr& rule : set.list()) {
        text += textExportString(*rule, tab, cr, nl, withOptions);
    }
    return text.toUtf8();
}

QByteArray csvExport(const AbbreviationSet& set, bool withOptions) {
    QString text;
    for (const AbbreviationPtr& rule : set.list()) {
        text += csvExportString(*rule, withOptions);
    }
    return text.toUtf8();
}

bool exportText(const AbbreviationSet& set, const QString& path, bool withOptions) {
    return writeFile(path, textExport(set, withOptions));
}

bool exportCSV(const AbbreviationSet& set, const QString& path, bool withOptions) {
    return writeFile(path, csvExport(set, withOptions));
}

bool exportQset(AbbreviationSet& set, const QString& path, qint64 checkIntervalSeconds) {
    SetStorage* storage = SetStorage::shared();
    if (storage == nullptr) {
        Logger::logWithLevel(Logger::Error, "Cannot export %@ as .qset: no set list", set.uuid());
        return false;
    }
    if (!storage->saveImmediatelyIfNeeded(set)) {
        Logger::logWithLevel(Logger::Error, "Cannot export %@ as .qset: its changes were not saved",
                             set.uuid());
        return false;
    }
    if (set.uuid().isEmpty()) {
        Logger::logWithLevel(Logger::Error, "Cannot export %@ as .qset: the set has no UUID",
                             set.uniqueIDIfPresent());
        return false;
    }
    const std::optional<QString> result =
        storage->store().exportQsetFile({set.uuid()}, checkIntervalSeconds, path);
    if (!result) {
        Logger::logWithLevel(Logger::Error, "Exporting %@ as .qset returned no result", set.uuid());
        return false;
    }
    const QJsonDocument answer = QJsonDocument::fromJson(result->toUtf8());
    if (!answer.isObject() || !answer.object().contains(QStringLiteral("path"))) {
        Logger::logWithLevel(Logger::Error, "Exporting %@ as .qset failed (%@ bytes of answer)",
                             set.uuid(), result->size());
        return false;
    }
    const qint64 rules = answer.object().value(QStringLiteral("rule_count")).toInteger();
    if (rules == 0 && set.count() > 0) {
        Logger::logWithLevel(Logger::Error,
                             "Exported %@ as .qset, but Core found no rules for it (the set has %@)",
                             set.uuid(), set.count());
    }
    Logger::logWithLevel(Logger::Warning, "Exported %@ as .qset: %@ rule(s)", set.uuid(), rules);
    return true;
}

bool exportByFileName(AbbreviationSet& set, const QString& path, bool withOptions,
                      qint64 checkIntervalSeconds) {
    const QString lower = path.toLower();
    if (lower.endsWith(QLatin1String(".qset"))) {
        return exportQset(set, path, checkIntervalSeconds);
    }
    if (lower.endsWith(QLatin1String(".txt")) || lower.endsWith(QLatin1String(".tab"))) {
        return exportText(set, path, withOptions);
    }
    if (lower.endsWith(QLatin1String(".csv"))) {
        return exportCSV(set, path, withOptions);
    }
    return false;
}

}  // namespace SetExports
