#include "windows/editor/sheets/SheetHost.h"

#include <QDialog>
#include <QEvent>
#include <QJsonObject>
#include <QLayout>
#include <QScreen>
#include <QTimer>

#include "foundation/Logger.h"
#include "foundation/QMURLCommands.h"
#include "keystroke/shell/ControlServer.h"

namespace editor::sheets {

SheetRequest sheetForParameters(const QMap<QString, QString>& parameters) {
    SheetRequest request;
    if (!parameters.contains(QStringLiteral("sheet"))) {
        return request;
    }
    request.sheetGiven = true;
    const QString sheet = parameters.value(QStringLiteral("sheet")).toLower();
    if (sheet.startsWith(QLatin1String("about"))) {
        request.kind = SheetKind::About;
    } else if (sheet.startsWith(QLatin1String("pref"))) {
        request.kind = SheetKind::Preferences;
        const QString tab = parameters.value(QStringLiteral("tab"));
        if (tab.startsWith(QLatin1String("exp"))) {
            request.tab = 1;
        } else if (tab.startsWith(QLatin1String("upd"))) {
            request.tab = 2;
        }
    } else if (sheet.startsWith(QLatin1String("predef"))) {
        request.kind = SheetKind::Predefined;
    } else if (sheet.startsWith(QLatin1String("setinfo")) || sheet.startsWith(QLatin1String("info"))) {
        request.kind = SheetKind::SetInfo;
    } else if (sheet.startsWith(QLatin1String("app"))) {
        request.kind = SheetKind::ApplicationAssignment;
    } else if (sheet.startsWith(QLatin1String("stat"))) {
        request.kind = SheetKind::Statistics;
    }
    return request;
}

namespace {

// Keeps a sheet centred on its window while it is shown. Qt's own placement
// of a dialog guesses the window manager's frame from the other windows and,
// on a server without one, puts the dialog 10 px left of and 40 px above
// the middle; a window that was just shown is also placed (by the window
// manager, once it frames it) only after the sheet opened over it. So the
// sheet's own area is placed, frames aside, and placed again whenever the
// window moves or changes size, as a sheet attached to its window does.
class SheetCentring final : public QObject {
  public:
    SheetCentring(QDialog& sheet, QWidget& window) : QObject(&sheet), sheet_(&sheet), window_(&window) {
        window.installEventFilter(this);
        place();
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == window_ && sheet_ &&
            (event->type() == QEvent::Move || event->type() == QEvent::Resize ||
             event->type() == QEvent::Show)) {
            place();
        }
        return QObject::eventFilter(watched, event);
    }

  private:
    void place() {
        if (!sheet_ || !window_) {
            return;
        }
        if (!sheet_->testAttribute(Qt::WA_Resized)) {
            // The size a first show would give it, so that it is centred
            // at that size.
            if (QLayout* layout = sheet_->layout()) {
                layout->activate();
            }
            sheet_->adjustSize();
        }
        const QScreen* screen = window_->screen();
        const QRect place = centredSheetGeometry(window_->geometry(), sheet_->size(),
                                                 screen != nullptr ? screen->availableGeometry() : QRect());
        if (place != sheet_->geometry()) {
            sheet_->setGeometry(place);
        }
    }

    QPointer<QDialog> sheet_;
    QPointer<QWidget> window_;
};

}  // namespace

QRect centredSheetGeometry(const QRect& window, const QSize& sheet, const QRect& screen) {
    QRect place(QPoint(window.left() + (window.width() - sheet.width()) / 2,
                       window.top() + (window.height() - sheet.height()) / 2),
                sheet);
    if (screen.isValid()) {
        place.moveLeft(qMax(screen.left(), qMin(place.left(), screen.right() + 1 - sheet.width())));
        place.moveTop(qMax(screen.top(), qMin(place.top(), screen.bottom() + 1 - sheet.height())));
    }
    return place;
}

SheetHost::SheetHost(std::function<QWidget*()> window, QObject* parent)
    : QObject(parent), window_(std::move(window)) {}

SheetHost::~SheetHost() {
    delete current_.data();
}

void SheetHost::setMaker(SheetKind kind, Maker maker) {
    makers_[kind] = std::move(maker);
}

QDialog* SheetHost::openSheet(SheetKind kind) {
    if (current_) {
        if (currentKind_ == kind) {
            return current_;
        }
        // The sheet shown ends as if cancelled.
        QDialog* shown = current_;
        current_ = nullptr;
        shown->reject();
    }
    const auto maker = makers_.find(kind);
    if (kind == SheetKind::None || maker == makers_.end() || !maker->second) {
        return nullptr;
    }
    QWidget* window = window_ ? window_() : nullptr;
    QDialog* sheet = maker->second(window);
    if (sheet == nullptr) {
        return nullptr;
    }
    sheet->setWindowModality(window != nullptr ? Qt::WindowModal : Qt::ApplicationModal);
    sheet->setAttribute(Qt::WA_DeleteOnClose, false);
    connect(sheet, &QDialog::finished, sheet, [sheet] { sheet->deleteLater(); });
    current_ = sheet;
    currentKind_ = kind;
    if (window != nullptr) {
        new SheetCentring(*sheet, *window);
    }
    sheet->open();
    Q_EMIT sheetOpened(kind, sheet);
    return sheet;
}

void openWithParameters(SheetHost& host, const ListWindowCommands& actions,
                        const QMap<QString, QString>& parameters) {
    if (actions.orderFront) {
        actions.orderFront();
    }
    const SheetRequest request = sheetForParameters(parameters);
    if (!request.sheetGiven) {
        return;
    }
    host.openSheet(request.kind);
    if (request.kind == SheetKind::Preferences && request.tab >= 0 && actions.selectPreferencesTab) {
        actions.selectPreferencesTab(request.tab);
    }
}

void registerListWindowURLCommands(QMURLCommands& commands, SheetHost& host,
                                   ListWindowCommands actions) {
    QPointer<SheetHost> guarded(&host);
    commands.registerCommand(
        QStringLiteral("open"),
        [guarded, actions](const QUrl& url, QMURLOrigin) -> std::optional<QVariant> {
            if (guarded) {
                openWithParameters(*guarded, actions, QMURLCommands::parameterDictionary(url));
            }
            return std::nullopt;
        });
    commands.registerCommand(
        QStringLiteral("vcheck"),
        [guarded, actions](const QUrl&, QMURLOrigin) -> std::optional<QVariant> {
            if (actions.orderFront) {
                actions.orderFront();
            }
            if (guarded) {
                guarded->openSheet(SheetKind::Preferences);
            }
            if (actions.checkForUpdates) {
                QTimer::singleShot(0, actions.checkForUpdates);
            }
            return std::nullopt;
        });
    commands.registerCommand(
        QStringLiteral("updateplist"),
        [actions](const QUrl&, QMURLOrigin) -> std::optional<QVariant> {
            Logger::logWithLevel(Logger::Debug, "updateAppSettingsViaURL:");
            if (actions.updateAppSettings) {
                actions.updateAppSettings();
            }
            return std::nullopt;
        },
        QMURLCommandEffect::Changes);
    commands.registerCommand(
        QStringLiteral("search"),
        [actions](const QUrl& url, QMURLOrigin) -> std::optional<QVariant> {
            if (actions.orderFront) {
                actions.orderFront();
            }
            if (actions.search) {
                actions.search(QMURLCommands::parameterDictionary(url).value(QStringLiteral("text")));
            }
            return std::nullopt;
        });
    commands.registerCommand(
        QStringLiteral("statistics"),
        [actions](const QUrl&, QMURLOrigin) -> std::optional<QVariant> {
            if (actions.orderFront) {
                actions.orderFront();
            }
            if (actions.showStatistics) {
                actions.showStatistics();
            }
            return std::nullopt;
        });
}

void registerListWindowControlCommands(keystroke::shell::ControlServer& server, SheetHost& host,
                                       ListWindowCommands actions) {
    QPointer<SheetHost> guarded(&host);
    server.registerCommand(QStringLiteral("open"), [guarded, actions](const QJsonObject& request) {
        QMap<QString, QString> parameters;
        for (const QString& key : {QStringLiteral("sheet"), QStringLiteral("tab")}) {
            if (request.contains(key)) {
                parameters.insert(key, request.value(key).toString());
            }
        }
        if (!guarded) {
            return QJsonObject{{QStringLiteral("ok"), false},
                               {QStringLiteral("error"), QStringLiteral("no set editor")}};
        }
        openWithParameters(*guarded, actions, parameters);
        const SheetRequest wanted = sheetForParameters(parameters);
        QJsonObject reply{{QStringLiteral("sheetOpen"), guarded->isSheetAttached()}};
        if (wanted.sheetGiven && wanted.kind == SheetKind::None) {
            reply.insert(QStringLiteral("ok"), false);
            reply.insert(QStringLiteral("error"), QStringLiteral("no sheet of that name"));
        }
        return reply;
    });
}

}  // namespace editor::sheets
