#pragma once
// A processed expansion goes in as a list of pieces: texts (plain,
// formatted, HTML), pictures, and special pieces between them that stand for
// an action (a key, a pause, a menu command) or for something pasted (a
// file, a picture file, a web page, the user's own clipboard). Each piece
// knows whether it must be pasted, what it puts on the clipboard, and which
// keys it types when it is not pasted.
//
// Everything slow a piece needs (a web page, a picture file) is fetched
// before the output starts and the user's keys are held: when the piece
// plays, its clipboard contents are ready. Files and addresses come only
// from sets the user trusts and after the user allowed that kind of piece;
// a refused piece inserts nothing.
#include <QImage>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "expansion/ExpansionText.h"
#include "keystroke/CursorReturn.h"
#include "keystroke/OutputSettings.h"
#include "platform/Clipboard.h"

namespace keystroke {

class LWKeyGenerator;

// What a piece puts on the clipboard: small types given at once, the rest
// produced only when a reader asks for it.
struct PieceClipboard {
    platform::ClipboardContents immediate;
    platform::ClipboardContents lazy;
    bool empty() const { return immediate.empty() && lazy.empty(); }
};

// MIME types the output writes.
namespace ClipboardTypes {
inline const QString plain = QStringLiteral("text/plain");
inline const QString plainUtf8 = QStringLiteral("text/plain;charset=utf-8");
inline const QString html = QStringLiteral("text/html");
inline const QString rtf = QStringLiteral("text/rtf");
inline const QString png = QStringLiteral("image/png");
inline const QString uriList = QStringLiteral("text/uri-list");
inline const QString gnomeFiles = QStringLiteral("x-special/gnome-copied-files");
}  // namespace ClipboardTypes

// What playing a piece may need from the output around it.
struct PieceActions {
    // The user's own clipboard as saved before the expansion (for "paste").
    std::function<std::optional<platform::ClipboardContents>()> savedUserContents;
    // Presses a menu item of the front application by its path; false when
    // it cannot (no accessibility backend, no such item), with the reason
    // logged by the callee.
    std::function<bool(const QString& path)> pressMenuItem;
};

class ExpansionPiece {
  public:
    enum class Kind { String, Image, Special };
    virtual ~ExpansionPiece() = default;
    virtual Kind kind() const = 0;
    bool isStringPiece() const { return kind() == Kind::String; }
    virtual bool needsClipboard(const OutputSettings& settings) = 0;
    virtual bool mustSplitNextPiece() const { return false; }
    // Contents for the clipboard; nothing when there is nothing to paste.
    virtual std::optional<PieceClipboard> clipboardContents(const OutputSettings& settings,
                                                            const PieceActions& actions) = 0;
    // Queues the piece's own keys (a piece that is not pasted).
    virtual void generateDirectInsertionEvents(LWKeyGenerator& keys, const PieceActions& actions) = 0;
    // For logs: the kind and sizes, never the contents.
    virtual QString description() const = 0;
};

class StringPiece final : public ExpansionPiece {
  public:
    enum class Form { Plain, Formatted, Html };
    // A formatted piece keeps the formats of the text; the others its
    // characters only.
    StringPiece(ExpansionText text, Form form) : text_(std::move(text)), form_(form) {}

    Kind kind() const override { return Kind::String; }
    Form form() const { return form_; }
    const ExpansionText& text() const { return text_; }
    bool needsClipboard(const OutputSettings& settings) override;
    std::optional<PieceClipboard> clipboardContents(const OutputSettings& settings,
                                                    const PieceActions& actions) override;
    void generateDirectInsertionEvents(LWKeyGenerator& keys, const PieceActions& actions) override;
    QString description() const override;
    // The text typed directly, once decided; nothing when it is pasted.
    const std::optional<QString>& directString() const { return directString_; }
    // The text before the first punctuation, typed before a plain paste so
    // that the paste replaces a selected blank; nothing when no split.
    std::optional<QString> plainPastePrefix(const OutputSettings& settings);
    // Removes the trailing line breaks once and answers how many there were.
    std::size_t stripTrailingEmptyLines();
    // Whether the output can type a text now (the layout and its spare
    // keycodes); set by the orchestration, everything typeable without it.
    static void setTypeabilityCheck(std::function<bool(const QString&)> check);

  private:
    ExpansionText text_;
    Form form_;
    bool decided_ = false;
    std::optional<QString> directString_;
    std::optional<std::size_t> trailingEmptyLines_;
};

class ImagePiece final : public ExpansionPiece {
  public:
    explicit ImagePiece(QImage image) : image_(std::move(image)) {}
    Kind kind() const override { return Kind::Image; }
    bool needsClipboard(const OutputSettings&) override { return true; }
    std::optional<PieceClipboard> clipboardContents(const OutputSettings& settings,
                                                    const PieceActions& actions) override;
    void generateDirectInsertionEvents(LWKeyGenerator&, const PieceActions&) override {}
    QString description() const override;
    static PieceClipboard imageContents(const QImage& image);

  private:
    QImage image_;
};

class SpecialPiece final : public ExpansionPiece {
  public:
    enum class Meaning { Key, NamedKey, Delay, Menu, File, ImageFile, WebPage, Paste, Nothing };
    explicit SpecialPiece(QString meaning);

    Kind kind() const override { return Kind::Special; }
    Meaning meaningKind() const { return kind_; }
    const QString& meaning() const { return meaning_; }
    bool needsClipboard(const OutputSettings&) override;
    bool mustSplitNextPiece() const override;
    std::optional<PieceClipboard> clipboardContents(const OutputSettings& settings,
                                                    const PieceActions& actions) override;
    void generateDirectInsertionEvents(LWKeyGenerator& keys, const PieceActions& actions) override;
    QString description() const override;

    // Pieces that read a file or an address: resolved before the output
    // starts. A refused or failed piece keeps a reason and pastes nothing,
    // except a web page, whose failure text is pasted in its place.
    bool needsResolving() const {
        return kind_ == Meaning::File || kind_ == Meaning::ImageFile || kind_ == Meaning::WebPage;
    }
    void resolveWith(PieceClipboard contents) { resolved_ = std::move(contents); }
    void refuse(const QString& reason);
    const std::optional<QString>& refusal() const { return refusal_; }
    // The path of a file or picture piece (tilde expanded); the address of a
    // web page.
    QString target() const;

    // The key of a "key#" meaning: code, Carbon modifiers, count; nothing
    // for a meaning that names no key.
    struct KeyStroke {
        int keyCode = 0;
        std::uint16_t modifiers = 0;
        int count = 1;
        bool operator==(const KeyStroke&) const = default;
    };
    static std::optional<KeyStroke> parseKeyMeaning(const QString& meaning);
    // The seconds of a "delay:" meaning, at most five; 0 for none.
    static double parseDelayMeaning(const QString& meaning);

  private:
    QString meaning_;
    Meaning kind_ = Meaning::Nothing;
    std::optional<PieceClipboard> resolved_;
    std::optional<QString> refusal_;
};

using PieceList = std::vector<std::shared_ptr<ExpansionPiece>>;

// The clipboard contents of a local file (its address as a URI list and as
// a copied file for file managers).
PieceClipboard fileContents(const QString& path);
// The clipboard contents of a web page's HTML (and its plain text).
PieceClipboard webPageContents(const QByteArray& html, const QString& address);
// A failure text pasted in place of a web page.
PieceClipboard plainTextContents(const QString& text);
// Formatted text as RTF (fonts' bold, italic and underline kept).
QByteArray rtfFromText(const ExpansionText& text);

// Cuts a processed expansion into pieces at its separator marks; the last
// text carries the cursor mark, whose move is answered in `move`.
void addPiecesOfString(ExpansionText text, PieceList& list, bool formatted, bool html,
                       const OutputSettings& settings, CursorMove& move);
void addPlainStringToPieceList(const QString& text, PieceList& list, bool mustSplit,
                               const OutputSettings& settings);

}  // namespace keystroke
