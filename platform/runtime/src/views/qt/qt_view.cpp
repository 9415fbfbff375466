// The window view: each displayed panel is a Qt Widgets window.  Built as a
// module of its own and opened by the engine only when this view is chosen.
#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QThreadPool>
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
#include <QDBusConnection>
#include <QDBusMessage>
#include <QHeaderView>
#include <QTableWidget>
#include <QtCharts/QChart>
#include <QtCharts/QChartView>
#include <QtCharts/QDateTimeAxis>
#include <QtCharts/QLineSeries>
#include <QtCharts/QValueAxis>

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
// Every text from the program or the service goes on screen through this:
// escaped control and direction marks, never read as markup.
QString plain(const std::string &s) { return qs(plainText(s)); }

QLabel *plainLabel(const QString &text = QString()) {
    auto *l = new QLabel(text);
    l->setTextFormat(Qt::PlainText);
    return l;
}

// A state's colour on a widget's text, or the style's own for the plain states.
void paintState(QWidget *w, int state) {
    QPalette palette = w->style()->standardPalette();
    if (const char *colour = stateColour(state); *colour) {
        palette.setColor(QPalette::WindowText, QColor(colour));
        palette.setColor(QPalette::Text, QColor(colour));
    }
    w->setPalette(palette);
}

QString withSymbol(int state, const QString &text) {
    const char *symbol = stateSymbol(state, true);
    return *symbol && !text.isEmpty() ? QString::fromUtf8(symbol) + QLatin1Char(' ') + text : text;
}

// A desktop notification through the freedesktop service on the session
// bus, where there is one; sent without waiting for an answer.
void notifyDesktop(const QString &title, const QString &summary, const QString &body) {
    const char *address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (!address || !*address) return;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return;
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
    // The body is plain text: the markup a server may honour is escaped.
    QString escaped = body.toHtmlEscaped();
    call << title << 0u << QString() << summary << escaped << QStringList() << QVariantMap() << -1;
    bus.call(call, QDBus::NoBlock);
}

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
            if (actions_.drop())
                event->accept();
            else
                event->ignore();
            return;
        }
        QAbstractSpinBox::keyPressEvent(event);
    }
    void focusOutEvent(QFocusEvent *event) override {
        // Only the operator's own moves take the edit: a window that loses
        // the activation or a popup keeps it as it is.
        if (event->reason() != Qt::ActiveWindowFocusReason && event->reason() != Qt::PopupFocusReason) actions_.leave();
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
    void showStatus(const QString &line, int state = QUORN_STATE_NORMAL) {
        status_->setText(line);
        status_->setToolTip(line);
        paintState(status_, state);
    }
    // The failure the line tells of is over: greyed, kept for reference.
    void resolveStatus() {
        QPalette palette = status_->palette();
        palette.setColor(QPalette::WindowText, QColor(stateColour(QUORN_STATE_MUTED)));
        status_->setPalette(palette);
    }

  protected:
    void closeEvent(QCloseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

  private:
    QWidget *makeControl(int index);
    QWidget *makePlot(int index);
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
        // Qt's pooled worker threads (image writing, the chart's rendering)
        // idle on for half a minute after their work: joined here, so that
        // the program ends with no thread of ours still running and
        // LeakSanitizer's end-of-process check can stop the world.
        QThreadPool::globalInstance()->waitForDone(2000);
        return result;
    }

    void panelShown(int handle) override {
        PanelWindow *&w = windows_[handle];
        if (!w) {
            w = new PanelWindow(*this, host_, handle);
            for (const QString &line : history_) w->addOutput(line);
            if (!lastStatus_.isEmpty()) {
                w->showStatus(lastStatus_, lastStatusState_);
                if (lastStatusState_ == QUORN_STATE_MUTED) w->resolveStatus();
            }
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
    void status(const std::string &line) override { showStatus(line, QUORN_STATE_NORMAL); }
    void statusResolved() override {
        QMetaObject::invokeMethod(
            relay_,
            [this] {
                lastStatusState_ = QUORN_STATE_MUTED;
                for (auto &[handle, window] : windows_) window->resolveStatus();
            },
            Qt::QueuedConnection);
    }
    void alert(bool started, const std::string &text) override {
        showStatus(started ? text : "ended: " + text, started ? QUORN_STATE_ALARM : QUORN_STATE_NORMAL);
        QString title = QGuiApplication::applicationDisplayName();
        notifyDesktop(title, started ? plain(text) : QStringLiteral("Ended"), started ? QString() : plain(text));
    }
    void timersChanged() override {
        if (loop_) timers_.start(0);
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
    void showStatus(const std::string &line, int state) {
        QString text = QDateTime::currentDateTime().toString(QStringLiteral("HH:mm:ss")) + QStringLiteral("  ") +
                       withSymbol(state, plain(line));
        QMetaObject::invokeMethod(
            relay_,
            [this, text, state] {
                lastStatus_ = text;
                lastStatusState_ = state;
                for (auto &[handle, window] : windows_) window->showStatus(text, state);
            },
            Qt::QueuedConnection);
    }

    void pullOutput() {
        for (const std::string &s : output_->take()) {
            QString line = plain(host_.shownLine(s));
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
    int lastStatusState_ = QUORN_STATE_NORMAL;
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
    for (const GridCell &cell : plan.cells)
        grid->addWidget(makeControl(cell.index), cell.row, cell.column, 1, cell.span);
    // Controls keep their natural width; a wider window widens the output.
    grid->setColumnStretch(plan.columns, 1);

    auto *outputLabel = plainLabel(tr("Program output"));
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
    status_ = plainLabel();
    status_->setObjectName("quornrte_status_text");
    status_->setWordWrap(true);
    // Room for two lines from the start: a message that comes later does
    // not make the window jump, and a long one wraps instead of widening it.
    // Three lines, always: the longest reason fits, and the window's size
    // never follows the message (the tooltip has the whole of any longer).
    status_->setFixedHeight(fontMetrics().lineSpacing() * 3 + 2);
    status_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    status_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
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
                // A palette, not a style sheet: the style keeps drawing the
                // box's own frame and arrows.
                QPalette palette = box->style()->standardPalette();
                if (refused) {
                    palette.setColor(QPalette::Base, QColor(0xff, 0xeb, 0xee));
                    palette.setColor(QPalette::Text, QColor(stateColour(QUORN_STATE_ALARM)));
                }
                box->setPalette(palette);
            }
        };
        widget = box;
        break;
    }
    case Kind::Indicator:
    case Kind::Text: {
        // Plain, not selectable: a selectable label lays its text out again
        // on every change, and these change every second.
        auto *l = plainLabel();
        if (c.kind == Kind::Indicator) {
            l->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
            l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
            l->setMinimumWidth(fontMetrics().horizontalAdvance(QStringLiteral("-2147483648")) + 16);
            l->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
        } else if (c.maxLength > 64) {
            // A long message wraps within the width the window has and
            // keeps two lines for itself, so it neither widens the window
            // nor makes it jump when it comes.
            l->setWordWrap(true);
            l->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Minimum);
            l->setMinimumWidth(fontMetrics().averageCharWidth() * 40);
            if (c.maxLength >= 256) l->setMinimumHeight(fontMetrics().lineSpacing() * 2);
            l->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        }
        refreshers_[index] = [this, l, index] {
            const Value &v = host_.panel(handle_)->values[index];
            QString text = withSymbol(v.state, qs(host_.shown(handle_, index)));
            if (l->text() != text) l->setText(text), l->setToolTip(text);
            if (l->property("quornrte_state").toInt() != v.state) {
                l->setProperty("quornrte_state", v.state);
                paintState(l, v.state);
            }
        };
        widget = l;
        break;
    }
    case Kind::Table: {
        auto *table = new QTableWidget(0, static_cast<int>(c.columns.size()));
        QStringList headings;
        for (const std::string &h : c.columns) headings << plain(h);
        table->setHorizontalHeaderLabels(headings);
        table->verticalHeader()->hide();
        table->setEditTriggers(QAbstractItemView::NoEditTriggers);
        table->setSelectionMode(QAbstractItemView::NoSelection);
        table->setFocusPolicy(Qt::NoFocus);
        table->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        table->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        table->setWordWrap(false);
        table->setTextElideMode(Qt::ElideRight);
        table->verticalHeader()->setDefaultSectionSize(fontMetrics().lineSpacing() + 6);
        // Fixed columns: a reading that changes never lays the table out
        // again, and six long fan names still fit 800 pixels.
        const int em = fontMetrics().averageCharWidth();
        const int widths[] = {24 * em, 13 * em, 25 * em, 22 * em};
        int total = 0;
        table->horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
        table->horizontalHeader()->setHighlightSections(false);
        for (int i = 0; i < table->columnCount(); ++i) {
            int w = i < 4 ? widths[i] : 12 * em;
            table->setColumnWidth(i, w);
            total += w;
        }
        table->setFixedWidth(total + 2 * table->frameWidth());
        auto fitRows = [table] {
            int h = table->horizontalHeader()->sizeHint().height() + 2 * table->frameWidth();
            h += table->verticalHeader()->defaultSectionSize() * std::max(1, table->rowCount());
            table->setFixedHeight(h);
        };
        fitRows();
        refreshers_[index] = [this, table, index, fitRows] {
            const Value &v = host_.panel(handle_)->values[index];
            if (table->rowCount() != static_cast<int>(v.rows.size())) {
                table->setRowCount(static_cast<int>(v.rows.size()));
                fitRows();
            }
            for (int r = 0; r < table->rowCount(); ++r) {
                const TableRow &row = v.rows[static_cast<size_t>(r)];
                for (int col = 0; col < table->columnCount(); ++col) {
                    QString text = col < static_cast<int>(row.cells.size()) ? plain(row.cells[col]) : QString();
                    // The last column names the state: its symbol reads
                    // without the colour.
                    if (col == table->columnCount() - 1) text = withSymbol(row.state, text);
                    QTableWidgetItem *item = table->item(r, col);
                    if (!item) table->setItem(r, col, item = new QTableWidgetItem);
                    if (item->text() != text) item->setText(text), item->setToolTip(text);
                    if (item->data(Qt::UserRole).toInt() != row.state + 1) {
                        item->setData(Qt::UserRole, row.state + 1);
                        const char *colour = stateColour(row.state);
                        item->setForeground(*colour ? QBrush(QColor(colour)) : QBrush());
                        QFont font = table->font();
                        font.setBold(row.state == QUORN_STATE_ALARM);
                        item->setFont(font);
                        item->setBackground(row.state == QUORN_STATE_ALARM ? QBrush(QColor(0xff, 0xeb, 0xee))
                                                                           : QBrush());
                    }
                }
            }
        };
        widget = table;
        break;
    }
    case Kind::Plot: {
        widget = makePlot(index);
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
    case Kind::Timer:
        return nullptr;  // never shown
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
    // A table or a plot has its caption above it, the others beside them.
    QBoxLayout *row = c.wide() ? static_cast<QBoxLayout *>(new QVBoxLayout(cell)) : new QHBoxLayout(cell);
    row->setContentsMargins(0, 0, 0, 0);
    if (c.wide()) row->setSpacing(2);
    // An & in the label makes Alt and the next letter move to the control.
    // The caption keeps its & for the mnemonic, so it is no plain label;
    // it comes from the panel file, never from the service.
    auto *caption = new QLabel(label);
    caption->setTextFormat(Qt::PlainText);
    caption->setBuddy(widget);
    row->addWidget(caption);
    // A wrapping text takes the rest of the row; anything else keeps its
    // natural width.
    bool wraps = false;
    if (auto *l = qobject_cast<QLabel *>(widget)) wraps = l->wordWrap();
    row->addWidget(widget, wraps ? 1 : 0);
    if (!wraps) row->addStretch(1);
    return cell;
}

// The history: one line a series, the measured values solid and the set
// points and limits dashed; the series of the first unit on the left axis,
// of the second on the right.  Only a series that gained a point is drawn
// again.
QWidget *PanelWindow::makePlot(int index) {
    auto *chart = new QChart;
    chart->setAnimationOptions(QChart::NoAnimation);
    chart->legend()->setAlignment(Qt::AlignBottom);
    chart->setMargins(QMargins(4, 4, 4, 4));
    auto *time = new QDateTimeAxis;
    time->setFormat(QStringLiteral("HH:mm"));
    time->setTickCount(6);
    chart->addAxis(time, Qt::AlignBottom);
    QValueAxis *axes[2] = {new QValueAxis, new QValueAxis};
    chart->addAxis(axes[0], Qt::AlignLeft);
    chart->addAxis(axes[1], Qt::AlignRight);
    for (QValueAxis *a : axes) a->setLabelFormat(QStringLiteral("%.0f"));
    auto *view = new QChartView(chart);
    view->setRenderHint(QPainter::Antialiasing, false);
    view->setFocusPolicy(Qt::NoFocus);
    view->setMinimumSize(fontMetrics().averageCharWidth() * 92, fontMetrics().lineSpacing() * 13);
    QFont small = chart->legend()->font();
    small.setPointSizeF(small.pointSizeF() * 0.85);
    chart->legend()->setFont(small);
    view->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);

    struct Line {
        QLineSeries *series = nullptr;
        size_t count = 0;
        double last = 0;
        int axis = 0;
    };
    auto lines = std::make_shared<std::vector<Line>>();
    auto units = std::make_shared<std::vector<std::string>>();
    refreshers_[index] = [this, index, chart, time, axes, lines, units] {
        const Panel *panel = host_.panel(handle_);
        const Value &v = panel->values[index];
        const double span = panel->def.controls[index].spanSeconds;
        bool any = false;
        double newest = 0;
        if (lines->size() < v.series.size()) lines->resize(v.series.size());
        for (size_t i = 0; i < v.series.size(); ++i) {
            const PlotSeries &ps = v.series[i];
            Line &line = (*lines)[i];
            if (ps.ring.empty()) continue;
            if (!line.series) {
                auto u = std::find(units->begin(), units->end(), ps.unit);
                if (u == units->end()) units->push_back(ps.unit), u = units->end() - 1;
                line.axis = std::min<int>(1, static_cast<int>(u - units->begin()));
                axes[line.axis]->setTitleText(plain(*u));
                line.series = new QLineSeries;
                line.series->setName(plain(ps.name));
                chart->addSeries(line.series);
                line.series->attachAxis(time);
                line.series->attachAxis(axes[line.axis]);
                if (ps.style == QUORN_PLOT_LEVEL) {
                    QPen pen = line.series->pen();
                    pen.setStyle(Qt::DashLine);
                    pen.setWidthF(1.0);
                    line.series->setPen(pen);
                }
            }
            if (const PlotPoint *p = ps.last()) newest = std::max(newest, p->time);
            if (ps.size() == line.count && (!ps.last() || ps.last()->time == line.last)) continue;
            // The usual tick adds a point and the span may drop the oldest:
            // the line changes by those alone.  Anything else (a clock set
            // back, a first fill) draws it anew.
            size_t newer = 0;
            while (newer < ps.size() && ps.at(ps.size() - 1 - newer).time > line.last) ++newer;
            const qsizetype drawn = line.series->count();
            const qsizetype keep = static_cast<qsizetype>(ps.size() - newer);
            if (line.count > 0 && newer > 0 && keep <= drawn && newer < 8) {
                if (drawn > keep) line.series->removePoints(0, static_cast<int>(drawn - keep));
                for (size_t k = ps.size() - newer; k < ps.size(); ++k)
                    line.series->append(ps.at(k).time * 1000.0, ps.at(k).value);
            } else {
                QList<QPointF> points;
                points.reserve(static_cast<qsizetype>(ps.size()));
                for (size_t k = 0; k < ps.size(); ++k) points.append(QPointF(ps.at(k).time * 1000.0, ps.at(k).value));
                line.series->replace(points);
            }
            line.count = ps.size();
            line.last = ps.last() ? ps.last()->time : 0;
            any = true;
        }
        if (!any) return;
        // Each axis spans what its lines hold now, with a little room.
        for (int a = 0; a < 2; ++a) {
            double lo = 0, hi = 0;
            bool seen = false;
            for (size_t i = 0; i < v.series.size() && i < lines->size(); ++i) {
                if (!(*lines)[i].series || (*lines)[i].axis != a) continue;
                for (size_t k = 0; k < v.series[i].size(); ++k) {
                    double y = v.series[i].at(k).value;
                    lo = seen ? std::min(lo, y) : y, hi = seen ? std::max(hi, y) : y, seen = true;
                }
            }
            if (!seen) continue;
            double room = std::max(1.0, (hi - lo) * 0.08);
            // Speeds and most temperatures are never negative: no axis below
            // zero for room alone.
            double bottom = lo >= 0 ? std::max(0.0, lo - room) : lo - room;
            axes[a]->setRange(std::floor(bottom), std::ceil(hi + room));
        }
        time->setRange(QDateTime::fromMSecsSinceEpoch(static_cast<qint64>((newest - span) * 1000.0)),
                       QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(newest * 1000.0)));
    };
    return view;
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

extern "C" __attribute__((visibility("default"))) quornrte::View *
quornrte_create_qt_view(quornrte::ViewHost *host, quornrte::OutputSource *output, const char *programName, char *error,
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
