#include "windows/editor/SpellingService.h"

#include <hunspell.hxx>

#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QTextBoundaryFinder>

#include <algorithm>

#include "foundation/Logger.h"

namespace editor {

struct SpellingService::Checker {
    std::unique_ptr<Hunspell> hunspell;
};

SpellingService::SpellingService() = default;
SpellingService::~SpellingService() = default;

std::unique_ptr<SpellingService> SpellingService::withDictionary(const QString& folder,
                                                                 const QString& name) {
    std::unique_ptr<SpellingService> service(new SpellingService());
    const QString aff = QDir(folder).filePath(name + ".aff");
    const QString dic = QDir(folder).filePath(name + ".dic");
    if (QFileInfo::exists(aff) && QFileInfo::exists(dic)) {
        service->checker_ = std::make_unique<Checker>();
        service->checker_->hunspell = std::make_unique<Hunspell>(
            QFile::encodeName(aff).constData(), QFile::encodeName(dic).constData());
        service->name_ = name;
    }
    return service;
}

SpellingService& SpellingService::shared() {
    static const std::unique_ptr<SpellingService> service = [] {
        const QStringList folders = {QStringLiteral("/usr/share/hunspell"),
                                     QStringLiteral("/usr/share/myspell/dicts"),
                                     QStringLiteral("/usr/share/myspell")};
        QStringList names = {QLocale().name(), QLocale().name().section('_', 0, 0),
                             QStringLiteral("en_US"), QStringLiteral("en_GB")};
        for (const QString& name : names) {
            for (const QString& folder : folders) {
                auto candidate = withDictionary(folder, name);
                if (candidate->isAvailable()) {
                    Logger::logWithLevel(-1, "spelling dictionary %@", name);
                    return candidate;
                }
            }
        }
        Logger::logWithLevel(1, "no spelling dictionary found");
        return std::unique_ptr<SpellingService>(new SpellingService());
    }();
    return *service;
}

bool SpellingService::isAvailable() const {
    return checker_ && checker_->hunspell;
}

namespace {

std::string encodedFor(const Hunspell& hunspell, const QString& word) {
    // The dictionaries name their encoding; UTF-8 and Latin-1 cover the
    // common ones.
    const std::string& encoding = hunspell.get_dict_encoding();
    if (encoding == "UTF-8" || encoding == "utf-8") {
        return word.toStdString();
    }
    return word.toLatin1().toStdString();
}

QString decodedFrom(const Hunspell& hunspell, const std::string& text) {
    const std::string& encoding = hunspell.get_dict_encoding();
    if (encoding == "UTF-8" || encoding == "utf-8") {
        return QString::fromStdString(text);
    }
    return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

bool SpellingService::isCorrect(const QString& word) const {
    if (!isAvailable() || word.isEmpty()) {
        return true;
    }
    return checker_->hunspell->spell(encodedFor(*checker_->hunspell, word));
}

QStringList SpellingService::suggestions(const QString& word) const {
    QStringList result;
    if (!isAvailable() || word.isEmpty()) {
        return result;
    }
    for (const std::string& s :
         checker_->hunspell->suggest(encodedFor(*checker_->hunspell, word))) {
        result.append(decodedFrom(*checker_->hunspell, s));
    }
    return result;
}

QList<MisspelledWord> SpellingService::misspelledWords(const QString& text) const {
    return misspelledWordsIn(text, 0, text.size());
}

QList<MisspelledWord> SpellingService::misspelledWordsIn(const QString& text, qsizetype from,
                                                         qsizetype to) const {
    QList<MisspelledWord> result;
    from = std::clamp<qsizetype>(from, 0, text.size());
    to = std::clamp<qsizetype>(to, from, text.size());
    if (!isAvailable() || from == to) {
        return result;
    }
    // Parts inside braces are markers, not words.
    QString masked = text.left(to);
    int depth = 0;
    for (QChar& c : masked) {
        if (c == QChar('{')) {
            ++depth;
            c = QChar(' ');
        } else if (c == QChar('}')) {
            depth = std::max(0, depth - 1);
            c = QChar(' ');
        } else if (depth > 0) {
            c = QChar(' ');
        }
    }
    // Only the stretch is cut into words: the words of a line never run
    // past its ends.
    masked = masked.mid(from, to - from);
    QTextBoundaryFinder finder(QTextBoundaryFinder::Word, masked);
    qsizetype start = -1;
    while (finder.position() < masked.size()) {
        const auto reasons = finder.boundaryReasons();
        if (reasons & QTextBoundaryFinder::StartOfItem) {
            start = finder.position();
        }
        if (finder.toNextBoundary() < 0) {
            break;
        }
        if ((finder.boundaryReasons() & QTextBoundaryFinder::EndOfItem) && start >= 0) {
            const QString word = masked.mid(start, finder.position() - start);
            const bool hasLetter = std::any_of(word.begin(), word.end(),
                                               [](QChar c) { return c.isLetter(); });
            const bool hasDigit = std::any_of(word.begin(), word.end(),
                                              [](QChar c) { return c.isDigit(); });
            if (hasLetter && !hasDigit && !isCorrect(word)) {
                result.append({from + start, word.size()});
            }
            start = -1;
        }
    }
    return result;
}

}  // namespace editor
