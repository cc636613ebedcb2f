#pragma once
// The what's-new window: the notes of every version between the running one
// and the offered one, fetched on a worker and appended part by part, with
// buttons to skip the version or download it. An ordinary window the user
// may hide; at most one exists.
#include <QWidget>

#include <cstdint>

class QLabel;
class QPushButton;
class QTextEdit;

namespace updates {

class QMVersionChecker;
struct WhatsNewPart;

class WhatsNewWindow final : public QWidget {
    Q_OBJECT
  public:
    explicit WhatsNewWindow(QWidget* parent = nullptr);

    static WhatsNewWindow* shared();

    // Shows the notes of the checker's offered version in the language
    // (its code as whatsNewLanguageCode gives it).
    void showFor(QMVersionChecker& checker, const QString& languageCode);

    // Adds one part at the end (main thread).
    void appendPart(const WhatsNewPart& part);

    QString text() const;
    QTextEdit* newsText() const { return newsText_; }
    QPushButton* skipButton() const { return skipButton_; }
    QPushButton* downloadButton() const { return downloadButton_; }
    QString messageText() const;
    int partsShown() const { return partsShown_; }

  Q_SIGNALS:
    void partAppended();

  private:
    QLabel* messageField_ = nullptr;
    QTextEdit* newsText_ = nullptr;
    QPushButton* skipButton_ = nullptr;
    QPushButton* downloadButton_ = nullptr;
    QMVersionChecker* checker_ = nullptr;
    std::uint64_t generation_ = 0;
    int partsShown_ = 0;
};

}  // namespace updates
