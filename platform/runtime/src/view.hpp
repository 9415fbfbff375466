// The seam between the engine and its views (script driver, terminal,
// window module).  The window module is loaded with dlopen and cannot link
// against the engine's hidden symbols, so everything a view needs from the
// engine is a virtual call on ViewHost.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "model.hpp"

namespace quornrte {

// Lines that the program wrote on standard output while a view owns it.
class OutputSource {
  public:
    virtual ~OutputSource() = default;
    // Readable whenever new lines may be waiting; drain with take().  -1
    // where the platform waits on no descriptors (Windows): see onLines.
    virtual int wakeFd() const = 0;
    // `wake` is called, from the capturing thread, when lines are waiting
    // that the last take() did not see; once until the next take().
    virtual void onLines(std::function<void()> wake) = 0;
    virtual std::vector<std::string> take() = 0;
    // Ends the capture: the original file is back, and the lines still in
    // flight are kept for take().  resume() captures again as before.
    virtual void stop() = 0;
    virtual bool resume(std::string &error) = 0;
};

// What the operator has typed into a number entry and not yet had taken.
struct PendingEdit {
    std::string text;
    bool refused = false;  // the last attempt to take it failed: shown marked
};

class ViewHost {
  public:
    virtual const Panel *panel(int handle) const = 0;
    // Displayed panels, the most recently displayed last.
    virtual std::vector<int> displayedPanels() const = 0;
    virtual std::string shown(int handle, int index) const = 0;
    // The operator enters text into a control; false with `error` when the
    // text is refused (type, range, read-only), and then nothing changes.
    virtual bool enter(int handle, int index, std::string_view text, std::string &error) = 0;
    // The operator's typing in a number entry, held until it is taken: the
    // views show it in place of the value.  dropEdit forgets it (Esc).
    virtual void edit(int handle, int index, std::string_view text) = 0;
    virtual void dropEdit(int handle, int index) = 0;
    virtual const PendingEdit *pendingEdit(int handle, int index) const = 0;
    // The operator leaves a field (Tab, a click elsewhere): a pending edit
    // is taken as Enter would take it, never thrown away.
    virtual void leave(int handle, int index) = 0;
    // Takes every pending edit of the panel, as controlEvent does first:
    // false when one is refused (the reason on the status line, the edit
    // marked).  For a view that must know before it changes a value.
    virtual bool takeEdits(int handle) = 0;
    // An operator's event to a control's callback; nothing happens without
    // a callback.  Every pending edit of the panel is taken first; when one
    // cannot be, the event is not sent, the reason is on the status line,
    // the edit stays marked, and the result is false.
    virtual bool controlEvent(int handle, int index, int event, int data1 = 0, int data2 = 0) = 0;
    // Timer controls of the displayed panels: sends the ticks that are due
    // and returns the milliseconds until the next one (-1: no timer).
    virtual int fireTimers() = 0;
    // One tick of a timer control now, on demand (the script driver).
    virtual void tick(int handle, int index) = 0;
    virtual void panelEvent(int handle, int event, int data1 = 0, int data2 = 0) = 0;
    // After every event: true when the loop must end, with its result.
    virtual bool loopShouldEnd(int &result) = 0;
    // A line the program printed, as the view shows it: with the description
    // of the library error it names, when there is one (once per report).
    virtual std::string shownLine(const std::string &line) = 0;

  protected:
    ~ViewHost() = default;
};

class View {
  public:
    virtual ~View() = default;
    virtual const char *name() const = 0;
    // The event loop: returns the code given to QuitUserInterface, or a
    // negative code when it cannot go on.
    virtual int run() = 0;
    virtual void panelShown(int /*handle*/) {}
    virtual void panelDiscarded(int /*handle*/) {}
    virtual void valueChanged(int /*handle*/, int /*index*/) {}
    // The latest library error or failed check; may come from any thread.
    virtual void status(const std::string & /*line*/) {}
    // The operation whose failure the status line shows has since
    // succeeded: the line is old news (greyed or cleared).
    virtual void statusResolved() {}
    // An alert started or ended (ViewHost::alerts() holds those active):
    // by default the status line says so.
    virtual void alert(bool started, const std::string &text) { status(started ? text : "ended: " + text); }
    // A timer's next tick was moved: the view asks fireTimers again soon.
    virtual void timersChanged() {}
    // At exit, when the program never displayed a panel and its standard
    // output was no terminal: the operator may have seen nothing at all.
    // `output` is what it printed that the view has not taken yet;
    // `lastReport` the run-time's latest line on standard error, if any.
    virtual void endedUnseen(const std::vector<std::string> & /*output*/, const std::string & /*lastReport*/) {}
};

// Entry point of the window module (libquornrte_qt.so).
using CreateQtViewFn = View *(*)(ViewHost *host, OutputSource *output, const char *programName, char *error,
                                 unsigned long errorSize);
inline constexpr const char *kCreateQtViewSymbol = "quornrte_create_qt_view";

// Entry point of the terminal module (libquornrte_terminal.so): the view, or
// null with the reason in `error`.  `diagnostic` writes one line.
using CreateTerminalViewFn = View *(*)(ViewHost *host, void (*diagnostic)(const std::string &line), char *error,
                                       unsigned long errorSize);
inline constexpr const char *kCreateTerminalViewSymbol = "quornrte_create_terminal_view";

}  // namespace quornrte
