// The peer of the start-up benchmark: the least a Qt Widgets program does to
// show one window like the panel (four labelled values with a button each
// and an output area, so both draw and encode about as many pixels) and go
// away again.  It quits once the window has been painted for the first time;
// given a file name, it first grabs the window into that PNG, as the
// run-time's unattended screenshot run does, so that both do the same work.
#include <QApplication>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTimer>
#include <QWidget>

namespace {

class Window : public QWidget {
public:
    QString screenshot;

protected:
    void paintEvent(QPaintEvent *event) override {
        QWidget::paintEvent(event);
        if (!painted_) {
            painted_ = true;
            QTimer::singleShot(0, this, [this] {
                if (!screenshot.isEmpty())
                    grab().save(screenshot, "PNG");
                QApplication::quit();
            });
        }
    }

private:
    bool painted_ = false;
};

}  // namespace

int main(int argc, char *argv[]) {
    QApplication app(argc, argv);
    Window window;
    window.setWindowTitle("minimal window");
    if (argc > 1)
        window.screenshot = QString::fromLocal8Bit(argv[1]);

    auto *grid = new QGridLayout(&window);
    auto *choice = new QWidget;
    auto *choiceRow = new QHBoxLayout(choice);
    choiceRow->setContentsMargins(0, 0, 0, 0);
    choiceRow->addWidget(new QRadioButton("First"));
    choiceRow->addWidget(new QRadioButton("Second"));
    auto *shown = new QLineEdit("0");
    shown->setReadOnly(true);
    auto *entry = new QSpinBox;
    entry->setRange(0, 20000);
    entry->setValue(2200);
    QWidget *values[] = {new QLabel("Value: not read yet"), choice, shown, entry};
    const char *labels[] = {"Current value", "Value to set", "Current number", "Number to set"};
    for (int row = 0; row < 4; ++row) {
        grid->addWidget(new QLabel(labels[row]), row, 0);
        grid->addWidget(values[row], row, 1);
        grid->addWidget(new QPushButton("Apply"), row, 2);
    }
    grid->addWidget(new QLabel("Output"), 4, 0, 1, 3);
    grid->addWidget(new QPlainTextEdit, 5, 0, 1, 3);
    window.show();
    return app.exec();
}
