#include "windows/forms/FormController.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QFrame>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextDocument>
#include <QTextEdit>
#include <QWindow>

#include <algorithm>
#include <cmath>

#include "foundation/LWDefaults.h"
#include "foundation/Logger.h"
#include "foundation/sound/SoundExtensions.h"
#include "foundation/text/AttributedString.h"
#include "platform/FocusControl.h"
#include "windows/forms/FormControls.h"
#include "windows/forms/FormPanel.h"

namespace {

// The window's width before the rows widen it.
constexpr int minimumFormWidth = 480;

double zoomSetting(LWDefaults& defaults, const QString& key) {
    const int percent = defaults.integerForKeyDefaultValue(key, 100);
    return std::clamp(percent, 50, 400) / 100.0;
}

// Waits while the event loop runs everything but the user's input.
void settle(int milliseconds) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < milliseconds) {
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 10);
    }
}

void selectFormFieldText(QWidget* control) {
    if (auto* line = qobject_cast<QLineEdit*>(control)) {
        line->selectAll();
    } else if (auto* text = qobject_cast<QPlainTextEdit*>(control)) {
        text->selectAll();
    } else if (auto* combo = qobject_cast<QComboBox*>(control); combo && combo->lineEdit()) {
        combo->lineEdit()->selectAll();
    }
}

bool isInside(const QObject* object, const QWidget* ancestor) {
    for (const QObject* o = object; o; o = o->parent()) {
        if (o == ancestor) {
            return true;
        }
    }
    return false;
}

// A description that takes no focus and shows formatted text.
class DescriptionTextView final : public QTextEdit {
  public:
    explicit DescriptionTextView(QWidget* parent) : QTextEdit(parent) {
        setReadOnly(true);
        setFocusPolicy(Qt::NoFocus);
        setFrameShape(QFrame::NoFrame);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        viewport()->setAutoFillBackground(false);
        setTextInteractionFlags(Qt::TextSelectableByMouse);
    }
};

}  // namespace

FormController::FormController(std::shared_ptr<platform::FocusControl> focus, LWDefaults* defaults)
    : focus_(std::move(focus)), defaults_(defaults) {
    panel_ = new FormPanel;
    connect(panel_, &FormPanel::aboutToFinish, this, [this](bool confirmed) {
        if (confirmed) {
            holdKeysFromConfirmation(lastInputTime_);
        }
        finishing_ = true;
    });
    connect(panel_, &FormPanel::keyStatusChanged, this, [this](bool active) {
        if (!open_ || finishing_) {
            return;
        }
        eventLog_.log(u'W');
        eventLog_.log(active ? u'+' : u'-');
        // The keyboard came to the form only now (a click, or a window
        // manager slow to hand it over): its keys pass from now on.
        if (active && hooks_ && hooks_->releaseKeyHold) {
            hooks_->releaseKeyHold(panel_->winId());
        }
        if (!active && !QApplication::activePopupWidget()) {
            Logger::logWithLevel(Logger::Trace, "FORM RESIGNED");
            windowWasSwitched_ = true;
            panel_->warningText()->show();
        }
    });
    connect(qApp, &QApplication::focusChanged, this,
            [this](QWidget*, QWidget* now) { focusChanged(now); });
}

FormController::~FormController() {
    qApp->removeEventFilter(this);
    delete panel_;
}

std::shared_ptr<InputFormSession> FormController::makeInputForm(
    std::shared_ptr<platform::FocusControl> focus, InputFormHooks hooks, LWDefaults* defaults) {
    if (!hooks.wait) {
        hooks.wait = [](std::chrono::milliseconds duration) {
            QEventLoop loop;
            QTimer::singleShot(duration, &loop, &QEventLoop::quit);
            loop.exec(QEventLoop::ExcludeUserInputEvents);
        };
    }
    if (!hooks.playFailureSound) {
        hooks.playFailureSound = [] {
            static const platform::SystemClock clock;
            const QString name = SoundExtensions::pathOfSound(QStringLiteral("Gnarl")).isEmpty()
                                     ? QStringLiteral("dialog-error")
                                     : QStringLiteral("Gnarl");
            QMUtilitiesSounds::playSoundInBackground(name, clock);
        };
    }
    auto controller = std::make_shared<FormController>(focus, defaults);
    return std::make_shared<InputFormSession>(controller, std::move(focus), std::move(hooks),
                                              defaults);
}

LWDefaults& FormController::defaults() const {
    return defaults_ ? *defaults_ : LWDefaults::userDefaults();
}

bool FormController::hasOpenWindow() const {
    return panel_->isVisible();
}

// --- Building -------------------------------------------------------------------------

void FormController::clearRows() {
    for (QWidget* widget : labelFields_) {
        delete widget;
    }
    for (QWidget* widget : editableFields_) {
        delete widget;
    }
    labelFields_.clear();
    editableFields_.clear();
    textHeights_.clear();
    rows_.clear();
    currentFocus_ = nullptr;
    labelColumnWidth_ = 0;
}

void FormController::setPlaceholdersToEdit(const QList<FormRow>& rows) {
    clearRows();
    scrollZoom_ = zoomSetting(defaults(), QStringLiteral("zoomFormScroll"));
    // The toolkit cannot magnify a scroll area's contents: its zoom goes into
    // the fonts and heights along with the form's own.
    zoom_ = zoomSetting(defaults(), QStringLiteral("zoomFormX")) * scrollZoom_;
    systemFontSize_ = QFontInfo(QApplication::font()).pixelSize();
    QFont labelFont = QApplication::font();
    labelFont.setPixelSize(std::max(1, int(std::lround(systemFontSize_ * zoom_))));
    double running = 0;
    for (const FormRow& row : rows) {
        rows_.append(row);
        addRow(row, labelFont, systemFontSize_);
        if (row.kind != FormRowKind::Heading && row.kind != FormRowKind::Description &&
            row.kind != FormRowKind::Separator) {
            running = std::max(running, double(labelFields_.last()->width()));
        }
    }
    labelColumnWidth_ = int(std::lround(running));
    layOutRows();
    sizeAndPlaceWindow();
}

void FormController::addRow(const FormRow& row, const QFont& labelFont, double systemFontSize) {
    QWidget* box = panel_->formBox();
    const double z = zoom_;
    const QFontMetricsF metrics(labelFont);
    QWidget* label = nullptr;
    QWidget* control = nullptr;
    int textHeight = 0;

    switch (row.kind) {
        case FormRowKind::Heading: {
            auto* heading = new QLabel(row.label, box);
            QFont bold = labelFont;
            bold.setBold(true);
            heading->setFont(bold);
            heading->setTextInteractionFlags(Qt::TextSelectableByMouse);
            heading->resize(int(std::ceil(QFontMetricsF(bold).horizontalAdvance(row.label))) + 4,
                            int(std::lround(20 * z)));
            label = heading;
            break;
        }
        case FormRowKind::Description: {
            const int width = int(std::lround(controlWidth * scrollZoom_));
            QTextCharFormat format;
            format.setFont(labelFont);
            const AttributedString formatted =
                AttributedString(row.label, format).attributedStringWithMarkdown();
            if (!formatted.string().isEmpty()) {
                // Measured in a document of its own: the view wraps at its
                // own width, which it has not got yet.
                QTextDocument measure;
                formatted.writeToDocument(measure);
                measure.setDocumentMargin(0);
                measure.setTextWidth(width);
                textHeight = std::min(5000, int(std::ceil(measure.size().height())));
                auto* view = new DescriptionTextView(box);
                view->setLineWrapMode(QTextEdit::FixedPixelWidth);
                view->setLineWrapColumnOrWidth(width);
                formatted.writeToDocument(*view->document());
                view->document()->setDocumentMargin(0);
                view->resize(width, textHeight);
                label = view;
            } else {
                auto* plain = new QLabel(row.label, box);
                plain->setFont(labelFont);
                plain->setWordWrap(true);
                textHeight = std::min(5000, plain->heightForWidth(width));
                plain->resize(width, textHeight);
                label = plain;
            }
            break;
        }
        default: {
            const double limit = controlWidth * z;
            const QString text = FormRowModel::shortenedLabel(
                row.label, limit, metrics.horizontalAdvance(QStringLiteral("WWWWW")),
                [&metrics](const QString& t) { return metrics.horizontalAdvance(t); });
            auto* plain = new QLabel(tr("%1:").arg(text), box);
            plain->setFont(labelFont);
            plain->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
            plain->resize(int(std::ceil(metrics.horizontalAdvance(plain->text()))) + 4,
                          int(std::lround(20 * z)));
            if (row.kind == FormRowKind::Separator) {
                plain->hide();
            }
            label = plain;
            break;
        }
    }

    const int width = int(std::lround(controlWidth * scrollZoom_));
    const std::optional<QString>& v = row.initialValue;
    switch (row.kind) {
        case FormRowKind::Separator: {
            auto* line = new QFrame(box);
            line->setFrameShape(QFrame::HLine);
            line->setFrameShadow(QFrame::Sunken);
            line->resize(width, 2);
            control = line;
            break;
        }
        case FormRowKind::Heading:
        case FormRowKind::Description: {
            auto* hidden = new QWidget(box);
            hidden->resize(width, row.kind == FormRowKind::Heading ? int(std::lround(28 * z))
                                                                   : textHeight);
            hidden->setFocusPolicy(Qt::NoFocus);
            control = hidden;
            break;
        }
        case FormRowKind::ComboBox: {
            auto* combo = new ComboBoxWithReplacements(box);
            combo->setFont(labelFont);
            for (const FormChoice& choice : row.choices) {
                combo->addItem(choice.title);
                if (choice.result) {
                    combo->attachObjectForKey(*choice.result, choice.title);
                }
            }
            combo->setEditText(FormRowModel::comboBoxInitialText(row, v));
            combo->resize(width, std::max(combo->sizeHint().height(), int(std::lround(26 * z))));
            connect(combo, &QComboBox::editTextChanged, this,
                    [this] { scrollCurrentFocusIntoView(); });
            control = combo;
            break;
        }
        case FormRowKind::PopUpMenu: {
            auto* popUp = new TabPopUpButton(box);
            popUp->setFont(labelFont);
            const QList<FormRowModel::PopUpItem> items = FormRowModel::popUpItems(row);
            for (const auto& item : items) {
                popUp->addItem(item.title);
            }
            popUp->setCurrentIndex(FormRowModel::popUpSelection(items, v));
            popUp->resize(std::min(width, popUp->sizeHint().width()),
                          std::max(popUp->sizeHint().height(), int(std::lround(22 * z))));
            popUp->keepVisible = [this] { scrollCurrentFocusIntoView(); };
            control = popUp;
            break;
        }
        case FormRowKind::CheckBox: {
            auto* check = new TabButton(box);
            check->setFont(labelFont);
            check->attachObjectForKey(FormRowModel::checkBoxResult(row, true), QStringLiteral("1"));
            check->attachObjectForKey(FormRowModel::checkBoxResult(row, false), QStringLiteral("0"));
            check->setChecked(FormRowModel::checkBoxStartsTicked(row, v));
            check->resize(check->sizeHint());
            check->keepVisible = [this] { scrollCurrentFocusIntoView(); };
            control = check;
            break;
        }
        case FormRowKind::TextField: {
            // n lines of "Ag" and a little room around them.
            const QFontMetricsF fieldMetrics(labelFont);
            textHeight = int(std::ceil(fieldMetrics.height() +
                                       (row.lines - 1) * fieldMetrics.lineSpacing())) + 6;
            if (row.lines > 1) {
                auto* field = new QPlainTextEdit(box);
                field->setFont(labelFont);
                field->setTabChangesFocus(true);
                field->setPlainText(v.value_or(QString()));
                field->document()->setDocumentMargin(2);
                textHeight += 2 * field->frameWidth() + 4;
                field->resize(width, textHeight);
                connect(field, &QPlainTextEdit::textChanged, this,
                        [this] { scrollCurrentFocusIntoView(); });
                control = field;
            } else {
                auto* field = new QLineEdit(box);
                field->setFont(labelFont);
                field->setText(v.value_or(QString()));
                textHeight = std::max(textHeight, field->sizeHint().height());
                field->resize(width, textHeight);
                connect(field, &QLineEdit::textEdited, this, [this] { scrollCurrentFocusIntoView(); });
                control = field;
            }
            break;
        }
    }
    (void)systemFontSize;
    label->show();
    if (row.kind == FormRowKind::Separator) {
        label->hide();
    }
    control->show();
    if (row.kind == FormRowKind::Heading || row.kind == FormRowKind::Description) {
        control->hide();
    }
    labelFields_.append(label);
    editableFields_.append(control);
    textHeights_.append(textHeight);
}

void FormController::layOutRows() {
    // The rows are stacked from the last one up, as the form's measures were
    // first made, and then turned top-down with the same heights.
    const double z = zoom_;
    const double s = scrollZoom_;
    const int L = labelColumnWidth_;
    const int controlX = L + int(std::lround(10 * s));
    const int labelRight = L + int(std::lround(7 * s));
    struct Place {
        double controlY, controlH, labelY, labelH;
    };
    QList<Place> places(rows_.size());
    double y = 10;
    for (qsizetype i = rows_.size() - 1; i >= 0; --i) {
        const FormRow& row = rows_[i];
        QWidget* control = editableFields_[i];
        QWidget* label = labelFields_[i];
        const double h = control->height();
        Place& p = places[i];
        p.controlH = h;
        p.labelH = label->height();
        switch (row.kind) {
            case FormRowKind::Separator:
                p.controlY = y - 1;
                p.labelY = y;
                y += 2 + 5;
                break;
            case FormRowKind::Heading:
                p.controlY = y;
                p.labelY = y;
                y += 28 * z + 5;
                break;
            case FormRowKind::Description:
                p.controlY = y;
                p.labelY = y;
                y += textHeights_[i] + 2.5;
                break;
            case FormRowKind::PopUpMenu:
                p.controlY = y;
                p.labelY = y + (h - p.labelH) / 2;
                y += h + 5;
                break;
            case FormRowKind::ComboBox:
                p.controlY = y;
                p.labelY = y + (h - p.labelH) / 2;
                y += h + 5;
                break;
            case FormRowKind::CheckBox:
                p.controlY = y;
                p.labelY = y + (h - p.labelH) / 2;
                y += h + 5;
                break;
            case FormRowKind::TextField:
                // The label stands beside the field's first line.
                p.controlY = y;
                p.labelY = y + h - 22 * z - 1 + (22 * z - p.labelH) / 2 + 1;
                y += h + 5;
                break;
        }
    }
    formHeight_ = int(std::lround(y));
    const auto top = [this](double bottom, double height) {
        return int(std::lround(formHeight_ - (bottom + height)));
    };
    for (qsizetype i = 0; i < rows_.size(); ++i) {
        QWidget* control = editableFields_[i];
        QWidget* label = labelFields_[i];
        const Place& p = places[i];
        switch (rows_[i].kind) {
            case FormRowKind::Separator:
                control->setGeometry(int(std::lround(10 * s)), top(p.controlY, 2),
                                     int(std::lround((controlWidth + 10) * s)) + L, 2);
                break;
            case FormRowKind::Heading:
                label->move(int(std::lround(10 * s)), top(p.labelY, p.labelH));
                control->move(controlX, top(p.controlY, p.controlH));
                break;
            case FormRowKind::Description:
                label->move(controlX, top(p.labelY, p.labelH));
                control->move(controlX, top(p.controlY, p.controlH));
                break;
            default:
                label->move(labelRight - label->width(), top(p.labelY, p.labelH));
                control->move(controlX, top(p.controlY, p.controlH));
                break;
        }
    }
}

QString FormController::positionKey() const {
    const QScreen* screen = QGuiApplication::primaryScreen();
    const QSize visible = screen ? screen->availableGeometry().size() : QSize();
    return QStringLiteral("form{%1, %2}%3")
        .arg(visible.width())
        .arg(visible.height())
        .arg(panel_->height());
}

void FormController::sizeAndPlaceWindow() {
    const double s = scrollZoom_;
    const int formWidth = std::max(minimumFormWidth - 20,
                                   labelColumnWidth_ + int(std::lround((45 + controlWidth) * s)));
    panel_->formBox()->resize(formWidth, formHeight_);
    const int scrollBar = panel_->scrollArea()->verticalScrollBar()->sizeHint().width();
    const int width = std::max(minimumFormWidth,
                               formWidth + 2 * panel_->scrollArea()->frameWidth() + scrollBar + 20);
    const int height = panel_->chromeHeight() + formHeight_;
    panel_->resize(width, height);
    panel_->scrollArea()->verticalScrollBar()->setValue(0);
}

// --- Opening, running, closing -------------------------------------------------------

void FormController::openWindow(unsigned long userTime, const InputFormHooks* hooks) {
    hooks_ = hooks;
    windowWasSwitched_ = false;
    finishing_ = false;
    finishedWhileOpening_.reset();
    confirming_ = false;
    lastInputTime_ = 0;
    composing_ = false;
    panel_->warningText()->hide();
    const QScreen* screen = QGuiApplication::primaryScreen();
    const QRect visible = screen ? screen->availableGeometry() : QRect();

    // The remembered place for this screen and height, unless it lies more
    // than 15 points outside the screen or the user wants the form placed
    // anew each time.
    QRect frame(panel_->pos(), panel_->size());
    bool placeAnew = true;
    const QString remembered = defaults().stringForKey(positionKey());
    if (!remembered.isEmpty()) {
        const QStringList parts = remembered.split(QLatin1Char(','));
        if (parts.size() == 2) {
            frame.moveTopLeft(QPoint(parts[0].toInt(), parts[1].toInt()));
            const QRect inside = frame.intersected(visible);
            placeAnew = frame.width() - 15 > inside.width() || frame.height() - 15 > inside.height();
        }
    }
    if (defaults().boolForKey(QStringLiteral("alwaysPositionForm"))) {
        placeAnew = true;
    }
    if (placeAnew && visible.isValid()) {
        frame.moveTopLeft(QPoint(visible.center().x() - frame.width() / 2, visible.top()));
    }
    // A form taller than the screen ends 20 points above its bottom.
    if (visible.isValid() && frame.bottom() > visible.bottom() - 20) {
        frame.moveTop(std::max(visible.top(), std::min(frame.top(), visible.bottom() - 20 - frame.height())));
        if (frame.bottom() > visible.bottom() - 20) {
            frame.setBottom(visible.bottom() - 20);
        }
    }
    panel_->move(frame.topLeft());
    panel_->resize(frame.size());

    eventLog_.start();
    // Keys typed before this moment, and keys still held from then, stay out.
    unsigned long openTime = 0;
    QSet<unsigned> held;
    if (focus_ && focus_->available()) {
        openTime = focus_->serverTime();
        for (unsigned keycode : focus_->pressedKeycodes()) {
            held.insert(keycode);
        }
    }
    initialKeys_.begin(openTime, held);
    for (QWidget* control : editableFields_) {
        if (qobject_cast<ComboBoxWithReplacements*>(control) ||
            (control->isVisibleTo(panel_) && control->focusPolicy() != Qt::NoFocus)) {
            control->setFocus(Qt::OtherFocusReason);
            // What the field starts with (its preset, or the value confirmed
            // last time) is a suggestion: typing replaces it. Chosen before
            // the window shows, so that keys reaching the field the moment it
            // has the keyboard replace it too, and none is selected again.
            selectFormFieldText(control);
            break;
        }
    }
    panel_->setWindowModality(Qt::ApplicationModal);
    qApp->installEventFilter(this);
    open_ = true;
    panel_->show();
    panel_->raise();
    QElapsedTimer timer;
    timer.start();
    while (!(panel_->windowHandle() && panel_->windowHandle()->isExposed()) && !finishedWhileOpening_ &&
           timer.elapsed() < 2000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    // The window's frame is known now: it too ends above the screen's bottom.
    if (visible.isValid()) {
        const int overshoot = panel_->frameGeometry().bottom() - (visible.bottom() - 20);
        if (overshoot > 0) {
            panel_->resize(panel_->width(), std::max(1, panel_->height() - overshoot));
        }
    }
    panel_->activateWindow();
    if (focus_ && focus_->available()) {
        // The toolkit's own request carries the last time it saw an event of
        // ours, which a window manager may find too old: ask again with the
        // time of the user's key.
        if (!focus_->activateWindow(panel_->winId(), userTime)) {
            Logger::logWithLevel(Logger::Trace, "the form could not take the keyboard");
        }
    }
    eventLog_.log(u'+');
    if (hooks_ && hooks_->releaseAllPressedKeys) {
        hooks_->releaseAllPressedKeys();
    }
    // Keys stay held until the keyboard is the form's (a window manager
    // hands it over in its own time): let go earlier they would reach the
    // user's window. A manager may pass over a request made before it took
    // the new window in, and a busy machine is slow to answer: the request
    // is made again every quarter second, for a while longer than a quiet
    // desktop needs.
    timer.restart();
    QElapsedTimer asked;
    asked.start();
    while (!panel_->isActiveWindow() && !finishedWhileOpening_ && timer.elapsed() < 4000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        if (asked.elapsed() >= 250 && !panel_->isActiveWindow()) {
            Logger::logWithLevel(Logger::Trace, "the form asks for the keyboard again");
            panel_->raise();
            panel_->activateWindow();
            if (focus_ && focus_->available()) {
                focus_->activateWindow(panel_->winId(), userTime);
            }
            asked.restart();
        }
    }
    // A form that never got the keyboard lets every key pass rather than
    // keep the person from typing anywhere. One confirmed already holds the
    // keys typed on until its expansion is in.
    if (!finishedWhileOpening_ && hooks_ && hooks_->releaseKeyHold) {
        hooks_->releaseKeyHold(panel_->isActiveWindow() ? panel_->winId() : 0);
    }
}

void FormController::closeWindow() {
    if (hooks_ && hooks_->releaseAllPressedKeys) {
        hooks_->releaseAllPressedKeys();
    }
    if (open_) {
        defaults().setStringForKey(
            QStringLiteral("%1,%2").arg(panel_->pos().x()).arg(panel_->pos().y()), positionKey());
    }
    open_ = false;
    panel_->hide();
    qApp->removeEventFilter(this);
    eventLog_.log(u'-');
}

InputFormResult FormController::runForm(const InputFormRun& run) {
    setPlaceholdersToEdit(run.rows);
    // The answer is for the user's window: once that is closed, nothing
    // waits for it, and an open form would keep every other expansion
    // waiting.
    bool userWindowClosed = false;
    QTimer windowWatch;
    if (run.userWindow != 0 && focus_ && focus_->available()) {
        connect(&windowWatch, &QTimer::timeout, this, [&] {
            if (!userWindowClosed && !focus_->windowExists(run.userWindow)) {
                Logger::logWithLevel(Logger::Trace, "the form's window was closed");
                userWindowClosed = true;
                cancel();
            }
        });
        windowWatch.start(kWindowWatchInterval);
    }
    const QMetaObject::Connection early =
        connect(panel_, &QDialog::finished, this, [this](int code) { finishedWhileOpening_ = code; });
    openWindow(run.userTime, run.hooks);
    disconnect(early);
    if (onOpened) {
        QMetaObject::invokeMethod(this, [this] { if (onOpened) onOpened(); }, Qt::QueuedConnection);
    }
    // Run modally only a form still waiting for its answer: one answered
    // already would show again with nobody left to answer it.
    int code = int(QDialog::Rejected);
    if (finishedWhileOpening_) {
        code = *finishedWhileOpening_;
    } else if (!userWindowClosed) {
        code = panel_->exec();
    }
    windowWatch.stop();
    InputFormResult result;
    result.userWindowClosed = userWindowClosed;
    if (code == QDialog::Accepted) {
        eventLog_.log(QChar());
        result = readValues();
        result.eventLog = eventLog_.text();
        eventLog_.drop();
    }
    closeWindow();
    hooks_ = nullptr;
    return result;
}

InputFormResult FormController::readValues() const {
    InputFormResult result;
    result.confirmed = true;
    result.windowWasSwitched = windowWasSwitched_;
    for (qsizetype i = 0; i < rows_.size(); ++i) {
        const FormRow& row = rows_[i];
        QWidget* control = editableFields_[i];
        QString value;
        bool post = false;
        switch (row.kind) {
            case FormRowKind::Separator:
            case FormRowKind::Heading:
            case FormRowKind::Description:
                break;
            case FormRowKind::PopUpMenu: {
                const auto* popUp = static_cast<TabPopUpButton*>(control);
                value = FormRowModel::popUpValue(FormRowModel::popUpItems(row), popUp->currentIndex());
                post = true;
                break;
            }
            case FormRowKind::CheckBox: {
                const auto* check = static_cast<TabButton*>(control);
                value = check->attachedObjectForKey(check->isChecked() ? QStringLiteral("1")
                                                                       : QStringLiteral("0"))
                            .value_or(QStringLiteral("\u2026"));
                post = true;
                break;
            }
            case FormRowKind::ComboBox: {
                const auto* combo = static_cast<ComboBoxWithReplacements*>(control);
                const FormRowModel::ComboBoxValue v = FormRowModel::comboBoxValue(row, combo->currentText());
                value = v.value;
                post = v.needsPostprocessing;
                break;
            }
            case FormRowKind::TextField:
                if (const auto* field = qobject_cast<QLineEdit*>(control)) {
                    value = field->text();
                } else if (const auto* text = qobject_cast<QPlainTextEdit*>(control)) {
                    value = text->toPlainText();
                }
                break;
        }
        result.values.append(value);
        result.needsPostprocessing.append(post);
    }
    Logger::logWithLevel(Logger::Trace, "form confirmed with %d rows", int(rows_.size()));
    return result;
}

void FormController::holdKeysFromConfirmation(unsigned long serverTime) {
    if (confirming_ || !open_) {
        return;
    }
    confirming_ = true;
    if (hooks_ && hooks_->holdKeysTypedAfter) {
        hooks_->holdKeysTypedAfter(serverTime);
    }
}

void FormController::pushOKButton() {
    Logger::logWithLevel(Logger::Trace, "push OK button");
    // Before the button shows itself pressed: the person types on at once.
    holdKeysFromConfirmation(lastInputTime_);
    panel_->confirmButton()->setDown(true);
    settle(120);
    panel_->confirmButton()->setDown(false);
    panel_->accept();
}

void FormController::cancel() {
    panel_->reject();
}

// --- Focus ---------------------------------------------------------------------------

void FormController::focusChanged(QWidget* now) {
    if (!now || !isInside(now, panel_) || now == currentFocus_) {
        return;
    }
    currentFocus_ = now;
    scrollCurrentFocusIntoView();
}

void FormController::scrollCurrentFocusIntoView() {
    QWidget* focus = currentFocus_;
    if (!focus) {
        return;
    }
    // The control in the form that holds the focus (the focus may sit in
    // a part of it).
    qsizetype index = -1;
    for (qsizetype i = 0; i < editableFields_.size(); ++i) {
        if (isInside(focus, editableFields_[i])) {
            index = i;
            break;
        }
    }
    if (index < 0) {
        return;
    }
    const auto takesFocus = [](QWidget* w) { return w->isVisible() && w->focusPolicy() != Qt::NoFocus; };
    QRect r = editableFields_[index]->geometry();
    qsizetype first = -1, last = -1;
    for (qsizetype i = 0; i < editableFields_.size(); ++i) {
        if (takesFocus(editableFields_[i])) {
            first = first < 0 ? i : first;
            last = i;
        }
    }
    for (qsizetype i = index + 1; i < editableFields_.size(); ++i) {
        if (takesFocus(editableFields_[i])) {
            r = r.united(editableFields_[i]->geometry());
            break;
        }
    }
    r.adjust(0, -5, 0, 5);
    if (index == first) {
        r.setTop(0);
    } else if (index == last) {
        r.setBottom(formHeight_);
    }
    QScrollArea* area = panel_->scrollArea();
    // Bottom first, then top, so the top wins when the rectangle is taller
    // than the view.
    area->ensureVisible(r.left(), r.bottom(), 0, 0);
    area->ensureVisible(r.left(), r.top(), 0, 0);
}

// --- Keys ----------------------------------------------------------------------------

FormFocusKind FormController::focusKind(QWidget* widget) const {
    if (!widget) {
        return FormFocusKind::None;
    }
    if (qobject_cast<QPlainTextEdit*>(widget)) {
        return FormFocusKind::MultiLineField;
    }
    if (qobject_cast<ComboBoxWithReplacements*>(widget) ||
        qobject_cast<ComboBoxWithReplacements*>(widget->parentWidget())) {
        return FormFocusKind::ComboBox;
    }
    if (qobject_cast<QLineEdit*>(widget)) {
        return FormFocusKind::SingleLineField;
    }
    if (qobject_cast<TabPopUpButton*>(widget)) {
        return FormFocusKind::PopUpMenu;
    }
    if (qobject_cast<TabButton*>(widget)) {
        return FormFocusKind::CheckBox;
    }
    return FormFocusKind::Other;
}

bool FormController::handleReturnKey(QObject* watched, QKeyEvent* key) {
    QWidget* popup = QApplication::activePopupWidget();
    FormReturnKeyFacts facts;
    facts.isKeypadEnter = key->key() == Qt::Key_Enter;
    if (popup) {
        ComboBoxWithReplacements* owner = nullptr;
        for (QObject* o = popup; o; o = o->parent()) {
            if ((owner = qobject_cast<ComboBoxWithReplacements*>(o))) {
                break;
            }
        }
        facts.comboListOpen = owner && isInside(owner, panel_);
        facts.menuOpen = !facts.comboListOpen;
    }
    QWidget* focus = QApplication::focusWidget();
    facts.focus = focusKind(focus);
    facts.composing = composing_;
    switch (formReturnKeyAction(facts)) {
        case FormReturnKeyAction::PassOn:
            return false;
        case FormReturnKeyAction::PassOnAsReturn: {
            QKeyEvent asReturn(QEvent::KeyPress, Qt::Key_Return,
                               key->modifiers() & ~Qt::KeypadModifier, QStringLiteral("\r"));
            QCoreApplication::sendEvent(watched, &asReturn);
            return true;
        }
        case FormReturnKeyAction::InsertLineFeed:
            if (auto* field = qobject_cast<QPlainTextEdit*>(focus)) {
                field->insertPlainText(QStringLiteral("\n"));
            }
            eventLog_.log(u'n');
            return true;
        case FormReturnKeyAction::Confirm:
            eventLog_.log(u'!');
            pushOKButton();
            return true;
    }
    return false;
}

bool FormController::eventFilter(QObject* watched, QEvent* event) {
    if (!open_ || !watched->isWidgetType()) {
        return false;
    }
    const QEvent::Type type = event->type();
    if (type != QEvent::KeyPress && type != QEvent::KeyRelease && type != QEvent::MouseButtonPress &&
        type != QEvent::InputMethod) {
        return false;
    }
    // Each event once: where it is first delivered (the focus, or the open
    // pop-up's focus), and only for the form's window and its pop-ups.
    QWidget* popup = QApplication::activePopupWidget();
    QWidget* target = popup ? (popup->focusWidget() ? popup->focusWidget() : popup)
                            : QApplication::focusWidget();
    auto* widget = static_cast<QWidget*>(watched);
    const bool ours = isInside(widget, panel_) || (popup && isInside(widget, popup));
    if (!ours) {
        return false;
    }
    if (type == QEvent::InputMethod) {
        composing_ = !static_cast<QInputMethodEvent*>(event)->preeditString().isEmpty();
        return false;
    }
    if (type == QEvent::MouseButtonPress) {
        lastInputTime_ = static_cast<QInputEvent*>(event)->timestamp();
        initialKeys_.shouldDrop(FormInitialKeyFilter::Event::Other, 0, false);
        return false;
    }
    if (confirming_) {
        Logger::logWithLevel(Logger::Trace, "-# key typed on after the confirmation");
        return true;
    }
    if (target && watched != target) {
        return false;
    }
    auto* key = static_cast<QKeyEvent*>(event);
    const bool press = type == QEvent::KeyPress;
    // A release of a key that the server still holds down is half of a
    // repeat, sent as a release and a press.
    bool stillDown = false;
    if (!press && initialKeys_.active() && focus_ && focus_->available()) {
        const std::vector<unsigned> down = focus_->pressedKeycodes();
        stillDown = std::find(down.begin(), down.end(), key->nativeScanCode()) != down.end();
    }
    if (initialKeys_.shouldDrop(press ? FormInitialKeyFilter::Event::KeyPress
                                      : FormInitialKeyFilter::Event::KeyRelease,
                                key->timestamp(), key->isAutoRepeat() || stillDown,
                                key->nativeScanCode())) {
        Logger::logWithLevel(Logger::Trace, "-# suppressed key event from before the form");
        return true;
    }
    if (!press) {
        return false;
    }
    lastInputTime_ = key->timestamp();
    if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
        return handleReturnKey(watched, key);
    }
    eventLog_.log(u'k');
    return false;
}
