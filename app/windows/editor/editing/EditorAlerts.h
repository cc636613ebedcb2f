#pragma once
// The set editor's questions and explanations. Every alert is a request
// handed to an AlertPresenter, which answers with the code of the pressed
// button: a classic alert 1 (default), 0 (alternate), -1 (other) and 1003
// for an added fourth button; a modern alert 1000, 1001, 1002 for its
// buttons in the order they were added. Tests answer with a presenter of
// their own; the window shows window-modal message boxes.
#include <QPointer>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

#include "updates/VersionChecker.h"

class QWidget;

namespace editor::editing {

enum AlertCode : int {
    AlertDefault = 1,
    AlertAlternate = 0,
    AlertOther = -1,
    AlertAddedFourth = 1003,
    AlertFirstButton = 1000,
    AlertSecondButton = 1001,
    AlertThirdButton = 1002,
};

struct AlertRequest {
    enum class Style { Classic, Modern };
    Style style = Style::Classic;
    QString message;
    QString informative;
    // Classic: the default, alternate and other button (an empty text: no
    // such button), then an optional added fourth. Modern: in their order.
    QStringList buttons;
    bool beep = false;
};

class AlertPresenter {
  public:
    virtual ~AlertPresenter() = default;
    virtual int runAlert(const AlertRequest& request) = 0;
};

// Window-modal message boxes on the list window.
class MessageBoxAlertPresenter : public AlertPresenter {
  public:
    explicit MessageBoxAlertPresenter(QWidget* window) : window_(window) {}
    int runAlert(const AlertRequest& request) override;

  private:
    QPointer<QWidget> window_;
};

// The requests, each with what its answer means.
AlertRequest deleteSetAlert();
bool deleteSetConfirmed(int code);

AlertRequest deleteRulesAlert(qsizetype count, bool regularExpressions);
bool deleteRulesConfirmed(int code);

AlertRequest changeMultipleAlert(qsizetype count);
bool changeMultipleConfirmed(int code);

AlertRequest formattedInPlainAlert();
// True when the user asked to make the rule formatted.
bool makeFormattedChosen(int code);

// A deleted set's copy that the Trash refused is kept in a private folder.
AlertRequest keptCopyAlert(const QStringList& paths);

// Keystroke capture cannot work (the X server refused the capture): the
// help article explains why. Opening it is the caller's; nothing is run.
AlertRequest permissionAlert();
inline const QString permissionHelpArticlePath =
    QStringLiteral("/hc/articles/22645458376092-Why-is-Quillmate-not-working");
bool permissionLearnMoreChosen(int code);

// The new-version alert of the update checker shown through the list
// window: the checker's answer codes (1, 0, -1, 1002) from the presenter's.
AlertRequest newVersionAlert(const updates::NewVersionAlert& alert);
int newVersionResult(int code);

// The update checker's seam: its alerts go to the list window's presenter.
class ListWindowUpdateAlerts : public updates::AlertPresenter {
  public:
    // showsSheet: whether the list window shows another sheet now.
    ListWindowUpdateAlerts(std::shared_ptr<editing::AlertPresenter> presenter,
                           std::function<bool()> showsSheet = {})
        : presenter_(std::move(presenter)), showsSheet_(std::move(showsSheet)) {}
    bool showsOtherSheet() override { return showsSheet_ && showsSheet_(); }
    void present(const updates::NewVersionAlert& alert, std::function<void(int)> done) override;

  private:
    std::shared_ptr<editing::AlertPresenter> presenter_;
    std::function<bool()> showsSheet_;
};

// Secure keyboard input held by another program: which texts explain it.
// Categories: 0 unknown, 1 browser, 2 login window, 3 terminal, 4 password
// manager, 5 system authentication, 6 the holder has exited.
struct SecureInputFacts {
    int category = 0;
    bool holderKnown = false;
    bool holderRunning = false;
    bool holderInFront = false;
};
struct SecureInputTexts {
    QString titleKey;
    QString bodyKey;
    int category = 0;            // 6 when the holder is gone
    bool offersSwitch = false;   // a button that brings the holder to the front
    bool backgroundNote = false; // the holder works in the background
};
SecureInputTexts secureInputTexts(const SecureInputFacts& facts);
inline const QString secureInputHelpArticlePath = QStringLiteral("/hc/articles/28526182445596");

// "on this Mac" in a text becomes "on this computer".
QString onThisComputer(const QString& text);

// The names an explanation puts into its texts.
struct ExplanationNames {
    QString frontApplication;   // "<app>"
    QString inputMethod;        // "<method>"
    QString secureApplication;  // "<sec>"; empty: "an unknown application"
};
// The explanation of secure keyboard input: OK (1), "Switch to …" (0, only
// when offered) and the help centre (-1, the secure-input article).
AlertRequest secureInputAlert(const SecureInputFacts& facts, const ExplanationNames& names);
// The explanation of another status icon ("Qsmall", "QsmallPause",
// "QsmallDis"): OK (1) and "Visit FAQ Page" (-1, the help centre's start page).
AlertRequest iconExplanationAlert(const QString& iconName, const ExplanationNames& names);
// The English text of an explanation key (the key itself when unknown).
QString explanationText(const QString& key);

}  // namespace editor::editing
