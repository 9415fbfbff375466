/*
 * Joins the tail of a program's output and its last report into one modal warning box, then blocks
 * until the box closes. When a picture is requested, a timer running inside that wait saves the
 * box and closes it.
 */
#include "message_window.hpp"

#include <QApplication>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPixmap>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace quornrte {
namespace {

// Enough to hold the reason; a long output keeps its end, where it is.
constexpr size_t kShownLines = 12;

bool nobodyCanSee() {
    const QString platform = QGuiApplication::platformName();
    return platform == QLatin1String("offscreen") || platform == QLatin1String("minimal");
}

}  // namespace

void showEndedUnseenMessage(const std::vector<std::string> &output, const std::string &lastReport) {
    const char *screenshot = std::getenv("QUORN_SCREENSHOT");
    bool picture = screenshot && *screenshot;
    // Widgets need a QApplication. On an unseen platform nobody could press OK, so exec() would
    // wait forever unless the picture timer ends it.
    if (!QApplication::instance() || (nobodyCanSee() && !picture)) return;

    QStringList lines;
    // With 30 lines the loop starts at 18. Empty lines count towards the twelve but are dropped
    // below, so fewer may appear.
    size_t first = output.size() > kShownLines ? output.size() - kShownLines : 0;
    for (size_t i = first; i < output.size(); ++i)
        if (!output[i].empty()) lines << QString::fromStdString(output[i]);
    if (!lastReport.empty()) lines << QString::fromStdString(lastReport);
    if (lines.isEmpty()) lines << QStringLiteral("It gave no reason.");

    const QString program = QCoreApplication::applicationName();
    QMessageBox box(QMessageBox::Warning, program, program + QStringLiteral(" ended without showing its window."),
                    QMessageBox::Ok);
    box.setObjectName(QStringLiteral("quornrte_ended_unseen"));
    box.setInformativeText(lines.join(QLatin1Char('\n')));
    if (picture) {
        int delay = 200;
        // Text that is no number gives 0, and a negative delay becomes 0.
        if (const char *d = std::getenv("QUORN_SCREENSHOT_DELAY_MS"); d && *d) delay = std::max(0, std::atoi(d));
        std::string path = screenshot;
        // Armed before exec(), which blocks but runs the timer.
        QTimer::singleShot(delay, &box, [&box, path] {
            if (!box.grab().save(QString::fromStdString(path), "PNG"))
                std::fprintf(stderr, "quornrte: QUORN_SCREENSHOT %s: the picture cannot be written\n", path.c_str());
            box.done(QMessageBox::Ok);
        });
    }
    box.exec();
}

}  // namespace quornrte
