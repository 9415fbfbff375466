// The engine proper: loaded panels, their values, the event loop and the
// dispatch of events to the program's callbacks.  The C interface wraps one
// process-wide Engine; tests build their own.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdarg>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "model.hpp"
#include "panel_file.hpp"
#include "view.hpp"

namespace quornrte {

using Diagnostics = std::function<void(const std::string &line)>;

// One line on standard error, written whole; dropped when it cannot be
// written (a pipe with no reader), and the program goes on.
void writeDiagnostic(const std::string &line);
// The latest line written by writeDiagnostic, for a message window at exit.
std::string lastDiagnostic();

class Engine final : public ViewHost {
  public:
    explicit Engine(Diagnostics diagnostics = writeDiagnostic, CallbackResolver resolver = nullptr);
    ~Engine();

    int loadPanel(int parent, const char *fileName, int resourceId);
    int loadPanelText(int parent, std::string_view text, const std::string &source, int resourceId);
    int displayPanel(int handle);
    int discardPanel(int handle);
    int run();
    int quit(int code);
    int getValue(int handle, int control, void *value);
    int setValue(int handle, int control, va_list args);

    void setView(std::unique_ptr<View> view);

    // Presentation beyond the value: states, tables, plots, alerts.
    int setState(int handle, int control, int state);
    int operatorChanged(int handle, int control);
    int setTableRows(int handle, int control, int rows);
    int setTableCell(int handle, int control, int row, int column, const char *text);
    int setTableRowState(int handle, int control, int row, int state);
    int setPlotSeries(int handle, int control, int series, const char *name, const char *unit, int style);
    int addPlotPoint(int handle, int control, int series, double value, double time);
    int setAlert(int handle, int alert, bool active, const char *text);
    int resetTimer(int handle, int control);
    // Where an alert's one line goes: the system log unless a test says.
    using AlertLog = std::function<void(bool started, const std::string &text)>;
    void setAlertLog(AlertLog log) { alertLog_ = std::move(log); }
    // A report as the status line shows it: named after the control whose
    // callback made it, which then owns the line until it next runs without
    // a report.  Any thread may call it.
    std::string statusLine(const std::string &shown);

    static constexpr int kMaxTableRows = 64;
    static constexpr int kMaxPlotSeries = 16;
    static constexpr int kMaxAlerts = 64;
    // Points a series keeps: one a second over the longest span, at most.
    static constexpr size_t kPlotCapacity = 3600;
    View *view() const { return view_.get(); }
    bool running() const { return running_; }
    // Whether any panel was ever displayed in this process.
    bool everDisplayed() const { return everDisplayed_; }
    // True while a timer's callback runs; any thread may ask.
    bool ticking() const { return ticking_.load() > 0; }

    // ViewHost
    const Panel *panel(int handle) const override;
    std::vector<int> displayedPanels() const override { return shown_; }
    std::string shown(int handle, int index) const override;
    bool enter(int handle, int index, std::string_view text, std::string &error) override;
    void edit(int handle, int index, std::string_view text) override;
    void dropEdit(int handle, int index) override;
    const PendingEdit *pendingEdit(int handle, int index) const override;
    void leave(int handle, int index) override;
    bool takeEdits(int handle) override;
    bool controlEvent(int handle, int index, int event, int data1 = 0, int data2 = 0) override;
    int fireTimers() override;
    void tick(int handle, int index) override;
    void panelEvent(int handle, int event, int data1 = 0, int data2 = 0) override;
    bool loopShouldEnd(int &result) override;
    std::string shownLine(const std::string &line) override;

  private:
    int fail(int code, const std::string &line) const;
    Panel *find(int handle);
    int controlIndex(const char *operation, int handle, int control, Panel *&panel);
    int adopt(int parent, PanelDef def);
    Value *valueOf(const char *operation, int handle, int control, Kind kind, int &rc);
    void changed(int handle, int index);
    void tellChanges();
    void dispatch(int handle, int index, int event, int data1, int data2);
    void invoke(const std::string &name, const std::function<void()> &call);

    using Clock = std::chrono::steady_clock;
    struct Busy {
        Clock::time_point from, to;
    };

    Diagnostics diagnostics_;
    CallbackResolver resolver_;
    std::map<int, std::unique_ptr<Panel>> panels_;
    std::vector<int> shown_;
    int nextHandle_ = 1;
    bool running_ = false;
    bool everDisplayed_ = false;
    bool quitPending_ = false;
    int quitCode_ = 0;
    std::unique_ptr<View> view_;
    std::map<std::pair<int, int>, PendingEdit> edits_;      // by (panel handle, control index)
    std::map<std::pair<int, int>, Clock::time_point> due_;  // next tick of each timer
    int depth_ = 0;                                         // callbacks running now
    std::set<std::pair<int, int>> held_;  // controls changed by the running callback, told when it returns
    std::atomic<int> ticking_{0};
    std::vector<Busy> busy_;                             // when callbacks ran since the timers were last looked at
    std::set<std::pair<int, int>> touched_;              // controls the operator has entered or typed into
    std::map<std::pair<int, int>, std::string> alerts_;  // active alerts, by (panel, alert), with their text
    AlertLog alertLog_;
    std::mutex statusMutex_;    // the three below: reports may come from any thread
    std::string runningLabel_;  // the control whose callback runs now, as the operator knows it
    std::string statusOwner_;   // whose failure the status line shows
    bool reportedInCall_ = false;
};

}  // namespace quornrte
