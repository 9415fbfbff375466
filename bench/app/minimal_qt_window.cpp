// The peer of the start-up benchmark: the least a Qt Widgets program does to
// show the panel's window and go away again.  It builds the widget tree the
// run-time's window view builds for Vantelo.uir, with the same texts,
// spacings and size hints, so both windows come out the same size and draw
// the same pixels (a smaller peer would mix picture size into the figure).
// It quits once the window has been painted for the first time; given a
// file name, it first grabs the window into that PNG, as the run-time's
// unattended screenshot run does, so that both do the same work.
#include <QAbstractSpinBox>
#include <QApplication>
#include <QButtonGroup>
#include <QDir>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QShortcut>
#include <QStatusBar>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include <utility>
#include <vector>

namespace {

const QString widestNumber = QStringLiteral("-2147483648");

class Window : public QMainWindow {
public:
    QString screenshot;
    // Filled once the window is up, as the panel's status group is by its
    // first timer tick, which in the run-time's screenshot run comes after
    // the last layout and before the grab: the texts are drawn in the
    // places their empty labels had.
    std::vector<std::pair<QLabel *, QString>> later;

protected:
    void paintEvent(QPaintEvent *event) override {
        QMainWindow::paintEvent(event);
        if (!painted_) {
            painted_ = true;
            QTimer::singleShot(0, this, [this] {
                layout()->activate();
                QApplication::processEvents();
                for (auto &[label, text] : later)
                    label->setText(text);
                if (!screenshot.isEmpty())
                    grab().save(screenshot, "PNG");
                QApplication::quit();
            });
        }
    }

private:
    bool painted_ = false;
};

// A number entry like the view's: the full 32-bit range, right-aligned.
class NumberBox : public QAbstractSpinBox {
public:
    NumberBox() {
        setKeyboardTracking(false);
        setAlignment(Qt::AlignRight);
        setMinimumWidth(fontMetrics().horizontalAdvance(widestNumber) + 40);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }
    void show(const QString &text) { lineEdit()->setText(text); }

protected:
    StepEnabled stepEnabled() const override { return StepUpEnabled | StepDownEnabled; }
};

QPushButton *button(const char *text) {
    auto *b = new QPushButton(text);
    b->setAutoDefault(true);
    b->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return b;
}

// A labelled value at its natural width, as the view lays out a control
// with a label.
QWidget *labelled(const char *text, QWidget *value) {
    auto *cell = new QWidget;
    auto *row = new QHBoxLayout(cell);
    row->setContentsMargins(0, 0, 0, 0);
    auto *label = new QLabel(text);
    label->setBuddy(value);
    row->addWidget(label);
    row->addWidget(value);
    row->addStretch(1);
    return cell;
}

}  // namespace

int main(int argc, char *argv[]) {
    int qtArgc = 1;  // the view gives Qt only the program's name
    QApplication app(qtArgc, argv);
    Window window;
    window.setWindowTitle("Vantelo: PXI chassis fans");
    if (argc > 1)
        window.screenshot = QString::fromLocal8Bit(argv[1]);

    auto *central = new QWidget;
    auto *column = new QVBoxLayout(central);
    auto *grid = new QGridLayout;
    grid->setHorizontalSpacing(18);
    grid->setVerticalSpacing(10);
    column->addLayout(grid);

    auto *modeText = new QLabel("Fan Mode: not read yet");
    modeText->setTextInteractionFlags(Qt::TextSelectableByMouse);
    auto *modes = new QWidget;
    auto *modeRow = new QHBoxLayout(modes);
    modeRow->setContentsMargins(0, 0, 0, 0);
    auto *group = new QButtonGroup(modes);
    const char *items[] = {"Auto", "Safe Manual"};
    for (int i = 0; i < 2; ++i) {
        auto *r = new QRadioButton(items[i]);
        group->addButton(r, i);
        modeRow->addWidget(r);
    }
    group->button(0)->setChecked(true);
    auto *speed = new QLabel("0");
    speed->setTextInteractionFlags(Qt::TextSelectableByMouse);
    speed->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    speed->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    speed->setMinimumWidth(speed->fontMetrics().horizontalAdvance(widestNumber) + 16);
    speed->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    auto *entry = new NumberBox;
    entry->show("2200");

    grid->addWidget(labelled("Current fan mode", modeText), 0, 0);
    grid->addWidget(button("Read &mode"), 0, 1);
    grid->addWidget(labelled("Fan mode to se&t", modes), 1, 0);
    grid->addWidget(button("Apply m&ode"), 1, 1);
    grid->addWidget(labelled("Current fan speed (RPM)", speed), 2, 0);
    grid->addWidget(button("Read &speed"), 2, 1);
    grid->addWidget(labelled("&Fan speed to set (RPM)", entry), 3, 0);
    grid->addWidget(button("&Apply speed"), 3, 1);

    // The status group: texts with their labels, one a row across both
    // columns, and an unlabelled one beside the first.
    auto text = [&window](const char *shown) {
        auto *l = new QLabel;
        l->setTextInteractionFlags(Qt::TextSelectableByMouse);
        window.later.emplace_back(l, QString::fromUtf8(shown));
        return l;
    };
    grid->addWidget(labelled("Chassis", text("PXIChassis1")), 4, 0);
    grid->addWidget(text("simulated chassis"), 4, 1);
    // The service library's path as the panel shows it: beside the program.
    const QByteArray library =
        QDir::cleanPath(QCoreApplication::applicationDirPath() + "/../lib/libvelsyscfg.so.1").toUtf8();
    const char *statusRows[][2] = {
        {"Model", "SIM-PXC8 8-Slot PXI Chassis (simulated)"},
        {"Serial number", "SIM8C-0001"},
        {"Fan mode now", "Auto"},
        {"User speed setting", "2200 RPM"},
        {"Fans turn at", "Fan 1 (left) 2680 RPM, Fan 2 (middle) 2680 RPM, Fan 3 (right) 2680 RPM"},
        {"Temperatures", "Intake 27.0 \u00b0C, Backplane 38.0 \u00b0C, Exhaust 34.0 \u00b0C"},
        {"Full speed", "no"},
        {"User speed limits", "1200 to 4800 RPM"},
        {"Status", ""},
        {"Service library", library.constData()},
    };
    int row = 5;
    for (const auto &[label, shown] : statusRows)
        grid->addWidget(labelled(label, text(shown)), row++, 0, 1, 2);
    grid->setColumnStretch(2, 1);

    auto *output = new QPlainTextEdit;
    output->setReadOnly(true);
    output->setMaximumBlockCount(2000);
    output->setFocusPolicy(Qt::ClickFocus);
    output->setMinimumHeight(window.fontMetrics().lineSpacing() * 5);
    column->addSpacing(8);
    column->addWidget(new QLabel("Program output"));
    column->addWidget(output, 1);
    window.setCentralWidget(central);
    window.statusBar()->setSizeGripEnabled(false);
    auto *status = new QLabel;
    status->setWordWrap(true);
    status->setTextInteractionFlags(Qt::TextSelectableByMouse);
    window.statusBar()->addWidget(status, 1);
    auto *quit = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q), &window);
    QObject::connect(quit, &QShortcut::activated, &window, &QWidget::close);
    window.show();
    return app.exec();
}
