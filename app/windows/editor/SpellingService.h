#pragma once
// Spell checking for the set editor's expansion field and quick define: one
// hunspell checker per process, over the first dictionary found for the
// user's language (then English) in the system's dictionary folders. Without
// a dictionary every word counts as correct.
#include <QList>
#include <QString>
#include <QStringList>
#include <memory>

namespace editor {

struct MisspelledWord {
    qsizetype start = 0;
    qsizetype length = 0;
    bool operator==(const MisspelledWord&) const = default;
};

class SpellingService {
  public:
    // The process's service (made on first use).
    static SpellingService& shared();
    // A service over the dictionary "<folder>/<name>.aff/.dic"; none when the
    // files are missing (isAvailable answers false).
    static std::unique_ptr<SpellingService> withDictionary(const QString& folder,
                                                           const QString& name);
    ~SpellingService();
    SpellingService(const SpellingService&) = delete;
    SpellingService& operator=(const SpellingService&) = delete;

    bool isAvailable() const;
    QString dictionaryName() const { return name_; }
    bool isCorrect(const QString& word) const;
    QStringList suggestions(const QString& word) const;
    // The misspelt words of a text; words inside markers ("{…}") are skipped,
    // as are words with digits.
    QList<MisspelledWord> misspelledWords(const QString& text) const;
    // The same for the words in [from, to) of the text (positions in the
    // whole text; a marker that opened before `from` still hides its words).
    QList<MisspelledWord> misspelledWordsIn(const QString& text, qsizetype from, qsizetype to) const;

  private:
    SpellingService();
    struct Checker;
    std::unique_ptr<Checker> checker_;
    QString name_;
};

}  // namespace editor
