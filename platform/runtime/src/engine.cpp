/*
 * Keeps the loaded panels with their controls' values, and turns program calls and operator events
 * into value changes, callbacks and view updates. Typing waits in edits_ until controlEvent has
 * takeEdits make values of it; dispatch and invoke then run the callback. What the program changes
 * inside a callback is held and told to the view when the outermost callback returns. Errors go
 * through fail, which reports a line and returns a code, and callers tell an index from an error
 * by its sign. A view must be set and a panel displayed before run, and quit is accepted only
 * while run is going.
 */
#include "engine.hpp"

#include <algorithm>
#include <cmath>
#include <utility>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "alert_log.hpp"
#include "closed_pipes.hpp"
#include "library_errors.hpp"
#include "symbols.hpp"
#include "vantelo/terminal_text.hpp"

namespace quornrte {

namespace {
// Never destroyed: the run-time's exit handler writes diagnostics after the
// static objects of the library may have been destroyed (on Windows the
// library's exit handlers and static destructors share one list, in the
// order they were registered), and a destroyed string would be written to.
struct LastDiagnostic {
    std::mutex mutex;
    std::string line;
};
// C++ runs the initializer of a function-local static once even when several threads arrive
// together, so all callers share one mutex and one line.
LastDiagnostic &last() {
    static LastDiagnostic *made = new LastDiagnostic;
    return *made;
}
}  // namespace

// The line is kept first, as given, and written second, with its control characters escaped;
// lastDiagnostic therefore returns it without prefix, escapes or newline. The lock ends before the
// write, so a slow reader of standard error does not hold up a thread that asks for the last line.
void writeDiagnostic(const std::string &line) {
    {
        LastDiagnostic &l = last();
        std::lock_guard lock(l.mutex);
        l.line = line;
    }
    // A line may quote outside text (a path, an option's value, a name).
    writeOrDrop(stderr, "quornrte: " + vantelo::escapeControls(line) + "\n");
}

std::string lastDiagnostic() {
    LastDiagnostic &l = last();
    std::lock_guard lock(l.mutex);
    return l.line;
}

Engine::Engine(Diagnostics diagnostics, CallbackResolver resolver)
    : diagnostics_(std::move(diagnostics)), resolver_(std::move(resolver)), alertLog_(logAlert) {
    // loadPanelText hands resolver_ to the parser without a test, so an empty one is replaced here
    // once.
    if (!resolver_) resolver_ = resolveProgramFunction;
}

Engine::~Engine() = default;

// Hands the code back so that an error exit is a single return statement. With no diagnostics_ set
// the report is skipped and the caller still gets the code.
int Engine::fail(int code, const std::string &line) const {
    if (diagnostics_) diagnostics_(line);
    return code;
}

// A view set late catches up: the panels already displayed are told to it in display order. Null
// is accepted and leaves the engine without a view, which is why other methods test view_ before
// they use it.
void Engine::setView(std::unique_ptr<View> view) {
    view_ = std::move(view);
    if (view_)
        for (int handle : shown_) view_->panelShown(handle);
}

// The pointer stays good while other panels are loaded, since each panel is its own allocation,
// but discardPanel ends it. After a callback has run, the handle must be looked up again.
Panel *Engine::find(int handle) {
    auto it = panels_.find(handle);
    return it == panels_.end() ? nullptr : it->second.get();
}

const Panel *Engine::panel(int handle) const {
    auto it = panels_.find(handle);
    return it == panels_.end() ? nullptr : it->second.get();
}

int Engine::adopt(int parent, PanelDef def) {
    auto p = std::make_unique<Panel>();
    // Handles come from one rising counter, so a stale handle does not come to mean a newer panel.
    p->handle = nextHandle_++;
    p->parent = parent;
    // Builds values parallel to def.controls, one per control in the same order; the rest of the
    // engine uses one index for both. It must come before def is moved away.
    for (const ControlDef &c : def.controls) p->values.push_back(c.initial);
    p->def = std::move(def);
    // Read before the move: once p has been moved from, p->handle would go through a null pointer.
    int handle = p->handle;
    panels_.emplace(handle, std::move(p));
    return handle;
}

int Engine::loadPanelText(int parent, std::string_view text, const std::string &source, int resourceId) {
    // Parent 0 stands for no parent. Another handle must be loaded already, or no discardPanel of
    // a parent would ever reach the child.
    if (parent != 0 && !find(parent))
        return fail(QUORN_ERR_BAD_PARENT, "LoadPanel: no loaded panel has the handle " + std::to_string(parent));
    PanelDef def;
    std::string message;
    int rc = parsePanelFile(text, source, resourceId, resolver_, def, message);
    if (rc < 0) return fail(rc, message);
    return adopt(parent, std::move(def));
}

int Engine::loadPanel(int parent, const char *fileName, int resourceId) {
    std::string path, text, message;
    int rc = readPanelFile(fileName, path, text, message);
    if (rc < 0) return fail(rc, message);
    return loadPanelText(parent, text, path, resourceId);
}

int Engine::displayPanel(int handle) {
    Panel *p = find(handle);
    if (!p)
        return fail(QUORN_ERR_BAD_PANEL_HANDLE,
                    "DisplayPanel: no loaded panel has the handle " + std::to_string(handle));
    if (!view_) return fail(QUORN_ERR_NOT_INITIALIZED, "DisplayPanel: InitQuornRTEEx has not succeeded");
    p->displayed = true;
    everDisplayed_ = true;
    // Displaying a panel again moves its handle to the end instead of listing it twice: with 1, 2,
    // 3 shown, displaying 1 gives 2, 3, 1. setView replays this order and fireTimers walks it.
    shown_.erase(std::remove(shown_.begin(), shown_.end(), handle), shown_.end());
    shown_.push_back(handle);
    view_->panelShown(handle);
    return 0;
}

int Engine::discardPanel(int handle) {
    if (!find(handle))
        return fail(QUORN_ERR_BAD_PANEL_HANDLE,
                    "DiscardPanel: no loaded panel has the handle " + std::to_string(handle));
    // Children go with their parent, the youngest first.
    std::vector<int> children;
    // The handles are collected before any child is discarded, because each recursive call erases
    // from panels_ and would upset a loop over it.
    for (const auto &[h, p] : panels_)
        if (p->parent == handle) children.push_back(h);
    for (auto it = children.rbegin(); it != children.rend(); ++it) discardPanel(*it);
    // The typing goes first: a view that loses a field's focus as the
    // window goes must find nothing to take.
    for (auto it = edits_.lower_bound({handle, 0}); it != edits_.end() && it->first.first == handle;)
        it = edits_.erase(it);
    for (auto it = touched_.lower_bound({handle, 0}); it != touched_.end() && it->first == handle;)
        it = touched_.erase(it);
    for (auto it = alerts_.lower_bound({handle, 0}); it != alerts_.end() && it->first.first == handle;)
        it = alerts_.erase(it);
    // The panel is still in panels_ here, so a view can look it up while it lets go of it. Entries
    // in due_ and held_ may outlast the panel; fireTimers and tellChanges pass over those whose
    // panel is gone.
    if (view_) view_->panelDiscarded(handle);
    shown_.erase(std::remove(shown_.begin(), shown_.end(), handle), shown_.end());
    panels_.erase(handle);
    return 0;
}

// Stays in the view's loop until that returns. running_ is true just for that time: it lets quit
// and fireTimers work, and it refuses a second run from inside a callback.
int Engine::run() {
    if (!view_) return fail(QUORN_ERR_NOT_INITIALIZED, "RunUserInterface: InitQuornRTEEx has not succeeded");
    if (running_) return fail(QUORN_ERR_ALREADY_RUNNING, "RunUserInterface: the event loop is already running");
    if (shown_.empty()) return fail(QUORN_ERR_NO_PANEL_DISPLAYED, "RunUserInterface: no panel is displayed");
    running_ = true;
    quitPending_ = false;
    int result = view_->run();
    running_ = false;
    quitPending_ = false;
    return result;
}

// Leaves a request and returns: the calling callback runs on to its end, and loopShouldEnd passes
// the code on when next asked. A second call before that replaces the code.
int Engine::quit(int code) {
    if (!running_) return fail(QUORN_ERR_NOT_RUNNING, "QuitUserInterface: the event loop is not running");
    quitPending_ = true;
    quitCode_ = code;
    return 0;
}

bool Engine::loopShouldEnd(int &result) {
    // Quit is looked at first, so a callback that discards the last panel and then quits with 3
    // ends the run with 3, not with the error for having no panel.
    if (quitPending_) {
        result = quitCode_;
        return true;
    }
    if (shown_.empty()) {
        result = fail(QUORN_ERR_NO_PANEL_DISPLAYED,
                      "RunUserInterface: every panel was discarded but the program did not quit");
        return true;
    }
    return false;
}

// Returns the control's index, or a negative code after reporting under the operation's name.
// panel comes back null for an unknown handle, but set when only the control is unknown.
int Engine::controlIndex(const char *operation, int handle, int control, Panel *&panel) {
    panel = find(handle);
    if (!panel)
        return fail(QUORN_ERR_BAD_PANEL_HANDLE,
                    std::string(operation) + ": no loaded panel has the handle " + std::to_string(handle));
    int index = panel->indexOfId(control);
    if (index < 0)
        return fail(QUORN_ERR_BAD_CONTROL_ID, std::string(operation) + ": panel " + panel->def.name +
                                                  " has no control with the id " + std::to_string(control));
    return index;
}

// Reads the stored value, so typing still waiting in edits_ is not seen. The panel's definition
// decides the type, and value must point to room for that type.
int Engine::getValue(int handle, int control, void *value) {
    Panel *p = nullptr;
    int index = controlIndex("GetCtrlVal", handle, control, p);
    if (index < 0) return index;
    const ControlDef &c = p->def.controls[index];
    const Value &v = p->values[index];
    if (c.type == ValueType::None)
        return fail(QUORN_ERR_NO_VALUE, "GetCtrlVal: control " + c.name + " holds no single value");
    if (!value) return fail(QUORN_ERR_NULL_ARGUMENT, "GetCtrlVal: control " + c.name + ": the value address is null");
    switch (c.type) {
    case ValueType::Int32: {
        int32_t n = static_cast<int32_t>(v.number);
        // Copying bytes makes no demand on the alignment of the program's address.
        std::memcpy(value, &n, sizeof n);
        break;
    }
    case ValueType::UInt32: {
        uint32_t n = static_cast<uint32_t>(v.number);
        std::memcpy(value, &n, sizeof n);
        break;
    }
    case ValueType::String:
        // The program's buffer must hold the text and its ending zero: a text of 5 bytes takes 6.
        std::memcpy(value, v.text.c_str(), v.text.size() + 1);
        break;
    case ValueType::None:
        break;
    }
    return 0;
}

// The argument carries no type, so it is read as the control's type says: an int, an unsigned int
// or a string pointer. The program must pass just that. touched_ is left alone, since it records
// what the operator did.
int Engine::setValue(int handle, int control, va_list args) {
    Panel *p = nullptr;
    int index = controlIndex("SetCtrlVal", handle, control, p);
    if (index < 0) return index;
    const ControlDef &c = p->def.controls[index];
    Value &v = p->values[index];
    const Value before = v;
    switch (c.type) {
    case ValueType::None:
        return fail(QUORN_ERR_NO_VALUE, "SetCtrlVal: control " + c.name + " holds no single value");
    case ValueType::Int32:
        v.number = va_arg(args, int);
        break;
    case ValueType::UInt32:
        v.number = va_arg(args, unsigned int);
        break;
    case ValueType::String: {
        const char *text = va_arg(args, const char *);
        // Returning here leaves the old value and any waiting typing as they were.
        if (!text) return fail(QUORN_ERR_NULL_ARGUMENT, "SetCtrlVal: control " + c.name + ": the string is null");
        v.text = clipToLength(text, c.maxLength);
        break;
    }
    }
    v.unset = false;
    // The program's value is what the screen shows from now on.  A value
    // set again unchanged costs the views nothing: a status read every
    // second mostly finds what it found before.
    bool hadEdit = edits_.erase({handle, index}) > 0;
    // Dropped typing counts as a change even when the value is equal: with 5 stored and 57 half
    // typed, setting 5 must still redraw the field.
    if (hadEdit || !(v == before)) changed(handle, index);
    return 0;
}

std::string Engine::shown(int handle, int index) const {
    const Panel *p = panel(handle);
    if (!p || index < 0 || index >= static_cast<int>(p->values.size())) return {};
    return shownText(p->def.controls[index], p->values[index]);
}

// Takes finished text in one step, without running the control's callback. The view is told at
// once even while a callback runs, unlike the program's own changes, which changed holds back.
bool Engine::enter(int handle, int index, std::string_view text, std::string &error) {
    Panel *p = find(handle);
    if (!p || index < 0 || index >= static_cast<int>(p->values.size())) {
        error = "no such control";
        return false;
    }
    if (!operatorInput(p->def.controls[index], text, p->values[index], error)) return false;
    p->values[index].unset = false;
    touched_.insert({handle, index});
    edits_.erase({handle, index});
    if (view_) view_->valueChanged(handle, index);
    return true;
}

// The text is stored unchecked, and the control counts as touched even if the typing is later
// refused or dropped. A new call replaces the earlier text and clears its refused mark.
void Engine::edit(int handle, int index, std::string_view text) {
    const Panel *p = panel(handle);
    if (!p || index < 0 || index >= static_cast<int>(p->def.controls.size())) return;
    if (p->def.controls[index].kind != Kind::Numeric) return;
    touched_.insert({handle, index});
    edits_[{handle, index}] = PendingEdit{clipToLength(text, 64), false};
}

void Engine::dropEdit(int handle, int index) {
    // The erase comes first, so that a view told to redraw finds the stored value and no typing.
    if (edits_.erase({handle, index}) && view_) view_->valueChanged(handle, index);
}

const PendingEdit *Engine::pendingEdit(int handle, int index) const {
    auto it = edits_.find({handle, index});
    return it == edits_.end() ? nullptr : &it->second;
}

// Passing through a field without typing runs no callback. The commit goes through controlEvent,
// so it takes the typing of the whole panel, not just of this field.
void Engine::leave(int handle, int index) {
    if (edits_.count({handle, index})) controlEvent(handle, index, EVENT_COMMIT);
}

// The one place where the operator's typing becomes a value: every view's
// events come through here, so no view can act on a value that is not the
// one on screen.
bool Engine::takeEdits(int handle) {
    Panel *p = find(handle);
    if (!p) return true;
    bool all = true;
    // The keys are ordered by handle, then index, so a panel's entries are one run starting at
    // {handle, 0}. A refusal does not stop the walk: if control 2 is accepted and control 5
    // refused, 2 has its new value and 5 keeps its typing, yet the result is false.
    for (auto it = edits_.lower_bound({handle, 0}); it != edits_.end() && it->first.first == handle;) {
        int index = it->first.second;
        const ControlDef &c = p->def.controls[index];
        std::string error;
        if (operatorInput(c, it->second.text, p->values[index], error)) {
            p->values[index].unset = false;
            it = edits_.erase(it);
        } else {
            // The text stays in edits_, so it is tried again at the next event and goes on holding
            // back the panel's control events until it is retyped, dropped or replaced by the
            // program.
            it->second.refused = true;
            all = false;
            if (view_) view_->status(displayName(c) + ": " + error);
            ++it;
        }
        if (view_) view_->valueChanged(handle, index);
    }
    return all;
}

// False means that typing was refused and nothing was dispatched. True does not promise that the
// control had a callback.
bool Engine::controlEvent(int handle, int index, int event, int data1, int data2) {
    if (!takeEdits(handle)) return false;
    dispatch(handle, index, event, data1, data2);
    return true;
}

void Engine::dispatch(int handle, int index, int event, int data1, int data2) {
    Panel *p = find(handle);
    if (!p || index < 0 || index >= static_cast<int>(p->def.controls.size())) return;
    // Copy what the call needs: the callback may discard this very panel.
    CtrlCallbackPtr callback = p->def.controls[index].callback;
    int id = p->def.controls[index].id;
    if (!callback) return;
    const ControlDef &c = p->def.controls[index];
    std::string label = c.label.empty() ? std::string() : displayName(c);
    std::string saved;
    {
        // The outer label is put back after the call, so a dispatch inside a callback does not
        // leave the outer one reporting under the wrong name. The lock is not held across the
        // call, because the callback may reach statusLine, which takes it too.
        std::lock_guard lock(statusMutex_);
        saved = std::exchange(runningLabel_, label);
    }
    invoke(c.callbackName, [&] { callback(handle, id, event, nullptr, data1, data2); });
    std::lock_guard lock(statusMutex_);
    runningLabel_ = std::move(saved);
}

// Every callback runs through here: the times it ran are what the timers
// hold their ticks against.
void Engine::invoke(const std::string &name, const std::function<void()> &call) {
    Busy busy{Clock::now(), {}};
    bool reportedBefore = false;
    {
        std::lock_guard lock(statusMutex_);
        reportedBefore = std::exchange(reportedInCall_, false);
    }
    ++depth_;
    // An exception ends here as a report, so the steps below still run; a depth_ left raised would
    // stop the timers and hold back changes.
    try {
        call();
    } catch (...) {
        fail(0, "an exception left the callback " + name);
    }
    --depth_;
    // Told before busy.to is taken, so the time a view spends redrawing counts as callback time
    // for fireTimers.
    if (depth_ == 0) tellChanges();
    // The same control's callback ran again and reported nothing: what the
    // status line says about it is over.
    bool resolved = false;
    {
        std::lock_guard lock(statusMutex_);
        // If the callback labelled Start reports an error, statusOwner_ becomes Start; the next
        // Start that reports nothing clears it. A report made under an empty label has no owner
        // and is not resolved this way.
        resolved = !reportedInCall_ && !statusOwner_.empty() && statusOwner_ == runningLabel_;
        if (resolved) statusOwner_.clear();
        // A report made in an inner call also counts for the outer one, whose own flag was set
        // aside at the start.
        reportedInCall_ = reportedBefore || reportedInCall_;
    }
    if (resolved && view_) view_->statusResolved();
    busy.to = Clock::now();
    // fireTimers empties this list when it looks at the timers. The limit bounds it when many
    // callbacks run in between, at the cost of the oldest span.
    if (busy_.size() >= 64) busy_.erase(busy_.begin());
    busy_.push_back(busy);
}

// Goes to dispatch directly and not through controlEvent, so a tick neither takes a half-typed
// number as a value nor is held back by a refused one.
void Engine::tick(int handle, int index) {
    const Panel *p = panel(handle);
    if (!p || index < 0 || index >= static_cast<int>(p->def.controls.size())) return;
    if (p->def.controls[index].kind != Kind::Timer || depth_ > 0) return;
    ++ticking_;
    dispatch(handle, index, EVENT_TIMER_TICK, 0, 0);
    --ticking_;
}

// A tick that falls due while a callback runs is dropped, never queued: a
// slow callback must not come back to a burst of ticks, and a timer's
// callback never runs inside another callback.
int Engine::fireTimers() {
    // Returning before the swap keeps busy_ for the call that does look at the timers. The result
    // is otherwise the milliseconds to the next tick, or -1 when there is none to wait for.
    if (!running_ || quitPending_ || depth_ > 0) return -1;
    std::vector<Busy> busy;
    busy.swap(busy_);
    Clock::time_point now = Clock::now();
    std::vector<std::pair<int, int>> due;
    for (int handle : shown_) {
        const Panel *p = panel(handle);
        for (size_t i = 0; p && i < p->def.controls.size(); ++i) {
            if (p->def.controls[i].kind != Kind::Timer) continue;
            std::pair<int, int> key{handle, static_cast<int>(i)};
            // The first tick comes as soon as the loop looks at the timer.
            auto [it, first] = due_.try_emplace(key, now);
            auto interval = std::chrono::milliseconds(p->def.controls[i].intervalMs);
            // Asked for by the program (ResetTimerNow): due now, whatever ran.
            if (it->second == Clock::time_point::min()) {
                it->second = now + interval;
                due.push_back(key);
                continue;
            }
            if (it->second > now) continue;
            bool dropped = false;
            // With an interval of 1000 ms, a tick due at 5000 and a callback that ran from 4800 to
            // 5300, a look at 5300 drops the tick and moves the due time to 6000. With no callback
            // in the way, a look at 7100 fires once and moves it to 8000.
            for (const Busy &b : busy) dropped = dropped || (it->second >= b.from && it->second < b.to);
            while (it->second <= now) it->second += interval;
            if (!dropped) due.push_back(key);
        }
    }
    // Due timers are gathered before any of them runs, because a callback may change shown_. If an
    // earlier tick discarded a later timer's panel, tick finds no panel and does nothing.
    for (const auto &[handle, index] : due) {
        if (quitPending_) break;
        tick(handle, index);
    }
    for (auto it = due_.begin(); it != due_.end();) it = panel(it->first.first) ? std::next(it) : due_.erase(it);
    if (quitPending_) return -1;
    long wait = -1;
    now = Clock::now();
    for (const auto &[key, when] : due_) {
        const Panel *p = panel(key.first);
        // resetTimer can enter a timer whose panel is not displayed yet. It must not wake the
        // loop, as the walk over shown_ would not fire it.
        if (!p || !p->displayed) continue;
        // duration_cast cuts off the fraction, so 1 is added: 250.7 ms left gives 251, and the
        // loop does not wake just short of the tick.
        long ms =
            when == Clock::time_point::min()
                ? 0
                : std::max<long>(0, std::chrono::duration_cast<std::chrono::milliseconds>(when - now).count() + 1);
        if (wait < 0 || ms < wait) wait = ms;
    }
    return static_cast<int>(wait);
}

std::string Engine::shownLine(const std::string &line) { return withLibraryError(line); }

// Outside a callback the text passes unchanged and no owner is recorded. Inside one labelled
// Start, "no answer" becomes "Start: no answer", and invoke later uses the owner noted here to
// tell when the report is over.
std::string Engine::statusLine(const std::string &shown) {
    std::lock_guard lock(statusMutex_);
    if (depth_ == 0) return shown;
    reportedInCall_ = true;
    statusOwner_ = runningLabel_;
    // Words first: which of the operator's actions failed.
    return runningLabel_.empty() ? shown : runningLabel_ + ": " + shown;
}

// Nothing can be drawn while a callback runs, so what it changes is told
// once it returns, each control once: a status refresh that fills a table
// cell by cell and a plot point by point costs each view one update of
// each, not one a cell or a point.
void Engine::changed(int handle, int index) {
    // Without a view nothing is held either.
    if (!view_) return;
    if (depth_ > 0) {
        held_.insert({handle, index});
        return;
    }
    view_->valueChanged(handle, index);
}

void Engine::tellChanges() {
    while (!held_.empty() && depth_ == 0) {
        // The pair is copied and erased before the view is called, and the loop starts from the
        // beginning each time, so held_ may change during the call.
        auto [handle, index] = *held_.begin();
        held_.erase(held_.begin());
        // A panel the callback discarded has nothing left to draw.
        if (view_ && panel(handle)) view_->valueChanged(handle, index);
    }
}

// The control that a presentation call names, when it is of `kind`
// (Kind::Numeric stands for any kind).
Value *Engine::valueOf(const char *operation, int handle, int control, Kind kind, int &rc) {
    // On success rc is the control's index, which callers pass on to changed; with a null result
    // it is the error code to return.
    Panel *p = nullptr;
    int index = controlIndex(operation, handle, control, p);
    if (index < 0) return rc = index, nullptr;
    const ControlDef &c = p->def.controls[index];
    if (kind != Kind::Numeric && c.kind != kind) {
        rc = fail(QUORN_ERR_NO_VALUE, std::string(operation) + ": control " + c.name + " is no " + kindName(kind));
        return nullptr;
    }
    rc = index;
    return &p->values[index];
}

namespace {
// Relies on the state codes forming one unbroken range, both ends included.
bool validState(int state) { return state >= QUORN_STATE_NORMAL && state <= QUORN_STATE_ALARM; }
}  // namespace

int Engine::setState(int handle, int control, int state) {
    int rc = 0;
    Value *v = valueOf("SetCtrlState", handle, control, Kind::Numeric, rc);
    if (!v) return rc;
    if (!validState(state)) return fail(QUORN_ERR_NO_VALUE, "SetCtrlState: " + std::to_string(state) + " is no state");
    if (v->state != state) v->state = state, changed(handle, rc);
    return 0;
}

// Stays 1 after the program sets the value itself; the mark goes when the panel is discarded.
int Engine::operatorChanged(int handle, int control) {
    Panel *p = nullptr;
    int index = controlIndex("GetCtrlOperatorChanged", handle, control, p);
    if (index < 0) return index;
    return touched_.count({handle, index}) ? 1 : 0;
}

int Engine::setTableRows(int handle, int control, int rows) {
    int rc = 0;
    Value *v = valueOf("SetTableRows", handle, control, Kind::Table, rc);
    if (!v) return rc;
    if (rows < 0 || rows > kMaxTableRows)
        return fail(QUORN_ERR_NO_VALUE, "SetTableRows: " + std::to_string(rows) + " rows: a table has 0 to " +
                                            std::to_string(kMaxTableRows));
    if (static_cast<int>(v->rows.size()) == rows) return 0;
    size_t columns = panel(handle)->def.controls[rc].columns.size();
    // Rows are cut or added at the end, and those that remain keep their text and state. Going
    // from 3 to 5 rows with 4 columns adds two rows of 4 empty cells, which setTableCell relies on
    // for its column check.
    v->rows.resize(static_cast<size_t>(rows), TableRow{std::vector<std::string>(columns), QUORN_STATE_NORMAL});
    v->unset = false;
    changed(handle, rc);
    return 0;
}

int Engine::setTableCell(int handle, int control, int row, int column, const char *text) {
    int rc = 0;
    Value *v = valueOf("SetTableCell", handle, control, Kind::Table, rc);
    if (!v) return rc;
    if (!text) return fail(QUORN_ERR_NULL_ARGUMENT, "SetTableCell: the text is null");
    if (row < 0 || row >= static_cast<int>(v->rows.size()) || column < 0 ||
        column >= static_cast<int>(v->rows[row].cells.size()))
        return fail(QUORN_ERR_NO_VALUE, "SetTableCell: the table has no cell at row " + std::to_string(row) +
                                            ", column " + std::to_string(column));
    std::string cell = clipToLength(text, 255);
    // Compared after clipping, so texts that differ only beyond the limit cause no update.
    if (v->rows[row].cells[column] != cell) v->rows[row].cells[column] = std::move(cell), changed(handle, rc);
    return 0;
}

int Engine::setTableRowState(int handle, int control, int row, int state) {
    int rc = 0;
    Value *v = valueOf("SetTableRowState", handle, control, Kind::Table, rc);
    if (!v) return rc;
    if (row < 0 || row >= static_cast<int>(v->rows.size()))
        return fail(QUORN_ERR_NO_VALUE, "SetTableRowState: the table has no row " + std::to_string(row));
    if (!validState(state))
        return fail(QUORN_ERR_NO_VALUE, "SetTableRowState: " + std::to_string(state) + " is no state");
    if (v->rows[row].state != state) v->rows[row].state = state, changed(handle, rc);
    return 0;
}

int Engine::setPlotSeries(int handle, int control, int series, const char *name, const char *unit, int style) {
    int rc = 0;
    Value *v = valueOf("SetPlotSeries", handle, control, Kind::Plot, rc);
    if (!v) return rc;
    if (series < 0 || series >= kMaxPlotSeries)
        return fail(QUORN_ERR_NO_VALUE, "SetPlotSeries: " + std::to_string(series) + ": a plot has series 0 to " +
                                            std::to_string(kMaxPlotSeries - 1));
    if (style != QUORN_PLOT_TRACE && style != QUORN_PLOT_LEVEL)
        return fail(QUORN_ERR_NO_VALUE, "SetPlotSeries: " + std::to_string(style) + " is no series style");
    // Naming series 2 first also creates 0 and 1, but without a ring; addPlotPoint refuses those
    // until they are named. The reference below is taken after the resize, which may move the
    // elements.
    if (static_cast<int>(v->series.size()) <= series) v->series.resize(static_cast<size_t>(series) + 1);
    PlotSeries &s = v->series[series];
    if (s.ring.empty()) s.ring.resize(kPlotCapacity);
    std::string newName = clipToLength(name ? name : "", 255), newUnit = clipToLength(unit ? unit : "", 32);
    // A new name, unit or style leaves the ring alone, so points already added stay.
    if (s.name != newName || s.unit != newUnit || s.style != style) {
        s.name = std::move(newName), s.unit = std::move(newUnit), s.style = style;
        changed(handle, rc);
    }
    return 0;
}

int Engine::addPlotPoint(int handle, int control, int series, double value, double time) {
    int rc = 0;
    Value *v = valueOf("AddPlotPoint", handle, control, Kind::Plot, rc);
    if (!v) return rc;
    if (series < 0 || series >= static_cast<int>(v->series.size()) || v->series[series].ring.empty())
        return fail(QUORN_ERR_NO_VALUE, "AddPlotPoint: the plot has no series " + std::to_string(series) +
                                            " (SetPlotSeries names it first)");
    if (!std::isfinite(value)) return fail(QUORN_ERR_NO_VALUE, "AddPlotPoint: the value is not a number");
    // The point is built with time first, the reverse of the parameter order.
    v->series[series].add({time, value}, panel(handle)->def.controls[rc].spanSeconds);
    changed(handle, rc);
    return 0;
}

// Returns 1 when the alert started or ended, 0 when it was already in the wanted state, and a
// negative code on error. Text is required even to end an alert.
int Engine::setAlert(int handle, int alert, bool active, const char *text) {
    if (!find(handle))
        return fail(QUORN_ERR_BAD_PANEL_HANDLE, "SetAlert: no loaded panel has the handle " + std::to_string(handle));
    if (alert < 0 || alert >= kMaxAlerts)
        return fail(QUORN_ERR_NO_VALUE,
                    "SetAlert: " + std::to_string(alert) + ": alerts are 0 to " + std::to_string(kMaxAlerts - 1));
    if (!text) return fail(QUORN_ERR_NULL_ARGUMENT, "SetAlert: the text is null");
    std::string line = plainText(clipToLength(text, 255));
    auto key = std::pair(handle, alert);
    auto it = alerts_.find(key);
    // Only a change is told, so an alert that holds for an hour is one line
    // when it starts and one when it ends, never one a second.
    if (active == (it != alerts_.end())) {
        // An alert that is already active takes the new text silently.
        if (active) it->second = line;
        return 0;
    }
    if (active)
        alerts_.emplace(key, line);
    else
        alerts_.erase(it);
    // The text is the one passed with this call, so an ending alert is told in the words of the
    // ending call, not in those stored when it began.
    if (alertLog_) alertLog_(active, line);
    if (view_) view_->alert(active, line);
    return 1;
}

int Engine::resetTimer(int handle, int control) {
    Panel *p = nullptr;
    int index = controlIndex("ResetTimerNow", handle, control, p);
    if (index < 0) return index;
    if (p->def.controls[index].kind != Kind::Timer)
        return fail(QUORN_ERR_NO_VALUE, "ResetTimerNow: control " + p->def.controls[index].name + " is no timer");
    // The lowest time point serves as a mark, not a time. fireTimers tests for it before doing
    // arithmetic, since subtracting the present from it would overflow.
    due_[{handle, index}] = Clock::time_point::min();
    if (view_) view_->timersChanged();
    return 0;
}

// Waiting typing is not taken first, so a panel's callback can run while a field still holds
// unread or refused text.
void Engine::panelEvent(int handle, int event, int data1, int data2) {
    Panel *p = find(handle);
    if (!p || !p->def.callback) return;
    PanelCallbackPtr callback = p->def.callback;
    invoke(p->def.callbackName, [&] { callback(handle, event, nullptr, data1, data2); });
}

}  // namespace quornrte
