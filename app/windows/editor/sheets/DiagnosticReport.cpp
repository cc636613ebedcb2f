#include "windows/editor/sheets/DiagnosticReport.h"

#include <QCollator>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageAuthenticationCode>
#include <QStandardPaths>
#include <QSysInfo>

#include <algorithm>

#include "foundation/QMPaths.h"
#include "keystroke/shell/RelaunchDates.h"

namespace editor::sheets::diagnostics {

namespace {

constexpr qsizetype kStatusLines = 50;
constexpr qsizetype kKeyboardLines = 20;

QString readFirstLine(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return QString();
    }
    return QString::fromUtf8(file.readLine()).trimmed();
}

QString osReleasePrettyName() {
    for (const QString& path : {QStringLiteral("/etc/os-release"), QStringLiteral("/usr/lib/os-release")}) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            continue;
        }
        while (!file.atEnd()) {
            const QString line = QString::fromUtf8(file.readLine()).trimmed();
            if (line.startsWith(QLatin1String("PRETTY_NAME="))) {
                QString value = line.mid(12);
                value.remove(u'"');
                return value;
            }
        }
    }
    return QSysInfo::prettyProductName();
}

QDateTime parseDate(const QString& text) {
    return keystroke::shell::RelaunchDates::read(text).value_or(QDateTime());
}

QString updateLetter(int interval) {
    switch (interval) {
        case 0: return QStringLiteral("n");
        case 1: return QStringLiteral("d");
        case 2: return QStringLiteral("w");
        case 3: return QStringLiteral("m");
        default: return QStringLiteral("x");
    }
}

}  // namespace

const QStringList& relatedToolNames() {
    static const QStringList names = {
        QStringLiteral("espanso"),      QStringLiteral("autokey-gtk"),   QStringLiteral("autokey-qt"),
        QStringLiteral("xdotool"),      QStringLiteral("ydotoold"),      QStringLiteral("sxhkd"),
        QStringLiteral("xbindkeys"),    QStringLiteral("keyd"),          QStringLiteral("kmonad"),
        QStringLiteral("input-remapper-service"), QStringLiteral("ibus-daemon"), QStringLiteral("fcitx5"),
        QStringLiteral("fcitx"),        QStringLiteral("copyq"),         QStringLiteral("clipit"),
        QStringLiteral("parcellite"),   QStringLiteral("diodon"),        QStringLiteral("gpaste-daemon"),
        QStringLiteral("klipper"),      QStringLiteral("keepassxc"),     QStringLiteral("1password"),
        QStringLiteral("bitwarden"),    QStringLiteral("dropbox"),       QStringLiteral("nextcloud"),
        QStringLiteral("owncloud"),     QStringLiteral("syncthing"),     QStringLiteral("onedrive"),
        QStringLiteral("insync"),       QStringLiteral("emacs"),         QStringLiteral("onboard"),
        QStringLiteral("florence"),     QStringLiteral("xscreensaver"),  QStringLiteral("light-locker"),
    };
    return names;
}

QString characterClasses(const QString& text) {
    QStringList runs;
    QChar current;
    int length = 0;
    auto classOf = [](QChar c) -> QChar {
        if (c.isLetter()) return u'L';
        if (c.isDigit()) return u'D';
        if (c.isSpace()) return u'S';
        if (c.isPunct() || c.isSymbol()) return u'P';
        return u'O';
    };
    for (const QChar c : text) {
        const QChar cls = classOf(c);
        if (cls == current) {
            ++length;
            continue;
        }
        if (length > 0) {
            runs << QStringLiteral("%1%2").arg(current).arg(length);
        }
        current = cls;
        length = 1;
    }
    if (length > 0) {
        runs << QStringLiteral("%1%2").arg(current).arg(length);
    }
    return runs.join(u' ');
}

QString sanitizedKeyHistory(const QString& history) {
    // A key event is "+" or "-", the held modifiers ("^", "S", "A", "C") and
    // the key's code: the codes name the keys typed and become "#". The
    // characters' classes and the marks of clears, expansions and output
    // stay: they carry no typed text.
    QString out;
    out.reserve(history.size());
    qsizetype i = 0;
    const qsizetype n = history.size();
    while (i < n) {
        const QChar c = history[i];
        out += c;
        ++i;
        if (c != u'+' && c != u'-') {
            continue;
        }
        qsizetype j = i;
        while (j < n && (history[j] == u'^' || history[j] == u'S' || history[j] == u'A' ||
                         history[j] == u'C')) {
            ++j;
        }
        if (j < n && history[j].isDigit()) {
            out += history.mid(i, j - i);
            out += u'#';
            while (j < n && history[j].isDigit()) {
                ++j;
            }
            i = j;
        }
    }
    return out;
}

QString durationText(double seconds) {
    const double hours = seconds / 3600.0;
    if (hours < 24) {
        return QString::asprintf("%1.2fh", hours);
    }
    return QString::asprintf("%1.1fd", hours / 24.0);
}

QString relaunchLine(const QStringList& dates) {
    if (dates.isEmpty()) {
        return QStringLiteral("no relaunches");
    }
    if (dates.size() == 1) {
        return QStringLiteral("one relaunch: %1").arg(dates.first());
    }
    const QDateTime first = parseDate(dates.first());
    const QDateTime last = parseDate(dates.last());
    const qsizetype n = dates.size();
    QString line = QStringLiteral("%1 relaunches, last: %2, mtbr = %3")
                       .arg(n)
                       .arg(dates.last(), durationText(double(first.secsTo(last)) / double(n - 1)));
    if (n > 3) {
        const QDateTime thirdLast = parseDate(dates.at(n - 3));
        line += QStringLiteral(", mtb3 = %1").arg(durationText(double(thirdLast.secsTo(last)) / 2.0));
    }
    return line;
}

QString machineIdHash(const QByteArray& machineId) {
    if (machineId.trimmed().isEmpty()) {
        return QStringLiteral("unknown");
    }
    QMessageAuthenticationCode code(QCryptographicHash::Sha256, machineId.trimmed());
    code.addData(QByteArrayLiteral("Quillmate diagnostic report"));
    return QString::fromLatin1(code.result().toHex().left(32));
}

QString techInfoLine(const Facts& facts) {
    QString line = QStringLiteral("V%1-%2%3(%4)")
                       .arg(facts.version, updateLetter(facts.updateInterval),
                            facts.beta ? QStringLiteral("B") : QStringLiteral("b"), facts.language);
    line += QStringLiteral(" Q%1").arg(facts.qtVersion);
    line += QStringLiteral(" S%1%2-%3")
                .arg(facts.osRelease, facts.darkAppearance ? QStringLiteral("d") : QString(),
                     facts.machine);
    line += QStringLiteral(" A%1/%2").arg(facts.rules).arg(facts.sets);
    line += QStringLiteral(" E%1 C%2 K%3").arg(facts.expansionCount).arg(facts.correctionCount).arg(facts.keysPerMinute);
    line += QStringLiteral(" KT%1").arg(facts.keyboardLayout);
    return line;
}

QString buildDiagnosticReport(const Facts& facts) {
    QStringList out;
    out << QStringLiteral("DiagFormat: 2");
    out << QLocale().toString(facts.now, QLocale::LongFormat);
    out << techInfoLine(facts);
    out << QStringLiteral("%1 // %2").arg(facts.hardwareModel.isEmpty() ? QStringLiteral("?") : facts.hardwareModel,
                                          facts.machine.isEmpty() ? QStringLiteral("?") : facts.machine);
    out << facts.applicationPath;
    {
        const qint64 up = qMax<qint64>(0, facts.launchDate.secsTo(facts.now));
        out << QString::asprintf("%s: %s (for %lldd%02lld:%02lld:%02lld) / login=%d",
                                 facts.relaunched ? "relaunched" : "launched",
                                 qPrintable(QLocale().toString(facts.launchDate.toLocalTime(),
                                                               QLocale::ShortFormat)),
                                 up / 86400, (up / 3600) % 24, (up / 60) % 60, up % 60,
                                 facts.startAtLogin ? 1 : 0);
    }
    {
        QString crashes;
        const QStringList& records = facts.crashRecords;
        auto dateOf = [](const QString& name) { return QFileInfo(name).completeBaseName(); };
        if (records.isEmpty()) {
            crashes = QStringLiteral("no crashes");
        } else if (records.size() == 1) {
            crashes = QStringLiteral("one crash: %1").arg(dateOf(records.first()));
        } else {
            crashes = QStringLiteral("%1 crashes: %2 - %3")
                          .arg(records.size())
                          .arg(dateOf(records.first()), dateOf(records.last()));
        }
        out << crashes;
    }
    out << relaunchLine(facts.relaunchDates);
    out << QStringLiteral("id: %1").arg(facts.machineIdHash) << QString();
    out << facts.statisticsLine;
    out << QStringLiteral("keyboard: %1").arg(facts.keyboardLayout) << QString();
    out << QStringLiteral("Includes folder: %1").arg(facts.includesFolder) << QString();
    out << QStringLiteral("Set assignments:");
    {
        QCollator collator;
        collator.setCaseSensitivity(Qt::CaseInsensitive);
        QStringList applications = facts.assignments.keys();
        applications.removeAll(QString());
        std::sort(applications.begin(), applications.end(), collator);
        for (const QString& application : applications) {
            QStringList names = facts.assignments.value(application);
            std::sort(names.begin(), names.end(), collator);
            out << QStringLiteral("  %1: %2")
                       .arg(application, names.isEmpty() ? QStringLiteral("(none)") : names.join(QStringLiteral(", ")));
        }
        if (applications.isEmpty()) {
            out << QStringLiteral("none");
        }
    }
    out << QStringLiteral("Process resolution: %1").arg(facts.processResolution) << QString();
    if (!facts.nonStandardSettings.isEmpty()) {
        // Each line keeps its indent: only the last line's end goes.
        QString settings = facts.nonStandardSettings;
        while (settings.endsWith(u'\n')) {
            settings.chop(1);
        }
        out << QStringLiteral("Non-standard settings:") << settings << QString();
    }
    out << QStringLiteral("Application Settings overrides:") << facts.appSettingsOverrides;
    out << QStringLiteral("Taps:") << facts.tapStatus;
    out << QStringLiteral("Status changes:") << facts.statusChanges << QString();
    out << QStringLiteral("Disabled summary:") << facts.disabledSummary << QString();
    out << QStringLiteral("Keyboard changes:") << facts.keyboardChanges << QString();
    out << QStringLiteral("Script paths:") << facts.scriptPaths;
    for (const auto& [label, language] : {std::pair{"Perl", "perl"}, std::pair{"PHP", "php"},
                                          std::pair{"Python", "python"}, std::pair{"Python2", "python2"},
                                          std::pair{"Python3", "python3"}, std::pair{"Ruby", "ruby"},
                                          std::pair{"Swift", "swift"}}) {
        out << QStringLiteral("%1: %2").arg(QLatin1String(label),
                                            facts.languagePaths.value(QLatin1String(language)));
    }
    out << QString();
    out << QStringLiteral("Processes with secure input:")
        << QStringLiteral("(captured %1)").arg(QLocale().toString(facts.now, QLocale::ShortFormat));
    if (!facts.secureInputProcesses) {
        out << QStringLiteral("(detection failed)");
    } else if (facts.secureInputProcesses->isEmpty()) {
        out << QStringLiteral("none");
    } else {
        out << *facts.secureInputProcesses;
    }
    out << QStringLiteral("Secure input summary:") << facts.secureInputSummary << QString();
    out << QStringLiteral("Related processes:");
    out << (facts.relatedProcesses.isEmpty() ? QStringList{QStringLiteral("none")} : facts.relatedProcesses);
    out << facts.processList;
    // Typed and expanded text never reaches the report: classes, counts and
    // rule ids only.
    out << QStringLiteral("Recent events:");
    for (const KeyHistoryEntry& entry : facts.keyHistory) {
        QString line = QStringLiteral("%1 %2 [%3] %4 chars")
                           .arg(entry.when.toString(QStringLiteral("HH:mm:ss.zzz")), entry.action,
                                characterClasses(entry.typed))
                           .arg(entry.typed.size());
        if (!entry.ruleId.isEmpty()) {
            line += QStringLiteral(" rule %1").arg(entry.ruleId);
        }
        out << line;
    }
    if (!facts.rawKeyHistory.isEmpty()) {
        out << sanitizedKeyHistory(facts.rawKeyHistory);
    }
    out << QString();
    if (facts.expansions.isEmpty()) {
        out << QStringLiteral("no expansions:") << QString();
    } else {
        out << (facts.expansions.size() == 1
                    ? QStringLiteral("recent expansion:")
                    : QStringLiteral("%1 recent expansions in reverse order:").arg(facts.expansions.size()))
            << QString();
        for (const ExpansionRecord& record : facts.expansions) {
            out << QStringLiteral("rule %1: %2 typed, %3 expanded")
                       .arg(record.ruleId)
                       .arg(record.typedLength)
                       .arg(record.expandedLength);
        }
    }
    out << QStringLiteral("Core:") << facts.coreInfo << QString();
    out << QStringLiteral("Deleted objects:") << facts.deletedObjects;
    return out.join(u'\n') + u'\n';
}

Facts collectDiagnosticFacts(Facts base) {
    Facts facts = std::move(base);
    if (!facts.now.isValid()) {
        facts.now = QDateTime::currentDateTime();
    }
    facts.qtVersion = QString::fromLatin1(qVersion());
    facts.osRelease = osReleasePrettyName();
    facts.machine = QSysInfo::currentCpuArchitecture();
    const QString vendor = readFirstLine(QStringLiteral("/sys/class/dmi/id/sys_vendor"));
    const QString product = readFirstLine(QStringLiteral("/sys/class/dmi/id/product_name"));
    facts.hardwareModel = QStringList{vendor, product}.join(u' ').trimmed();
    QByteArray machineId;
    for (const QString& path : {QStringLiteral("/etc/machine-id"), QStringLiteral("/var/lib/dbus/machine-id")}) {
        QFile file(path);
        if (file.open(QIODevice::ReadOnly)) {
            machineId = file.readAll();
            break;
        }
    }
    facts.machineIdHash = machineIdHash(machineId);
    // Our own crash records, in the state folder.
    const QDir crashes(QMPaths::stateDirectory() + QStringLiteral("/crashes"));
    facts.crashRecords = crashes.entryList(QDir::Files, QDir::Name);
    for (const char* language : {"perl", "php", "python", "python2", "python3", "ruby", "swift"}) {
        facts.languagePaths.insert(QLatin1String(language),
                                   QStandardPaths::findExecutable(QLatin1String(language)));
    }
    if (facts.relatedProcesses.isEmpty()) {
        // Related tools by executable name, from the process table.
        const QStringList& related = relatedToolNames();
        const QDir proc(QStringLiteral("/proc"));
        QStringList found;
        for (const QString& entry : proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            bool numeric = false;
            entry.toInt(&numeric);
            if (!numeric) {
                continue;
            }
            const QString name = readFirstLine(proc.filePath(entry + QStringLiteral("/comm")));
            if (related.contains(name)) {
                found << QStringLiteral("%1 pid=%2").arg(name, entry);
            }
        }
        facts.relatedProcesses = found;
    }
    if (facts.scriptPaths.isEmpty()) {
        facts.scriptPaths = qEnvironmentVariable("PATH").split(u':', Qt::SkipEmptyParts);
    }
    return facts;
}

void Histories::recordStatusChange(const QDateTime& when, const QString& text) {
    statusChanges_.prepend(QStringLiteral("%1: %2").arg(QLocale().toString(when, QLocale::ShortFormat), text));
    while (statusChanges_.size() > kStatusLines) {
        statusChanges_.removeLast();
    }
}

void Histories::recordKeyboard(const QDateTime& when, const QString& layoutName) {
    if (keyboardRecorded_ && layoutName == previousKeyboard_) {
        return;
    }
    previousKeyboard_ = layoutName;
    QString name = layoutName;
    if (!keyboardRecorded_) {
        name += QStringLiteral(" -- startup");
        keyboardRecorded_ = true;
    }
    keyboardChanges_.prepend(QStringLiteral("%1: %2").arg(QLocale().toString(when, QLocale::ShortFormat), name));
    while (keyboardChanges_.size() > kKeyboardLines) {
        keyboardChanges_.removeLast();
    }
}

}  // namespace editor::sheets::diagnostics
