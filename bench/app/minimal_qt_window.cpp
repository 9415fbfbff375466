// The peer of the start-up benchmark: the least a Qt Widgets program does to
// show one window with a few labelled values and go away again.  It quits
// once the window has been painted for the first time; given a file name, it
// first grabs the window into that PNG, as the run-time's unattended
// screenshot run does, so that both do the same work.
#include <QApplication>
#include <QFormLayout>
#include <QLabel>
#include <QPushButton>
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
    auto *form = new QFormLayout(&window);
    form->addRow("Current value", new QLabel("0"));
    form->addRow("Value to set", new QLabel("2200"));
    form->addRow(new QPushButton("Apply"));
    window.show();
    return app.exec();
}
