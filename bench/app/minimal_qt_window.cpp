// The peer of the application's Qt benchmarks: the least a Qt Widgets
// program does to show what the panel's window shows of the simulated
// chassis, written the plain way.  It builds the same widgets (classes,
// texts, spacings, spans, size hints, the two tables and the history chart)
// in a QMainWindow with a status bar, and fills them with the readings the
// simulated chassis gives at the same moment (the same means, swings and
// periods, the same fan rule), so that the panel and its peer show the same
// numbers and change them on the same seconds.
//
//   bench_minimal_qt_window [PNG]       start-up: fill once the window has
//       been painted, grab it into PNG (when given) and quit, as the
//       run-time's unattended screenshot run does;
//   bench_minimal_qt_window --idle MS   idle: read and show once a second,
//       for MS milliseconds, then quit.
//
// Every second's work is peerTick(), a function of its own so that
// bench/app/idle.sh can count each tick's instructions.
#include <QAbstractSpinBox>
#include <QApplication>
#include <QButtonGroup>
#include <QDateTime>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QShortcut>
#include <QStatusBar>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <QtCharts/QChart>
#include <QtCharts/QChartView>
#include <QtCharts/QDateTimeAxis>
#include <QtCharts/QLineSeries>
#include <QtCharts/QValueAxis>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "simulated_chassis.hpp"

namespace {

using namespace simulated;
constexpr double kSpanSeconds = 600;

// The history's lines: the fans and the sensors, then the set point and
// the lowest upper limit as dashed levels.
enum { kFanLines = kFanCount, kSensorLines = kSensorCount, kSetPoint = kFanLines + kSensorLines, kLimit, kLines };

struct Peer {
    QMainWindow window;
    std::vector<QLabel *> texts;  // as kTexts, filled by each tick
    QTableWidget *fans = nullptr, *sensors = nullptr;
    QChart *chart = nullptr;
    QDateTimeAxis *time = nullptr;
    QValueAxis *axes[2] = {};
    QLineSeries *lines[kLines] = {};
    QString library;
};
Peer *g_peer = nullptr;

// A value with its caption beside it, at its natural width unless it wraps.
QWidget *captioned(const char *caption, QWidget *value, bool wraps) {
    auto *cell = new QWidget;
    auto *row = new QHBoxLayout(cell);
    row->setContentsMargins(0, 0, 0, 0);
    auto *label = new QLabel(caption);
    label->setTextFormat(Qt::PlainText);
    label->setBuddy(value);
    row->addWidget(label);
    row->addWidget(value, wraps ? 1 : 0);
    if (!wraps) row->addStretch(1);
    return cell;
}

// A table or the chart, with its caption above it.
QWidget *headed(const char *caption, QWidget *body) {
    auto *cell = new QWidget;
    auto *column = new QVBoxLayout(cell);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    auto *label = new QLabel(caption);
    label->setTextFormat(Qt::PlainText);
    label->setBuddy(body);
    column->addWidget(label);
    column->addWidget(body);
    return cell;
}

QLabel *text(int maxLength) {
    auto *l = new QLabel;
    l->setTextFormat(Qt::PlainText);
    if (maxLength > 64) {
        const QFontMetrics metrics = l->fontMetrics();
        l->setWordWrap(true);
        l->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Minimum);
        l->setMinimumWidth(metrics.averageCharWidth() * 40);
        if (maxLength >= 256) l->setMinimumHeight(metrics.lineSpacing() * 2);
        l->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    }
    return l;
}

QPushButton *button(const char *caption) {
    auto *b = new QPushButton(caption);
    b->setAutoDefault(true);
    b->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return b;
}

const QString kWidestNumber = QStringLiteral("-2147483648");

class NumberBox : public QAbstractSpinBox {
  public:
    NumberBox() {
        setKeyboardTracking(false);
        setAlignment(Qt::AlignRight);
        setMinimumWidth(fontMetrics().horizontalAdvance(kWidestNumber) + 40);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        lineEdit()->setText(QStringLiteral("2200"));
    }

  protected:
    StepEnabled stepEnabled() const override { return StepUpEnabled | StepDownEnabled; }
};

// A table as the panel makes it: no rows until the first reading, and
// always as high as its rows.
void fitRows(QTableWidget *t) {
    t->setFixedHeight(t->horizontalHeader()->sizeHint().height() + 2 * t->frameWidth() +
                      std::max(1, t->rowCount()) * t->verticalHeader()->defaultSectionSize());
}

QTableWidget *table(const QStringList &headings) {
    auto *t = new QTableWidget(0, static_cast<int>(headings.size()));
    t->setHorizontalHeaderLabels(headings);
    t->verticalHeader()->hide();
    t->setEditTriggers(QAbstractItemView::NoEditTriggers);
    t->setSelectionMode(QAbstractItemView::NoSelection);
    t->setFocusPolicy(Qt::NoFocus);
    t->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    t->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    t->setWordWrap(false);
    t->setTextElideMode(Qt::ElideRight);
    const QFontMetrics metrics = t->fontMetrics();
    t->verticalHeader()->setDefaultSectionSize(metrics.lineSpacing() + 6);
    t->horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    t->horizontalHeader()->setHighlightSections(false);
    int width = 0, column = 0;
    for (int chars : {24, 13, 25, 22}) {
        t->setColumnWidth(column++, chars * metrics.averageCharWidth());
        width += chars * metrics.averageCharWidth();
    }
    t->setFixedWidth(width + 2 * t->frameWidth());
    fitRows(t);
    return t;
}

void fill(QTableWidget *t, int rows) {
    t->setRowCount(rows);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < t->columnCount(); ++c) t->setItem(r, c, new QTableWidgetItem);
    fitRows(t);
}

QWidget *history(Peer &peer, const QFontMetrics &metrics) {
    peer.chart = new QChart;
    peer.chart->setAnimationOptions(QChart::NoAnimation);
    peer.chart->legend()->setAlignment(Qt::AlignBottom);
    peer.chart->setMargins(QMargins(4, 4, 4, 4));
    peer.time = new QDateTimeAxis;
    peer.time->setFormat(QStringLiteral("HH:mm"));
    peer.time->setTickCount(6);
    peer.chart->addAxis(peer.time, Qt::AlignBottom);
    const Qt::Alignment sides[] = {Qt::AlignLeft, Qt::AlignRight};
    for (int a = 0; a < 2; ++a) {
        peer.axes[a] = new QValueAxis;
        peer.chart->addAxis(peer.axes[a], sides[a]);
        peer.axes[a]->setLabelFormat(QStringLiteral("%.0f"));
    }
    auto *view = new QChartView(peer.chart);
    view->setRenderHint(QPainter::Antialiasing, false);
    view->setFocusPolicy(Qt::NoFocus);
    view->setMinimumSize(metrics.averageCharWidth() * 92, metrics.lineSpacing() * 13);
    QFont small = peer.chart->legend()->font();
    small.setPointSizeF(small.pointSizeF() * 0.85);
    peer.chart->legend()->setFont(small);
    view->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    return view;
}

// The chart's lines come with their first point, as the panel's do.
void addLine(Peer &peer, int at, const QString &name, int axis, bool level) {
    auto *series = new QLineSeries;
    series->setName(name);
    peer.chart->addSeries(series);
    series->attachAxis(peer.time);
    series->attachAxis(peer.axes[axis]);
    if (level) {
        QPen pen = series->pen();
        pen.setStyle(Qt::DashLine);
        pen.setWidthF(1.0);
        series->setPen(pen);
    }
    peer.lines[at] = series;
    if (axis == 0 && peer.axes[0]->titleText().isEmpty()) peer.axes[0]->setTitleText(QStringLiteral("RPM"));
    if (axis == 1 && peer.axes[1]->titleText().isEmpty()) peer.axes[1]->setTitleText(QStringLiteral("\u00b0C"));
}

enum {
    kChassis,
    kSimulated,
    kOthers,
    kModel,
    kSerial,
    kFanMode,
    kUserSpeed,
    kFullSpeed,
    kLimits,
    kMessage,
    kLibrary,
    kTexts
};

void build(Peer &peer) {
    QMainWindow &w = peer.window;
    w.setWindowTitle(QStringLiteral("Vantelo: PXI chassis fans"));
    auto *central = new QWidget;
    auto *column = new QVBoxLayout(central);
    auto *grid = new QGridLayout;
    column->addLayout(grid);
    grid->setVerticalSpacing(10);
    grid->setHorizontalSpacing(18);
    const QFontMetrics metrics = w.fontMetrics();

    auto *modeText = text(64);
    modeText->setText(QStringLiteral("(not read yet)"));
    auto *modes = new QWidget;
    auto *modeRow = new QHBoxLayout(modes);
    modeRow->setContentsMargins(0, 0, 0, 0);
    auto *group = new QButtonGroup(modes);
    for (const char *item : {"Auto", "Safe Manual"}) {
        auto *r = new QRadioButton(item);
        group->addButton(r);
        modeRow->addWidget(r);
    }
    group->buttons().first()->setChecked(true);
    modes->setFocusPolicy(Qt::StrongFocus);
    modes->setFocusProxy(group->buttons().first());
    auto *speed = new QLabel;
    speed->setTextFormat(Qt::PlainText);
    speed->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    speed->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    speed->setMinimumWidth(metrics.horizontalAdvance(kWidestNumber) + 16);
    speed->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);

    grid->addWidget(captioned("Last read", modeText, false), 0, 0);
    grid->addWidget(button("Read &mode"), 0, 1);
    grid->addWidget(captioned("Fan mode to se&t", modes, false), 1, 0);
    grid->addWidget(button("Apply m&ode"), 1, 1);
    grid->addWidget(captioned("Last read or asked for (RPM)", speed, false), 2, 0);
    grid->addWidget(button("Read &speed"), 2, 1);
    grid->addWidget(captioned("&Fan speed to set (RPM)", new NumberBox, false), 3, 0);
    grid->addWidget(button("&Apply speed"), 3, 1);

    // The status group: one line a row across both columns, but the chassis
    // with its badge beside it.
    const struct {
        const char *caption;
        int maxLength;
    } rows[kTexts] = {{"Chassis", 64},
                      {nullptr, 32},
                      {nullptr, 120},
                      {"Model", 128},
                      {"Serial number", 64},
                      {"Fan mode now", 32},
                      {"User speed setting", 96},
                      {"Full speed", 300},
                      {"User speed limits", 32},
                      {"Status", 300},
                      {"Service library", 256}};
    int at = 4;
    for (int i = 0; i < kTexts; ++i) {
        QLabel *l = text(rows[i].maxLength);
        peer.texts.push_back(l);
        QWidget *cell = rows[i].caption ? captioned(rows[i].caption, l, rows[i].maxLength > 64) : l;
        if (i == kChassis) {
            grid->addWidget(cell, at, 0);
        } else if (i == kSimulated) {
            grid->addWidget(cell, at++, 1);
        } else {
            grid->addWidget(cell, at++, 0, 1, 2);
        }
        if (i == kUserSpeed) {
            peer.fans = table({"Fan", "Reading", "Asked for", "State"});
            peer.sensors = table({"Sensor", "Reading", "Limits", "State"});
            grid->addWidget(headed("Fans", peer.fans), at++, 0, 1, 2);
            grid->addWidget(headed("Temperatures", peer.sensors), at++, 0, 1, 2);
        }
    }
    grid->addWidget(headed("History", history(peer, metrics)), at, 0, 1, 2);
    grid->setColumnStretch(2, 1);

    auto *output = new QPlainTextEdit;
    output->setReadOnly(true);
    output->setMaximumBlockCount(2000);
    output->setFocusPolicy(Qt::ClickFocus);
    output->setMinimumHeight(metrics.lineSpacing() * 5);
    column->addSpacing(8);
    auto *outputLabel = new QLabel(QStringLiteral("Program output"));
    outputLabel->setTextFormat(Qt::PlainText);
    column->addWidget(outputLabel);
    column->addWidget(output, 1);
    w.setCentralWidget(central);
    w.statusBar()->setSizeGripEnabled(false);
    auto *status = new QLabel;
    status->setTextFormat(Qt::PlainText);
    status->setWordWrap(true);
    status->setFixedHeight(metrics.lineSpacing() * 3 + 2);
    status->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    status->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    status->setTextInteractionFlags(Qt::TextSelectableByMouse);
    w.statusBar()->addWidget(status, 1);
    auto *quit = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q), &w);
    QObject::connect(quit, &QShortcut::activated, &w, &QWidget::close);

    // The user speed in Auto is a notice: its colour and symbol.
    QPalette notice = w.style()->standardPalette();
    notice.setColor(QPalette::WindowText, QColor("#1565c0"));
    notice.setColor(QPalette::Text, QColor("#1565c0"));
    peer.texts[kUserSpeed]->setPalette(notice);
    // The service library as the panel names it: the simulator's.
#ifdef SIMULATOR_LIBRARY
    peer.library = QStringLiteral(SIMULATOR_LIBRARY " (the simulator: the system has no service library of its own)");
#endif
}

}  // namespace

// One second's reading shown: every text and cell set again (Qt skips the
// unchanged), a point added to each line and the oldest dropped, the axes
// fitted to what the lines hold.
extern "C" __attribute__((noinline)) void peerTick() {
    Peer &peer = *g_peer;
    const double now = nowSeconds();
    const Reading reading = readingAt(now);
    const double *celsius = reading.celsius;
    const unsigned rpm = reading.rpm;
    const bool full = reading.full;

    const QString values[kTexts] = {
        QStringLiteral("PXIChassis1"),
        QStringLiteral("simulated chassis"),
        QString(),
        QStringLiteral("SIM-PXC8 8-Slot PXI Chassis (simulated)"),
        QStringLiteral("SIM8C-0001"),
        QStringLiteral("Auto"),
        QStringLiteral("\u2139 %1 RPM: the user speed applies in Safe Manual only").arg(kUserRpm),
        full ? QStringLiteral("yes: a sensor is past its upper limit") : QStringLiteral("no"),
        QStringLiteral("%1 to %2 RPM").arg(kMinRpm).arg(kMaxRpm),
        QString(),
        peer.library};
    for (int i = 0; i < kTexts; ++i) peer.texts[static_cast<size_t>(i)]->setText(values[i]);
    if (peer.fans->rowCount() == 0) fill(peer.fans, kFanLines), fill(peer.sensors, kSensorLines);
    for (int r = 0; r < kFanLines; ++r) {
        const QString cells[] = {QString::fromUtf8(kFans[r]), QStringLiteral("%1 RPM").arg(rpm),
                                 QStringLiteral("Auto: %1 RPM or more").arg(kMinRpm), QStringLiteral("ok")};
        for (int c = 0; c < 4; ++c) peer.fans->item(r, c)->setText(cells[c]);
    }
    for (int r = 0; r < kSensorLines; ++r) {
        const Sensor &s = kSensors[r];
        const QString cells[] = {QString::fromUtf8(s.name), QStringLiteral("%1 \u00b0C").arg(celsius[r], 0, 'f', 1),
                                 QStringLiteral("%1 to %2 \u00b0C").arg(s.lower, 0, 'f', 1).arg(s.upper, 0, 'f', 1),
                                 QStringLiteral("ok")};
        for (int c = 0; c < 4; ++c) peer.sensors->item(r, c)->setText(cells[c]);
    }

    double point[kLines];
    for (int i = 0; i < kFanLines; ++i) point[i] = rpm;
    for (int i = 0; i < kSensorLines; ++i) point[kFanLines + i] = celsius[i];
    point[kSetPoint] = kUserRpm;
    point[kLimit] = std::min({kSensors[0].upper, kSensors[1].upper, kSensors[2].upper});
    if (!peer.lines[0]) {
        for (int i = 0; i < kFanLines; ++i) addLine(peer, i, QString::fromUtf8(kFans[i]), 0, false);
        for (int i = 0; i < kSensorLines; ++i)
            addLine(peer, kFanLines + i, QString::fromUtf8(kSensors[i].name), 1, false);
        addLine(peer, kSetPoint, QStringLiteral("User speed setting"), 0, true);
        addLine(peer, kLimit, QStringLiteral("Upper limit"), 1, true);
    }
    double lo[2] = {}, hi[2] = {};
    bool seen[2] = {};
    for (int i = 0; i < kLines; ++i) {
        QLineSeries *line = peer.lines[i];
        line->append(now * 1000.0, point[i]);
        int old = 0;
        while (old < line->count() && line->at(old).x() < (now - kSpanSeconds) * 1000.0) ++old;
        if (old) line->removePoints(0, old);
        const int axis = i < kFanLines || i == kSetPoint ? 0 : 1;
        for (const QPointF &p : line->points()) {
            lo[axis] = seen[axis] ? std::min(lo[axis], p.y()) : p.y();
            hi[axis] = seen[axis] ? std::max(hi[axis], p.y()) : p.y();
            seen[axis] = true;
        }
    }
    for (int a = 0; a < 2; ++a) {
        const double room = std::max(1.0, (hi[a] - lo[a]) * 0.08);
        peer.axes[a]->setRange(std::floor(std::max(0.0, lo[a] - room)), std::ceil(hi[a] + room));
    }
    peer.time->setRange(QDateTime::fromMSecsSinceEpoch(static_cast<qint64>((now - kSpanSeconds) * 1000.0)),
                        QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(now * 1000.0)));
}

namespace {

// Start-up: the window's first paint, then the first reading in the places
// the empty widgets had, then the picture: the panel's unattended
// screenshot takes its picture as soon as its first tick has filled the
// window, before the window is laid out again for what came.
class FirstPaint : public QObject {
  public:
    FirstPaint(QString file) : file_(std::move(file)) {}

  protected:
    bool eventFilter(QObject *watched, QEvent *event) override {
        if (event->type() == QEvent::Paint && !done_) {
            done_ = true;
            QTimer::singleShot(0, this, [this] {
                g_peer->window.layout()->activate();
                QApplication::processEvents();
                peerTick();
                if (!file_.isEmpty()) g_peer->window.grab().save(file_, "PNG");
                QApplication::quit();
            });
        }
        return QObject::eventFilter(watched, event);
    }

  private:
    QString file_;
    bool done_ = false;
};

}  // namespace

int main(int argc, char *argv[]) {
    int qtArgc = 1;  // the panel gives Qt only the program's name
    QApplication app(qtArgc, argv);
    Peer peer;
    g_peer = &peer;
    build(peer);
    const bool idle = argc > 2 && std::strcmp(argv[1], "--idle") == 0;
    FirstPaint firstPaint(!idle && argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString());
    QTimer tick;
    if (idle) {
        QObject::connect(&tick, &QTimer::timeout, &peerTick);
        tick.start(1000);
        QTimer::singleShot(0, &peerTick);
        QTimer::singleShot(std::atoi(argv[2]), &app, &QApplication::quit);
    } else {
        peer.window.installEventFilter(&firstPaint);
    }
    peer.window.show();
    return app.exec();
}
