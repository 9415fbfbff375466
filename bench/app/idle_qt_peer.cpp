// The peer of the idle benchmark: the least a Qt Widgets program does to
// keep showing what the panel shows of a chassis, updated once a second: the
// same labels, two tables of three rows and a chart of the same nine lines
// over ten minutes, the readings changing every second as the simulated
// chassis's do.  It runs for the milliseconds given, then quits.
#include <QApplication>
#include <QDateTime>
#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMainWindow>
#include <QStatusBar>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <QtCharts/QChart>
#include <QtCharts/QChartView>
#include <QtCharts/QDateTimeAxis>
#include <QtCharts/QLineSeries>
#include <QtCharts/QValueAxis>

#include <cmath>
#include <cstdlib>
#include <vector>

// Builds the whole window once, then lets a one-second timer rewrite part of it until a
// single-shot timer quits the event loop. The timer's lambda holds main's locals by reference,
// which works because app.exec() returns before they go out of scope. Between ticks the only state
// carried over is the list of points kept for each chart line.
int main(int argc, char *argv[]) {
    QApplication app(argc, argv);
    // Text that is not a number gives 0, so the program quits as soon as the event loop runs.
    const int runMs = argc > 1 ? std::atoi(argv[1]) : 5000;
    QMainWindow window;
    auto *central = new QWidget;
    auto *column = new QVBoxLayout(central);
    auto *grid = new QGridLayout;
    column->addLayout(grid);
    const char *captions[] = {"Last read", "Fan mode to set", "Last read or asked for (RPM)", "Fan speed to set (RPM)",
                              "Chassis", "Model", "Serial number", "Fan mode now", "User speed setting",
                              "Full speed", "User speed limits", "Status", "Service library"};
    // Filled in the order of captions, so an index here is a caption's position: values[8] belongs
    // to "User speed setting".
    std::vector<QLabel *> values;
    int row = 0;
    for (const char *caption : captions) {
        grid->addWidget(new QLabel(caption), row, 0);
        auto *value = new QLabel(QStringLiteral("-"));
        value->setTextFormat(Qt::PlainText);
        grid->addWidget(value, row++, 1);
        values.push_back(value);
    }
    QTableWidget *tables[2];
    for (auto &table : tables) {
        table = new QTableWidget(3, 4);
        table->verticalHeader()->hide();
        table->horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
        // Every cell needs its item now, because the tick calls item(r, 1)->setText() without a
        // null check.
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 4; ++c) table->setItem(r, c, new QTableWidgetItem(QStringLiteral("-")));
        table->setFixedHeight(table->horizontalHeader()->sizeHint().height() + 4 * table->verticalHeader()->defaultSectionSize());
        column->addWidget(table);
    }
    auto *chart = new QChart;
    chart->setAnimationOptions(QChart::NoAnimation);
    auto *time = new QDateTimeAxis;
    auto *rpm = new QValueAxis;
    auto *celsius = new QValueAxis;
    chart->addAxis(time, Qt::AlignBottom);
    chart->addAxis(rpm, Qt::AlignLeft);
    chart->addAxis(celsius, Qt::AlignRight);
    std::vector<QLineSeries *> lines;
    for (int i = 0; i < 9; ++i) {
        auto *series = new QLineSeries;
        series->setName(QStringLiteral("Line %1").arg(i + 1));
        // The series and its axes must be in the chart before attachAxis() can join them.
        chart->addSeries(series);
        series->attachAxis(time);
        series->attachAxis(i < 3 || i == 6 ? rpm : celsius);
        lines.push_back(series);
    }
    auto *view = new QChartView(chart);
    view->setMinimumHeight(220);
    column->addWidget(view);
    window.setCentralWidget(central);
    window.statusBar()->addWidget(new QLabel, 1);
    window.show();

    std::vector<QList<QPointF>> points(lines.size());
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const double now = QDateTime::currentMSecsSinceEpoch() / 1000.0;
        // Swings between -1 and 1 about every 377 seconds (2π × 60). At 0.5 the fans read 2500 RPM
        // and the second table's rows 32.0, 37.0 and 42.0 °C.
        const double drift = std::sin(now / 60.0);
        values[8]->setText(QStringLiteral("2200 RPM: the user speed applies in Safe Manual only"));
        for (int r = 0; r < 3; ++r) {
            tables[0]->item(r, 1)->setText(QStringLiteral("%1 RPM").arg(2400 + int(drift * 200)));
            tables[1]->item(r, 1)->setText(QStringLiteral("%1 °C").arg(30.0 + r * 5 + drift * 4, 0, 'f', 1));
        }
        for (size_t i = 0; i < lines.size(); ++i) {
            // The time axis counts in milliseconds, hence the factor of 1000. At one point a
            // second, the cap of 600 keeps ten minutes.
            points[i].append(QPointF(now * 1000.0, i < 3 ? 2400 + drift * 200 : 30 + drift * 4));
            while (points[i].size() > 600) points[i].removeFirst();
            // Replacing the list updates the series once, not once for each point added or
            // removed.
            lines[i]->replace(points[i]);
        }
        rpm->setRange(2100, 2700);
        celsius->setRange(20, 50);
        time->setRange(QDateTime::fromMSecsSinceEpoch(qint64((now - 600) * 1000)),
                       QDateTime::fromMSecsSinceEpoch(qint64(now * 1000)));
    });
    // The first tick comes after a full second; until then the cells show "-" and the chart is
    // empty.
    tick.start(1000);
    QTimer::singleShot(runMs, &app, &QApplication::quit);
    return app.exec();
}
