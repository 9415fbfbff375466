// The window view with Qt's offscreen platform: clicks and keys on the real
// widgets reach the program's callbacks, refusals and reports show in the
// status bar, the program's output in its pane; and the unattended
// screenshot of QUORN_SCREENSHOT.
#include <gtest/gtest.h>

#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QKeySequence>
#include <QLayout>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStatusBar>
#include <QTest>
#include <QTimer>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "quornrte.h"
#include "child.h"

extern "C" int hostCount(int, int, int, void *, int, int);

namespace {

namespace fs = std::filesystem;

class QtView : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        setenv("QUORN_VIEW", "qt", 1);
        unsetenv("QUORN_SCRIPT");
        unsetenv("QUORN_SCREENSHOT");
        static char name[] = "runtime_qt_test";
        static char *argv[] = {name, nullptr};
        ASSERT_NE(InitQuornRTEEx(nullptr, argv, nullptr), 0);
    }
};

QMainWindow *window(const char *name);

// The host panel in its window, `steps` run as the operator once the loop
// runs, then the window closed and the panel discarded.
void operate(const std::function<void(QMainWindow *)> &steps, int id = 1, const char *name = "HOST_PANEL") {
    int panel = LoadPanel(0, RUNTIME_TEST_PANELS "/host.uir", id);
    ASSERT_GT(panel, 0);
    ASSERT_EQ(DisplayPanel(panel), 0);
    QMainWindow *w = window(name);
    ASSERT_NE(w, nullptr);
    bool ran = false;
    QTimer::singleShot(0, [&] {
        steps(w);
        w->close();
        ran = true;
    });
    EXPECT_EQ(RunUserInterface(), 0);
    EXPECT_TRUE(ran);
    EXPECT_EQ(DiscardPanel(panel), 0);
}

QMainWindow *window(const char *name) {
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w->objectName() == name && w->isVisible()) return qobject_cast<QMainWindow *>(w);
    return nullptr;
}

template <typename W>
W *child(QWidget *w, const char *name) {
    W *c = w->findChild<W *>(name);
    EXPECT_NE(c, nullptr) << name;
    return c;
}

// The status line: "HH:MM:SS  " and the whole message.
QString statusText(QWidget *w) {
    auto *l = w->findChild<QLabel *>("quornrte_status_text");
    return l ? l->text() : QString();
}
bool statusShows(QWidget *w, const QString &text) {
    return QTest::qWaitFor([&] { return statusText(w).endsWith("  " + text); }, 2000);
}

TEST_F(QtView, OperatorActionsReachTheCallbacksAndOnlyTheProgramClosesThePanel) {
    int panel = LoadPanel(0, RUNTIME_TEST_PANELS "/host.uir", 1);
    ASSERT_GT(panel, 0);
    ASSERT_EQ(DisplayPanel(panel), 0);
    QMainWindow *w = window("HOST_PANEL");
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->windowTitle(), "Run-time test panel");
    bool ran = false;

    QTimer::singleShot(0, [&] {
        auto *speed = child<QAbstractSpinBox>(w, "SPEED_INPUT");
        auto *shown = child<QLabel>(w, "SPEED_DISPLAY");
        auto *output = child<QPlainTextEdit>(w, "quornrte_output");
        ASSERT_TRUE(speed && shown && output);
        EXPECT_EQ(speed->text(), "2200");
        // Typing sends nothing; Enter commits; the arrow keys spin and commit.
        speed->setFocus();
        speed->selectAll();
        QTest::keyClicks(speed, "4500");
        EXPECT_EQ(shown->text(), "");  // nothing read or asked for yet
        QTest::keyClick(speed, Qt::Key_Return);
        EXPECT_EQ(shown->text(), "4500");
        QTest::keyClick(speed, Qt::Key_Up);
        EXPECT_EQ(shown->text(), "4501");
        // Beyond the operator's limit: refused in the status bar, nothing
        // sent, the entry kept until Esc forgets it.
        speed->selectAll();
        QTest::keyClicks(speed, "30000");
        QTest::keyClick(speed, Qt::Key_Return);
        EXPECT_EQ(shown->text(), "4501");
        EXPECT_EQ(speed->text(), "30000");
        EXPECT_TRUE(statusShows(w, "Speed to set (RPM): 30000 is outside 0..20000")) << statusText(w).toStdString();
        QTest::keyClick(speed, Qt::Key_Escape);
        EXPECT_EQ(speed->text(), "4501");
        EXPECT_TRUE(w->isVisible());

        QTest::mouseClick(child<QRadioButton>(w, "MODE_SELECTOR_1"), Qt::LeftButton);
        EXPECT_EQ(child<QLabel>(w, "MODE_TEXT")->text(), "Mode: Safe Manual");
        auto *ring = child<QComboBox>(w, "LEVEL_RING");
        EXPECT_EQ(ring->currentText(), "Medium");
        ring->setFocus();
        QTest::keyClick(ring, Qt::Key_Down);
        auto *count = child<QPushButton>(w, "COUNT_BUTTON");
        QTest::mouseClick(count, Qt::LeftButton);
        QTest::mouseClick(count, Qt::LeftButton);
        EXPECT_EQ(child<QLabel>(w, "COUNT")->text(), "2");
        // Keyboard navigation follows the grid.
        speed->setFocus();
        QTest::keyClick(speed, Qt::Key_Tab);
        ASSERT_NE(QApplication::focusWidget(), nullptr);
        // (the checked button of the selector takes the focus)
        EXPECT_EQ(QApplication::focusWidget()->objectName().toStdString(), "MODE_SELECTOR_1");

        // A failed argument check reaches the status bar from any thread.
        _UPLibChkString(nullptr, 0, 2, reinterpret_cast<void *>(&hostCount));
        EXPECT_TRUE(statusShows(w, "hostCount: argument 2 must not be null")) << statusText(w).toStdString();

        // What the program printed is in the pane.
        EXPECT_TRUE(QTest::qWaitFor([&] { return output->toPlainText().contains("count 2"); }, 5000));
        for (const char *line : {"speed 4500", "speed 4501", "mode 1", "control 8 event 1"})
            EXPECT_TRUE(output->toPlainText().contains(line)) << line;
        EXPECT_FALSE(output->toPlainText().contains("speed 30000"));

        EXPECT_TRUE(w->grab().save(RUNTIME_QT_SCREENSHOT, "PNG"));
        w->close();
        ran = true;
    });
    EXPECT_EQ(RunUserInterface(), 0);
    EXPECT_TRUE(ran);
    // The engine sent the close event and left the window to the program.
    EXPECT_TRUE(w->isVisible());
    EXPECT_EQ(DiscardPanel(panel), 0);
    EXPECT_TRUE(QTest::qWaitFor([] { return window("HOST_PANEL") == nullptr; }, 2000));
}

// An Apply button acts on what the entry shows, Enter or not; an entry that
// cannot be taken stops the event and stays on screen with its reason.
TEST_F(QtView, AButtonTakesTheEntryAsShown) {
    operate([](QMainWindow *w) {
        auto *speed = child<QAbstractSpinBox>(w, "SPEED_INPUT");
        auto *apply = child<QPushButton>(w, "APPLY_BUTTON");
        auto *applied = child<QLabel>(w, "APPLIED");
        ASSERT_TRUE(speed && apply && applied);
        speed->setFocus();
        speed->selectAll();
        QTest::keyClicks(speed, "3000");
        QTest::mouseClick(apply, Qt::LeftButton);
        EXPECT_EQ(applied->text(), "3000");
        EXPECT_EQ(speed->text(), "3000");

        speed->setFocus();
        speed->selectAll();
        QTest::keyClicks(speed, "99999");
        QTest::mouseClick(apply, Qt::LeftButton);
        EXPECT_EQ(applied->text(), "3000");  // the event was stopped
        EXPECT_EQ(speed->text(), "99999");   // and the entry kept
        EXPECT_TRUE(speed->property("quornrte_refused").toBool());
        EXPECT_TRUE(statusShows(w, "Speed to set (RPM): 99999 is outside 0..20000")) << statusText(w).toStdString();

        // Leaving the field takes the edit too.
        speed->setFocus();
        speed->selectAll();
        QTest::keyClicks(speed, "4100");
        QTest::keyClick(speed, Qt::Key_Tab);
        EXPECT_FALSE(speed->property("quornrte_refused").toBool());
        QTest::mouseClick(apply, Qt::LeftButton);
        EXPECT_EQ(applied->text(), "4100");
    });
}

// The pane shows a program line with the reason of the library error it
// names, words first; the status line names the control whose action
// failed, then the failed function, and says when.
TEST_F(QtView, TheOutputPaneShowsTheReasonOfALibraryError) {
    operate([](QMainWindow *w) {
        auto *output = child<QPlainTextEdit>(w, "quornrte_output");
        QTest::mouseClick(child<QPushButton>(w, "FAIL_BUTTON"), Qt::LeftButton);
        EXPECT_TRUE(statusShows(w, "Fail: hostFail failed: the chassis said no (-5)")) << statusText(w).toStdString();
        EXPECT_TRUE(
            QTest::qWaitFor([&] { return output->toPlainText().contains("failed: the chassis said no (-5)"); }, 5000))
            << output->toPlainText().toStdString();
    });
}

// Enter and Space press the focused button; Esc and Ctrl+Q send the close
// event and leave the rest to the program; a wider window widens only the
// output pane.
TEST_F(QtView, KeyboardPressesAndClosesAndExtraWidthGoesToTheOutput) {
    operate([](QMainWindow *w) {
        auto *count = child<QPushButton>(w, "COUNT_BUTTON");
        auto *presses = child<QLabel>(w, "COUNT");
        auto *speed = child<QAbstractSpinBox>(w, "SPEED_INPUT");
        auto *output = child<QPlainTextEdit>(w, "quornrte_output");
        int before = presses->text().toInt();
        count->setFocus();
        QTest::keyClick(count, Qt::Key_Return);
        QTest::keyClick(count, Qt::Key_Space);
        EXPECT_EQ(presses->text().toInt(), before + 2);
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return output->toPlainText().contains("count " + QString::number(before + 2)); }, 5000));
        int entryWidth = speed->width(), outputWidth = output->width();
        w->resize(w->width() + 300, w->height());
        QApplication::processEvents();
        w->layout()->activate();
        EXPECT_EQ(speed->width(), entryWidth);
        EXPECT_GE(output->width(), outputWidth + 250);
    });
    for (QKeyCombination key : {QKeyCombination(Qt::Key_Escape), QKeyCombination(Qt::ControlModifier, Qt::Key_Q)}) {
        SCOPED_TRACE(QKeySequence(key).toString().toStdString());
        operate([key](QMainWindow *w) {
            auto *output = child<QPlainTextEdit>(w, "quornrte_output");
            auto *count = child<QPushButton>(w, "COUNT_BUTTON");
            // The pane keeps what earlier windows of this process showed.
            QTest::qWait(50);
            qsizetype closes = output->toPlainText().count("panel 1 event 11");
            count->setFocus();
            QTest::keyClick(count, key.key(), key.keyboardModifiers());
            EXPECT_TRUE(
                QTest::qWaitFor([&] { return output->toPlainText().count("panel 1 event 11") == closes + 1; }, 5000))
                << output->toPlainText().toStdString();
        });
    }
}

// Alt and a caption's marked letter move to its control, whatever its kind:
// on a selector, to the item in force, so the arrow keys go on from there.
TEST_F(QtView, AltAndTheMarkedLetterMoveToTheControl) {
    operate([](QMainWindow *w) {
        auto *count = child<QPushButton>(w, "COUNT_BUTTON");
        auto *safeManual = child<QRadioButton>(w, "MODE_SELECTOR_1");
        QTest::mouseClick(safeManual, Qt::LeftButton);
        struct Case {
            Qt::Key key;
            QWidget *control;
        } cases[] = {
            {Qt::Key_S, child<QAbstractSpinBox>(w, "SPEED_INPUT")},
            {Qt::Key_M, safeManual},
            {Qt::Key_L, child<QComboBox>(w, "LEVEL_RING")},
        };
        for (const Case &c : cases) {
            SCOPED_TRACE(QKeySequence(c.key).toString().toStdString());
            count->setFocus();
            ASSERT_TRUE(QTest::qWaitFor([&] { return count->hasFocus(); }, 2000));
            QTest::keyClick(w, c.key, Qt::AltModifier);
            EXPECT_TRUE(QTest::qWaitFor([&] { return c.control->hasFocus(); }, 2000))
                << (QApplication::focusWidget() ? QApplication::focusWidget()->objectName().toStdString() : "none");
        }
    });
}

// The window fires a timer on its schedule.
TEST_F(QtView, ATimerTicksOnItsOwn) {
    operate(
        [](QMainWindow *w) {
            auto *ticks = child<QLabel>(w, "TICKS");
            EXPECT_TRUE(QTest::qWaitFor([&] { return ticks->text().toInt() >= 3; }, 5000))
                << ticks->text().toStdString();
        },
        2, "TIMER_PANEL");
}

// Text from the program is shown as text: no markup, no picture loaded, no
// reversed reading; and a refused entry is marked with the box's own frame
// and arrows kept (a palette, not a style sheet).
TEST_F(QtView, TextIsPlainAndARefusedEntryKeepsItsArrows) {
    int panel = LoadPanel(0, RUNTIME_TEST_PANELS "/host.uir", 1);
    ASSERT_GT(panel, 0);
    ASSERT_EQ(DisplayPanel(panel), 0);
    QMainWindow *w = window("HOST_PANEL");
    ASSERT_NE(w, nullptr);
    const std::vector<std::pair<std::string, QString>> texts = {
        {"<h1>FAKE</h1>", "<h1>FAKE</h1>"},
        {"<img src=/x.png>", "<img src=/x.png>"},
        {"a\n Serial: X", "a\\n Serial: X"},
        {"Fan \xE2\x80\xAE"
         "2685 RPM",
         "Fan \\u202E2685 RPM"},
    };
    bool ran = false;
    QTimer::singleShot(0, [&] {
        auto *text = child<QLabel>(w, "MODE_TEXT");
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(text->textFormat(), Qt::PlainText);
        for (const auto &[in, shown] : texts) {
            SetCtrlVal(panel, 7, in.c_str());
            EXPECT_EQ(text->text(), shown) << in;
        }
        for (QLabel *label : w->findChildren<QLabel *>())
            EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->text().toStdString();
        auto *speed = child<QAbstractSpinBox>(w, "SPEED_INPUT");
        QPalette before = speed->palette();
        speed->setFocus();
        speed->selectAll();
        QTest::keyClicks(speed, "99999");
        QTest::keyClick(speed, Qt::Key_Return);
        EXPECT_TRUE(speed->property("quornrte_refused").toBool());
        EXPECT_TRUE(speed->styleSheet().isEmpty());
        EXPECT_NE(speed->palette().color(QPalette::Base), before.color(QPalette::Base));
        w->close();
        ran = true;
    });
    EXPECT_EQ(RunUserInterface(), 0);
    EXPECT_TRUE(ran);
    EXPECT_EQ(DiscardPanel(panel), 0);
}

TEST(QtScreenshot, TakesThePictureThenClosesThePanelUnattended) {
    fs::path shot = fs::temp_directory_path() / ("quornrte-shot-" + std::to_string(getpid()) + ".png");
    auto o =
        test_support::run({RUNTIME_PANEL_HOST, RUNTIME_TEST_PANELS "/host.uir"}, {{"QT_QPA_PLATFORM", "offscreen"},
                                                                                  {"QUORN_VIEW", ""},
                                                                                  {"QUORN_SCRIPT", ""},
                                                                                  {"DISPLAY", ""},
                                                                                  {"QUORN_SCREENSHOT", shot.string()},
                                                                                  {"QUORN_SCREENSHOT_DELAY_MS", "50"},
                                                                                  {"HOST_LAST_WORDS", "bye"}});
    EXPECT_EQ(o.exitCode, 0) << o.err;
    // The tee still passes the program's output to its standard output, to
    // the last byte flushed at exit.
    EXPECT_EQ(o.out, "loaded\npanel 1 event 11\nrun returned 0\nbye");
    std::ifstream in(shot, std::ios::binary);
    char signature[8] = {};
    in.read(signature, 8);
    EXPECT_EQ(std::string(signature, 8), "\x89PNG\r\n\x1a\n");
    EXPECT_GT(fs::file_size(shot), 1000u);
    fs::remove(shot);
}

}  // namespace
