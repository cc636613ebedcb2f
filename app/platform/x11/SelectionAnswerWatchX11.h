#pragma once
// Follows this program's answers to other programs' selection requests until
// each reader has taken its answer. Qt answers a request on its own
// connection: it writes the data to the property the reader named and sends
// the reader a SelectionNotify. The keys an expansion types after its paste
// go out on the key output's connection, and the server serves its clients
// in no promised order: under load it took such a key before the answer
// written a moment earlier, and the editor got the key before the pasted
// text. A reader deletes the property once it has read it (the selection
// conventions ask it to; GTK and Xt do so after handing the data on), and
// the server can only report that deletion after our answer: what follows a
// paste may go once the deletion is seen.
#include <QAbstractNativeEventFilter>
#include <QObject>

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

struct xcb_connection_t;

namespace platform::x11 {

class SelectionAnswerWatch final : public QAbstractNativeEventFilter {
  public:
    // Installs itself on the application until destroyed; without an X11
    // connection of Qt's it watches nothing.
    SelectionAnswerWatch();
    ~SelectionAnswerWatch() override;
    SelectionAnswerWatch(const SelectionAnswerWatch&) = delete;
    SelectionAnswerWatch& operator=(const SelectionAnswerWatch&) = delete;

    // Called while Qt produces the data of one answer (from the mime data's
    // lazy types): the reader of the request being served is watched until
    // it takes the answer. Data asked for by this program itself (Qt reads
    // its own clipboard without the server) is taken at once.
    void noteAnswer(qsizetype bytes);
    // Some answer is still on its way to its reader. An answer whose reader
    // has not taken it after a long while is given up on.
    bool answersInFlight();

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

  private:
    struct Request {
        std::uint32_t requestor = 0;
        std::uint32_t property = 0;
        std::uint32_t target = 0;
    };
    struct Answer {
        std::uint32_t requestor = 0;
        std::uint32_t property = 0;
        std::chrono::steady_clock::time_point since;
    };
    void selectPropertyChanges(std::uint32_t window, bool on);
    void forget(std::size_t index);

    xcb_connection_t* connection_ = nullptr;
    std::uint32_t clipboardAtom_ = 0;
    std::uint32_t multipleAtom_ = 0;
    std::uint32_t ownIdBase_ = 0;
    std::uint32_t ownIdMask_ = 0;
    // The request Qt is serving at this moment: set when it passes here on
    // its way to Qt, cleared once Qt has handled it.
    std::optional<Request> serving_;
    unsigned servingNumber_ = 0;
    QObject context_;
    std::vector<Answer> inFlight_;
};

}  // namespace platform::x11
