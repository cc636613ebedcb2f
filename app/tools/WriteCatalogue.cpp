// quillmate-catalogue: writes the catalogue of ready-made sets that the
// Extensions sheet offers, as set bundles, at build time.
//
//   quillmate-catalogue FOLDER [--double-caps NAME] [LIST...]
//
// Each LIST is a text file of rules, one a line: what is typed, a tab, the
// expansion. Lines starting with "#" are comments; a line starting with "#%"
// gives the options of all its rules: "corrections" (the set holds
// corrections), "whole-word", and "case=match", "case=ignore" or
// "case=apply". The bundle is named after the list ("10 English
// Typos.txt" gives "10 English Typos.qmset"). --double-caps writes the set of
// capitals corrections that a first start installs, from the same rules, as
// NAME.qmset. Status 1 when a list cannot be read or a bundle not written.
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QUuid>

#include <cstdio>

#include "model/Abbreviation.h"
#include "model/AbbreviationSet.h"
#include "model/setfiles/SetFiles.h"
#include "model/setlist/DoubleCapsSet.h"

namespace {

struct ListOptions {
    bool corrections = false;
    bool wholeWord = false;
    int caseMeaning = Abbreviation::CaseMatch;
};

void readOptions(const QString& line, ListOptions& options) {
    for (const QString& word : line.mid(2).split(u' ', Qt::SkipEmptyParts)) {
        if (word == QLatin1String("corrections")) {
            options.corrections = true;
        } else if (word == QLatin1String("whole-word")) {
            options.wholeWord = true;
        } else if (word == QLatin1String("case=ignore")) {
            options.caseMeaning = Abbreviation::CaseIgnore;
        } else if (word == QLatin1String("case=apply")) {
            options.caseMeaning = Abbreviation::CaseApply;
        } else if (word == QLatin1String("case=match")) {
            options.caseMeaning = Abbreviation::CaseMatch;
        }
    }
}

// The set of a list file; null (and the reason printed) when it cannot be read.
AbbreviationSetPtr setFromList(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        std::fprintf(stderr, "quillmate-catalogue: %s: %s\n", qPrintable(path),
                     qPrintable(file.errorString()));
        return nullptr;
    }
    const QStringList lines = QString::fromUtf8(file.readAll()).split(u'\n');
    ListOptions options;
    for (const QString& line : lines) {
        if (line.startsWith(QLatin1String("#%"))) {
            readOptions(line, options);
        }
    }
    auto set = std::make_shared<AbbreviationSet>();
    set->setVisibleName(QFileInfo(path).completeBaseName());
    set->setContainsCorrections(options.corrections);
    set->setSetIsEnabled(true);
    int number = 0;
    for (const QString& line : lines) {
        ++number;
        if (line.isEmpty() || line.startsWith(u'#')) {
            continue;
        }
        const qsizetype tab = line.indexOf(u'\t');
        if (tab <= 0 || tab + 1 >= line.size()) {
            std::fprintf(stderr, "quillmate-catalogue: %s:%d: not \"typed<TAB>expansion\"\n",
                         qPrintable(path), number);
            return nullptr;
        }
        AbbreviationPtr rule = Abbreviation::create();
        rule->setAbbreviation(line.left(tab));
        rule->setExpansionWithSavingBlob(line.mid(tab + 1), false);
        rule->setExpansionMimeType(QStringLiteral("text/plain"));
        rule->setCaseMeaning(options.caseMeaning);
        rule->setWholeWord(options.wholeWord);
        set->addAbbreviation(rule);
    }
    return set;
}

bool writeBundle(AbbreviationSet& set, const QString& folder, const QString& name) {
    set.setUuid(QUuid::createUuid().toString(QUuid::WithoutBraces));
    for (const AbbreviationPtr& rule : set.list()) {
        rule->setContainingSet(&set);
    }
    const QString path = QDir(folder).filePath(name + QStringLiteral(".qmset"));
    QDir(path).removeRecursively();  // a bundle from an earlier build
    QString error;
    if (!SetFiles::exportQmset(set, path, QDateTime::currentDateTimeUtc(), &error)) {
        std::fprintf(stderr, "quillmate-catalogue: %s: %s\n", qPrintable(path), qPrintable(error));
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    QStringList arguments = application.arguments().mid(1);
    if (arguments.isEmpty()) {
        std::fprintf(stderr, "usage: quillmate-catalogue FOLDER [--double-caps NAME] [LIST...]\n");
        return 2;
    }
    const QString folder = arguments.takeFirst();
    if (!QDir().mkpath(folder)) {
        std::fprintf(stderr, "quillmate-catalogue: cannot make %s\n", qPrintable(folder));
        return 1;
    }
    bool ok = true;
    while (!arguments.isEmpty()) {
        const QString argument = arguments.takeFirst();
        if (argument == QLatin1String("--double-caps") && !arguments.isEmpty()) {
            const AbbreviationSetPtr set = DoubleCapsSet::make();
            ok = writeBundle(*set, folder, arguments.takeFirst()) && ok;
            continue;
        }
        const AbbreviationSetPtr set = setFromList(argument);
        ok = set != nullptr && writeBundle(*set, folder, QFileInfo(argument).completeBaseName()) &&
             ok;
    }
    return ok ? 0 : 1;
}
