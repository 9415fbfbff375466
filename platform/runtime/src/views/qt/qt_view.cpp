// The window view: each displayed panel is a Qt Widgets window.  Built as a
// module of its own and opened by the engine only when this view is chosen.
#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QButtonGroup>
#include <QCloseEvent>
#include <QDateTime>
#include <QFocusEvent>
#include <QComboBox>
#include <QEventLoop>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QShortcut>
#include <QSignalBlocker>
#include <QSocketNotifier>
#include <QStatusBar>
#include <QTimer>
#include <QVBoxLayout>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "grid_plan.hpp"
#include "message_window.hpp"
#include "view.hpp"

namespace quornrte {
namespace {

QString qs(const std::string &s) { return QString::fromStdString(s); }

// A number entry for the full int32 and uint32 ranges, which QSpinBox (int
// only) cannot hold.  What the operator types is held by the engine as a
// pending edit; Enter, the spin arrows and leaving the field commit it, Esc
// forgets it.
class NumberBox final : public QAbstractSpinBox {
public:
    struct Actions {
        std::function<void(const QString &)> edit, commit;
        std::function<void()> leave;
        std::function<bool()> drop;  // true when there was an edit to forget
    };
    NumberBox(int64_t min, int64_t max, Actions actions) : min_(min), max_(max), actions_(std::move(actions)) {
        setKeyboardTracking(false);
        setAlignment(Qt::AlignRight);
        setMinimumWidth(fontMetrics().horizontalAdvance(QStringLiteral("-2147483648")) + 40);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        QObject::connect(lineEdit(), &QLineEdit::textEdited, this, [this](const QString &t) { actions_.edit(t); });
    }
    void show(const QString &text) {
        lineEdit()->setText(text);
        shown_ = text;
    }
    const QString &shownText() const { return shown_; }

protected:
    StepEnabled stepEnabled() const override { return StepUpEnabled | StepDownEnabled; }
    void stepBy(int steps) override {
        int64_t v = 0;
        std::string s = text().trimmed().toStdString();
        if (std::from_chars(s.data(), s.data() + s.size(), v).ec != std::errc()) v = min_;
        v = std::clamp<int64_t>(v + steps, min_, max_);
        actions_.commit(QString::number(v));
    }
    QValidator::State validate(QString &input, int &) const override {
        QString t = input.trimmed();
        if (t.isEmpty() || t == "-" || t == "+") return QValidator::Intermediate;
        bool ok = false;
        t.toLongLong(&ok);
        return ok && t.size() < 13 ? QValidator::Acceptable : QValidator::Invalid;
    }
    void keyPressEvent(QKeyEvent *event) override {
        if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
            actions_.commit(text());
            event->accept();
            return;
        }
        if (event->key() == Qt::Key_Escape) {
            // Esc forgets the typing; with nothing typed it is the window's.
            if (actions_.drop()) event->accept();
            else event->ignore();
            return;
        }
        QAbstractSpinBox::keyPressEvent(event);
    }
    void focusOutEvent(QFocusEvent *event) override {
        // Only the operator's own moves take the edit: a window that loses
        // the activation or a popup keeps it as it is.
        if (event->reason() != Qt::ActiveWindowFocusReason && event->reason() != Qt::PopupFocusReason)
            actions_.leave();
        QAbstractSpinBox::focusOutEvent(event);
    }

private:
    int64_t min_, max_;
    Actions actions_;
    QString shown_;
};

class QtView;

class PanelWindow final : public QMainWindow {
public:
    PanelWindow(QtView &view, ViewHost &host, int handle);
    void refresh(int index);
    void addOutput(const QString &line) { output_->appendPlainText(line); }
    // The whole text, wrapped, with the time it came: an old message never
    // looks current.
    void showStatus(const QString &line) {
        status_->setText(line);
        status_->setToolTip(line);
    }

protected:
    void closeEvent(QCloseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    QWidget *makeControl(int index);
    // False once the program has asked to quit or the panel is gone.
    bool live() const;
    // Esc and Ctrl+Q: the close event; the program decides.
    void requestClose();

    QtView &view_;
    ViewHost &host_;
    int handle_;
    QPlainTextEdit *output_ = nullptr;
    QLabel *status_ = nullptr;
    std::map<int, std::function<void()>> refreshers_;
};

class QtView final : public View {
public:
    QtView(ViewHost &host, OutputSource *output) : host_(host), output_(output) {
        relay_ = new QObject;
        if (output_) {
            notifier_ = new QSocketNotifier(output_->wakeFd(), QSocketNotifier::Read, relay_);
            QObject::connect(notifier_, &QSocketNotifier::activated, relay_, [this] { pullOutput(); });
            pullOutput();
        }
        // One single-shot timer, armed for whichever timer control is due
        // next; the engine decides which ticks go and which are dropped.
        timers_.setSingleShot(true);
        timers_.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timers_, &QTimer::timeout, relay_, [this] {
            if (!accepting()) return;
            int wait = host_.fireTimers();
            afterEvent();
            if (wait >= 0 && accepting()) timers_.start(wait);
        });
    }
    ~QtView() override {
        for (auto &[handle, window] : windows_) delete window;
        delete relay_;
    }
    const char *name() const override { return "qt"; }

    int run() override {
        QEventLoop loop;
        loop_ = &loop;
        ending_ = false;
        scheduleScreenshot();
        timers_.start(0);
        int result = loop.exec();
        timers_.stop();
        loop_ = nullptr;
        return result;
    }

    void panelShown(int handle) override {
        PanelWindow *&w = windows_[handle];
        if (!w) {
            w = new PanelWindow(*this, host_, handle);
            for (const QString &line : history_) w->addOutput(line);
            if (!lastStatus_.isEmpty()) w->showStatus(lastStatus_);
        }
        w->show();
        if (loop_) timers_.start(0);
        // The offscreen platform has no stacking and says so on every call.
        if (QGuiApplication::platformName() != QLatin1String("offscreen")) {
            w->raise();
            w->activateWindow();
        }
    }
    void panelDiscarded(int handle) override {
        auto it = windows_.find(handle);
        if (it == windows_.end()) return;
        // The window may be the sender of the event whose callback discards
        // it, so it goes once control is back in the event loop.
        it->second->hide();
        it->second->deleteLater();
        windows_.erase(it);
    }
    void valueChanged(int handle, int index) override {
        auto it = windows_.find(handle);
        if (it != windows_.end()) it->second->refresh(index);
    }
    void status(const std::string &line) override {
        QString text = QDateTime::currentDateTime().toString(QStringLiteral("HH:mm:ss")) + QStringLiteral("  ") + qs(line);
        QMetaObject::invokeMethod(
            relay_,
            [this, text] {
                lastStatus_ = text;
                for (auto &[handle, window] : windows_) window->showStatus(text);
            },
            Qt::QueuedConnection);
    }

    // Every operator action ends here; nothing more is sent once the
    // program has asked to quit.
    bool accepting() const { return loop_ && !ending_; }
    void afterEvent() {
        int result = 0;
        if (loop_ && !ending_ && host_.loopShouldEnd(result)) {
            ending_ = true;
            loop_->exit(result);
        }
    }
    void refused(const QString &line) { status(line.toStdString()); }
    void endedUnseen(const std::vector<std::string> &output, const std::string &lastReport) override {
        std::vector<std::string> all;
        for (const QString &line : history_) all.push_back(line.toStdString());
        all.insert(all.end(), output.begin(), output.end());
        showEndedUnseenMessage(all, lastReport);
    }


private:
    void pullOutput() {
        for (const std::string &s : output_->take()) {
            QString line = qs(host_.shownLine(s));
            history_.push_back(line);
            if (history_.size() > 2000) history_.erase(history_.begin());
            for (auto &[handle, window] : windows_) window->addOutput(line);
        }
    }

    void scheduleScreenshot() {
        const char *file = std::getenv("QUORN_SCREENSHOT");
        if (!file || !*file || screenshotTaken_) return;
        screenshotTaken_ = true;
        int delay = 200;
        if (const char *d = std::getenv("QUORN_SCREENSHOT_DELAY_MS"); d && *d) delay = std::max(0, std::atoi(d));
        std::string path = file;
        // For pictures of the panel at work: operator actions first, then
        // the picture once their results are on screen.
        const char *actions = std::getenv("QUORN_SCREENSHOT_ACTIONS");
        if (actions && *actions) {
            std::string spec = actions;
            QTimer::singleShot(delay, relay_, [this, spec] {
                auto shown = host_.displayedPanels();
                if (!shown.empty() && windows_.count(shown.back())) perform(windows_[shown.back()], spec);
            });
            delay *= 2;
        }
        QTimer::singleShot(delay, relay_, [this, path] {
            auto shown = host_.displayedPanels();
            if (shown.empty() || !windows_.count(shown.back())) return;
            int handle = shown.back();
            PanelWindow *w = windows_[handle];
            if (w->layout()) w->layout()->activate();
            QApplication::processEvents();
            if (!w->grab().save(qs(path), "PNG"))
                std::fprintf(stderr, "quornrte: QUORN_SCREENSHOT %s: the picture cannot be written\n", path.c_str());
            // As if the operator had closed the window, so that an
            // unattended run ends by itself.
            if (!accepting()) return;
            host_.panelEvent(handle, EVENT_CLOSE);
            afterEvent();
        });
    }

    // "NAME=TEXT" types TEXT into a number entry or picks the item so
    // labelled; "NAME" clicks a button; items are separated by ";".
    void perform(PanelWindow *w, const std::string &spec) {
        QStringList items = qs(spec).split(QLatin1Char(';'), Qt::SkipEmptyParts);
        for (const QString &item : items) {
            if (!accepting()) return;
            QString name = item.section(QLatin1Char('='), 0, 0).trimmed();
            bool typed = item.contains(QLatin1Char('='));
            QString text = item.section(QLatin1Char('='), 1);
            auto *target = w->findChild<QWidget *>(name);
            if (!target) {
                std::fprintf(stderr, "quornrte: QUORN_SCREENSHOT_ACTIONS: the window has no control %s\n",
                             name.toLocal8Bit().constData());
                continue;
            }
            if (!typed) {
                if (auto *button = qobject_cast<QAbstractButton *>(target)) button->click();
                continue;
            }
            if (auto *box = qobject_cast<QAbstractSpinBox *>(target)) {
                box->setFocus();
                box->selectAll();
                for (QChar c : text) {
                    QKeyEvent key(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
                    QApplication::sendEvent(box, &key);
                }
                continue;
            }
            for (QRadioButton *r : target->findChildren<QRadioButton *>())
                if (r->text().remove(QLatin1Char('&')) == text) r->click();
        }
    }

    ViewHost &host_;
    OutputSource *output_;
    QObject *relay_ = nullptr;
    QSocketNotifier *notifier_ = nullptr;
    std::map<int, PanelWindow *> windows_;
    std::vector<QString> history_;
    QString lastStatus_;
    QEventLoop *loop_ = nullptr;
    QTimer timers_;
    bool ending_ = false;
    bool screenshotTaken_ = false;
};

PanelWindow::PanelWindow(QtView &view, ViewHost &host, int handle) : view_(view), host_(host), handle_(handle) {
    const Panel *p = host_.panel(handle);
    setObjectName(qs(p->def.name));
    setWindowTitle(qs(p->def.title));
    auto *central = new QWidget;
    auto *column = new QVBoxLayout(central);
    auto *grid = new QGridLayout;
    grid->setHorizontalSpacing(18);
    grid->setVerticalSpacing(10);
    column->addLayout(grid);

    // Made in the plan's order, so that Tab follows the grid.
    const GridPlan plan = planGrid(p->def);
    for (const GridCell &cell : plan.cells) grid->addWidget(makeControl(cell.index), cell.row, cell.column, 1, cell.span);
    // Controls keep their natural width; a wider window widens the output.
    grid->setColumnStretch(plan.columns, 1);

    auto *outputLabel = new QLabel(tr("Program output"));
    output_ = new QPlainTextEdit;
    output_->setObjectName("quornrte_output");
    output_->setReadOnly(true);
    output_->setMaximumBlockCount(2000);
    output_->setFocusPolicy(Qt::ClickFocus);
    output_->setMinimumHeight(fontMetrics().lineSpacing() * 5);
    column->addSpacing(8);
    column->addWidget(outputLabel);
    column->addWidget(output_, 1);
    setCentralWidget(central);
    statusBar()->setObjectName("quornrte_status");
    statusBar()->setSizeGripEnabled(false);
    status_ = new QLabel;
    status_->setObjectName("quornrte_status_text");
    status_->setWordWrap(true);
    status_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    statusBar()->addWidget(status_, 1);
    auto *quit = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q), this);
    QObject::connect(quit, &QShortcut::activated, this, [this] { requestClose(); });
    for (const auto &[index, refresh] : refreshers_) refresh();
}

QWidget *PanelWindow::makeControl(int index) {
    const Panel *p = host_.panel(handle_);
    const ControlDef &c = p->def.controls[index];
    QString name = qs(c.name);
    auto commit = [this, index] {
        if (!live()) return;
        host_.controlEvent(handle_, index, EVENT_COMMIT);
        view_.afterEvent();
    };
    QString label = qs(c.label.empty() ? c.name : c.label);
    // The operator's entry, refused with a status line when it does not fit.
    auto enter = [this, index](const QString &text) {
        std::string error;
        if (host_.enter(handle_, index, text.toStdString(), error)) return true;
        view_.refused(qs(displayName(host_.panel(handle_)->def.controls[index]) + ": " + error));
        refresh(index);
        return false;
    };
    // The operator picks item i of a selector: a change commits, the same
    // item again does nothing.
    auto choose = [this, index, enter, commit](int i) {
        if (!live() || i < 0) return;
        const Panel *panel = host_.panel(handle_);
        const Item &item = panel->def.controls[index].items.at(static_cast<size_t>(i));
        if (panel->values[index].number != item.value && enter(QString::number(item.value))) commit();
    };

    QWidget *widget = nullptr;
    switch (c.kind) {
    case Kind::Button: {
        auto *b = new QPushButton(label);
        // Enter presses the focused button, as Space does.
        b->setAutoDefault(true);
        b->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        QObject::connect(b, &QPushButton::clicked, b, commit);
        b->setObjectName(name);
        return b;
    }
    case Kind::Numeric: {
        NumberBox::Actions actions;
        actions.edit = [this, index](const QString &text) {
            if (live()) host_.edit(handle_, index, text.toStdString());
        };
        actions.commit = [this, index, commit](const QString &text) {
            if (!live()) return;
            host_.edit(handle_, index, text.toStdString());
            commit();
        };
        actions.leave = [this, index] {
            if (!live() || !host_.pendingEdit(handle_, index)) return;
            host_.leave(handle_, index);
            view_.afterEvent();
        };
        actions.drop = [this, index] {
            if (!host_.pendingEdit(handle_, index)) return false;
            host_.dropEdit(handle_, index);
            return true;
        };
        auto *box = new NumberBox(c.min, c.max, std::move(actions));
        // An edit not yet taken stays on screen; one that was refused is
        // marked until the operator changes it.
        refreshers_[index] = [this, box, index] {
            const PendingEdit *e = host_.pendingEdit(handle_, index);
            bool refused = e && e->refused;
            if (!e) box->show(qs(host_.shown(handle_, index)));
            if (box->property("quornrte_refused").toBool() != refused) {
                box->setProperty("quornrte_refused", refused);
                box->setStyleSheet(refused ? QStringLiteral("QAbstractSpinBox { border: 2px solid #c62828; }")
                                           : QString());
            }
        };
        widget = box;
        break;
    }
    case Kind::Indicator:
    case Kind::Text: {
        auto *l = new QLabel;
        l->setTextInteractionFlags(Qt::TextSelectableByMouse);
        if (c.kind == Kind::Indicator) {
            l->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
            l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
            l->setMinimumWidth(fontMetrics().horizontalAdvance(QStringLiteral("-2147483648")) + 16);
            l->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
        }
        refreshers_[index] = [this, l, index] { l->setText(qs(host_.shown(handle_, index))); };
        widget = l;
        break;
    }
    case Kind::Switch: {
        auto *box = new QWidget;
        auto *row = new QHBoxLayout(box);
        row->setContentsMargins(0, 0, 0, 0);
        auto *group = new QButtonGroup(box);
        for (size_t i = 0; i < c.items.size(); ++i) {
            auto *r = new QRadioButton(qs(c.items[i].label));
            r->setObjectName(name + "_" + QString::number(i));
            group->addButton(r, static_cast<int>(i));
            row->addWidget(r);
        }
        QObject::connect(group, &QButtonGroup::idClicked, box, choose);
        // The caption's mnemonic moves to the box, which has no focus of its
        // own: it hands focus to the item in force (the first when none is),
        // and a box with a proxy is left out of the Tab chain.
        box->setFocusPolicy(Qt::StrongFocus);
        if (group->button(0)) box->setFocusProxy(group->button(0));
        refreshers_[index] = [this, box, group, index] {
            const Panel *panel = host_.panel(handle_);
            const ControlDef &ctl = panel->def.controls[index];
            group->setExclusive(false);
            for (size_t i = 0; i < ctl.items.size(); ++i)
                group->button(static_cast<int>(i))->setChecked(ctl.items[i].value == panel->values[index].number);
            group->setExclusive(true);
            if (group->checkedButton()) box->setFocusProxy(group->checkedButton());
        };
        widget = box;
        break;
    }
    case Kind::Timer: return nullptr;  // never shown
    case Kind::Ring: {
        auto *combo = new QComboBox;
        for (const Item &item : c.items) combo->addItem(qs(item.label));
        QObject::connect(combo, &QComboBox::activated, combo, choose);
        refreshers_[index] = [this, combo, index] {
            const Panel *panel = host_.panel(handle_);
            const ControlDef &ctl = panel->def.controls[index];
            int at = -1;
            for (size_t i = 0; i < ctl.items.size(); ++i)
                if (ctl.items[i].value == panel->values[index].number) at = static_cast<int>(i);
            QSignalBlocker block(combo);
            combo->setCurrentIndex(at);
        };
        widget = combo;
        break;
    }
    }
    widget->setObjectName(name);
    if (c.label.empty()) return widget;
    auto *cell = new QWidget;
    auto *row = new QHBoxLayout(cell);
    row->setContentsMargins(0, 0, 0, 0);
    // An & in the label makes Alt and the next letter move to the control.
    auto *caption = new QLabel(label);
    caption->setBuddy(widget);
    row->addWidget(caption);
    row->addWidget(widget);
    row->addStretch(1);
    return cell;
}

bool PanelWindow::live() const { return view_.accepting() && host_.panel(handle_); }

void PanelWindow::refresh(int index) {
    if (!host_.panel(handle_)) return;
    auto it = refreshers_.find(index);
    if (it != refreshers_.end()) it->second();
}

void PanelWindow::closeEvent(QCloseEvent *event) {
    // The program decides whether the panel goes: the engine only tells it.
    event->ignore();
    requestClose();
}

// Never held back by an entry: closing takes no pending edit.
void PanelWindow::requestClose() {
    if (!live()) return;
    host_.panelEvent(handle_, EVENT_CLOSE);
    view_.afterEvent();
}

void PanelWindow::keyPressEvent(QKeyEvent *event) {
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        requestClose();
        return;
    }
    QMainWindow::keyPressEvent(event);
}

int g_argc = 1;
char *g_argv[2] = {nullptr, nullptr};

bool connectsTo(const std::string &path, bool abstract) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    size_t offset = abstract ? 1 : 0;
    if (path.size() + offset >= sizeof address.sun_path) {
        ::close(fd);
        return false;
    }
    std::memcpy(address.sun_path + offset, path.data(), path.size());
    socklen_t length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset + path.size());
    bool ok = ::connect(fd, reinterpret_cast<sockaddr *>(&address), length) == 0;
    ::close(fd);
    return ok;
}

// Qt ends the process when it cannot reach the display, so a stale DISPLAY
// or WAYLAND_DISPLAY is caught here, where it can still be reported.  Only
// local displays are checked; a remote one is left to Qt.
bool displayReachable(std::string &why) {
    const char *platform = std::getenv("QT_QPA_PLATFORM");
    if (platform && *platform) return true;
    if (const char *wayland = std::getenv("WAYLAND_DISPLAY"); wayland && *wayland) {
        std::string path = wayland;
        const char *runtimeDir = std::getenv("XDG_RUNTIME_DIR");
        if (path[0] != '/' && runtimeDir) path = std::string(runtimeDir) + "/" + path;
        if (connectsTo(path, false)) return true;
        why = "the Wayland display " + std::string(wayland) + " cannot be reached";
    }
    const char *display = std::getenv("DISPLAY");
    if (!display || !*display) return why.empty() ? (why = "there is no display", false) : false;
    std::string d = display;
    if (d.rfind("unix:", 0) == 0) d = d.substr(4);
    if (d.empty() || d[0] != ':') return true;  // a remote display
    std::string number = d.substr(1, d.find('.') == std::string::npos ? std::string::npos : d.find('.') - 1);
    std::string socket = "/tmp/.X11-unix/X" + number;
    if (connectsTo(socket, true) || connectsTo(socket, false)) return true;
    why = "the X display " + std::string(display) + " cannot be reached";
    return false;
}

}  // namespace
}  // namespace quornrte

extern "C" __attribute__((visibility("default"))) quornrte::View *quornrte_create_qt_view(
    quornrte::ViewHost *host, quornrte::OutputSource *output, const char *programName, char *error,
    unsigned long errorSize) {
    using namespace quornrte;
    try {
        if (!QApplication::instance()) {
            std::string why;
            if (!displayReachable(why)) {
                std::snprintf(error, errorSize, "%s", why.c_str());
                return nullptr;
            }
            // Only the program's name: Qt must not take the program's own
            // command-line arguments as its options.
            g_argv[0] = strdup(programName && *programName ? programName : "program");
            new QApplication(g_argc, g_argv);
        }
        return new QtView(*host, output);
    } catch (const std::exception &e) {
        std::snprintf(error, errorSize, "the window view could not start: %s", e.what());
    } catch (...) {
        std::snprintf(error, errorSize, "the window view could not start");
    }
    return nullptr;
}
