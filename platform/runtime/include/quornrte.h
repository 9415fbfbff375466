/*
 * quornrte.h: the C interface of the GUI run-time engine (libquornrte.so.1).
 *
 * Panels, controls, the event loop and the program's callbacks; plus the
 * entries that the service binding layer calls: resource tracking, the
 * per-thread error-string buffer, argument checks and library-error reports.
 */
#ifndef QUORNRTE_H
#define QUORNRTE_H

#ifdef __cplusplus
extern "C" {
#endif

#if defined(QUORNRTE_BUILDING_RUNTIME) && defined(_WIN32)
#define QUORNRTE_API __declspec(dllexport)
#elif defined(QUORNRTE_BUILDING_RUNTIME)
#define QUORNRTE_API __attribute__((visibility("default")))
#else
#define QUORNRTE_API
#endif

/* Event codes passed to callbacks. */
enum {
    EVENT_COMMIT = 1,     /* a button pressed, a numeric entry committed, a selector changed */
    EVENT_CLOSE = 11,     /* the operator closed the panel's window (to the panel callback) */
    EVENT_TIMER_TICK = 20 /* a timer control's interval has passed (to the timer's callback) */
};

/* Negative results of the panel, control and event-loop operations.  Each
 * failure has its own code, so a caller that only prints the number can
 * still be told what went wrong. */
enum {
    QUORN_ERR_NOT_INITIALIZED = -1,     /* InitQuornRTEEx has not succeeded */
    QUORN_ERR_FILE_NOT_FOUND = -2,      /* no panel file under that name */
    QUORN_ERR_FILE_UNREADABLE = -3,     /* the panel file exists but cannot be read */
    QUORN_ERR_SYNTAX = -4,              /* the panel file is not valid TOML */
    QUORN_ERR_BAD_PANEL = -5,           /* a [[panel]] table is malformed */
    QUORN_ERR_NO_SUCH_PANEL = -6,       /* no panel with the requested resource id */
    QUORN_ERR_BAD_CONTROL = -7,         /* a [[panel.control]] table is malformed */
    QUORN_ERR_UNKNOWN_CALLBACK = -8,    /* a callback name is not a function of the program */
    QUORN_ERR_BAD_PANEL_HANDLE = -9,    /* no loaded panel has that handle */
    QUORN_ERR_BAD_CONTROL_ID = -10,     /* the panel has no control with that id */
    QUORN_ERR_NO_VALUE = -11,           /* the control holds no value (a button) */
    QUORN_ERR_NULL_ARGUMENT = -12,      /* a required pointer or string was null */
    QUORN_ERR_NO_PANEL_DISPLAYED = -13, /* the event loop has no panel to show */
    QUORN_ERR_VIEW_FAILED = -14,        /* the window or terminal could not be used */
    QUORN_ERR_SCRIPT = -15,             /* the script driver stopped: bad line, failed expect, early end */
    QUORN_ERR_NOT_RUNNING = -16,        /* QuitUserInterface outside the event loop */
    QUORN_ERR_ALREADY_RUNNING = -17,    /* RunUserInterface called from inside a callback */
    QUORN_ERR_BAD_PARENT = -18,         /* the parent panel handle is not a loaded panel */
    QUORN_ERR_OUT_OF_MEMORY = -19,
    QUORN_ERR_CHECK_FAILED = -20,    /* an argument check found a null where none is allowed */
    QUORN_ERR_UNKNOWN_RESOURCE = -21 /* release of an address that is not recorded */
};

/* How a control or a table row is drawn (SetCtrlState, SetTableRowState):
 * each state beyond the plain ones has a colour and a symbol of its own, so
 * that it reads without the colour too. */
enum {
    QUORN_STATE_NORMAL = 0,
    QUORN_STATE_MUTED = 1,   /* greyed: an old value, kept for reference */
    QUORN_STATE_NOTICE = 2,  /* worth knowing */
    QUORN_STATE_WARNING = 3, /* needs a look */
    QUORN_STATE_ALARM = 4    /* something is wrong */
};

/* Series styles of a plot control (SetPlotSeries). */
enum {
    QUORN_PLOT_TRACE = 0, /* a measured value over time */
    QUORN_PLOT_LEVEL = 1  /* a set point or a limit: drawn as a dashed line */
};

/* Value type codes of the argument checker (_UPLibChkVaArg). */
typedef enum _UPLibArgTypes {
    _UPLibIntType = 4,    /* int */
    _UPLibUIntType = 5,   /* unsigned int */
    _UPLibDoubleType = 7, /* double */
    _UPLibStringType = 8, /* const char * */
    _UPLibVoidPtrType = 9 /* void * */
} _UPLibArgTypes;

typedef int (*PanelCallbackPtr)(int panel, int event, void *callbackData, int eventData1, int eventData2);
typedef int (*CtrlCallbackPtr)(int panel, int control, int event, void *callbackData, int eventData1, int eventData2);

/* Marks a function of the program that panel files may name as a callback.
 * The run-time binds a callback name only to a function that carries this
 * marker, so a panel file can never reach any other function the program
 * exports (the binding layer's entry points, say).  Write it once per
 * callback, at file scope after the function's declaration, in the unit that
 * defines the function:  QUORN_CALLBACK(getFanMode);
 * It defines an exported constant QuornCallback_<name> holding the
 * function's address, which the run-time looks up in the program's own
 * module. */
typedef void (*QuornCallbackAddress)(void);
#if defined(_WIN32)
#define QUORN_CALLBACK_EXPORT __declspec(dllexport)
#else
#define QUORN_CALLBACK_EXPORT __attribute__((visibility("default")))
#endif
#ifdef __cplusplus
// clang-format off
#define QUORN_CALLBACK(name)                                                               \
    extern "C" QUORN_CALLBACK_EXPORT const QuornCallbackAddress QuornCallback_##name;    \
    const QuornCallbackAddress QuornCallback_##name = reinterpret_cast<QuornCallbackAddress>(&(name))
// clang-format on
#else
#define QUORN_CALLBACK(name)                                                                                           \
    QUORN_CALLBACK_EXPORT const QuornCallbackAddress QuornCallback_##name = (QuornCallbackAddress)(&(name))
#endif

/* Lets the program add to what `--version` shows: after the run-time's own
 * line it calls functionName(buffer, size), which writes a terminated text
 * of at most size - 1 characters (its own version, say, or which libraries
 * it loaded; one or more lines) and returns 0 or more, or a negative number
 * to add nothing.  Optional; at most once per program, at file scope after
 * the function's declaration:  QUORN_PROGRAM_ABOUT(aboutProgram);
 * Like QUORN_CALLBACK it defines an exported constant, QuornProgramAbout. */
typedef int (*QuornProgramAboutFunction)(char *buffer, int size);
#ifdef __cplusplus
// clang-format off
#define QUORN_PROGRAM_ABOUT(name)                                                              \
    extern "C" QUORN_CALLBACK_EXPORT const QuornProgramAboutFunction QuornProgramAbout;      \
    const QuornProgramAboutFunction QuornProgramAbout = &(name)
// clang-format on
#else
#define QUORN_PROGRAM_ABOUT(name) QUORN_CALLBACK_EXPORT const QuornProgramAboutFunction QuornProgramAbout = &(name)
#endif

/* Start-up: nonzero once the engine is ready; 0 when no view can be used,
 * when argv holds an option it does not know or a bad value (one line on
 * standard error), and after --help or --version, which print their text on
 * standard output: the program then ends.  The run-time's options
 * (--view, --script, --resources, --help, --version) win over its
 * environment variables; other arguments are left to the program. */
QUORNRTE_API int InitQuornRTEEx(void *module, char **argv, void *reserved);

/* Panels: a positive handle, or a negative error code. */
QUORNRTE_API int LoadPanel(int parentPanel, const char *fileName, int panelResourceId);
QUORNRTE_API int DisplayPanel(int panel);
QUORNRTE_API int DiscardPanel(int panel);

/* The event loop: runs until a callback has called QuitUserInterface and
 * returned, then returns the code given to it; negative when it cannot run. */
QUORNRTE_API int RunUserInterface(void);
QUORNRTE_API int QuitUserInterface(int returnCode);

/* Controls: GetCtrlVal stores the value in the control's data type;
 * SetCtrlVal takes one value of that type after the control id. */
QUORNRTE_API int GetCtrlVal(int panel, int control, void *value);
QUORNRTE_API int SetCtrlVal(int panel, int control, ...);

/* The state a control is drawn in (QUORN_STATE_...). */
QUORNRTE_API int SetCtrlState(int panel, int control, int state);

/* Did the operator enter or start typing a value into this control since
 * the panel was loaded?  1 yes, 0 no, negative on a bad handle or id. */
QUORNRTE_API int GetCtrlOperatorChanged(int panel, int control);

/* Table controls: the number of rows (new rows are empty), the text of one
 * cell (row and column from 0; the text is shown as plain text), and the
 * state of a row.  A table has at most 64 rows. */
QUORNRTE_API int SetTableRows(int panel, int control, int rows);
QUORNRTE_API int SetTableCell(int panel, int control, int row, int column, const char *text);
QUORNRTE_API int SetTableRowState(int panel, int control, int row, int state);

/* Plot controls: names series `series` (0 to 15; made on first use, its
 * points kept), gives its unit (series of the same unit share an axis) and
 * style; AddPlotPoint adds a value at the present time.  A plot keeps the
 * points of its span (span_s in the panel file) and never more than its
 * fixed number per series. */
QUORNRTE_API int SetPlotSeries(int panel, int control, int series, const char *name, const char *unit, int style);
QUORNRTE_API int AddPlotPoint(int panel, int control, int series, double value);

/* Alerts: something the operator must hear about.  SetAlert(panel, alert,
 * 1, text) raises alert number `alert` (0 to 63) and SetAlert(..., 0, text)
 * ends it; only a change is told: the view's status line, a desktop
 * notification where the view has one, and one line in the system log.
 * Returns 1 when the alert started or ended, 0 when it was already so. */
QUORNRTE_API int SetAlert(int panel, int alert, int active, const char *text);

/* The description of the latest library-error report for `status`, as the
 * views show it; 1 when there is one, 0 when none came. */
QUORNRTE_API int GetLibraryErrorText(int status, char *buffer, int size);

/* Makes a timer control's next tick due now: a change the program made is
 * seen at once instead of at the next interval.  The script driver still
 * ticks only when its script says so. */
QUORNRTE_API int ResetTimerNow(int panel, int control);

/* Looked up by name at run time by the binding layer. */
QUORNRTE_API int __Quorn_Resource_Acquire(void *resource, const char *category, const char *description, ...);
QUORNRTE_API int __Quorn_Resource_Release(void *resource);
QUORNRTE_API char *GetThreadLocalErrorStringBuffer(void);

/* Argument checks and library-error reports. */
QUORNRTE_API int _UPLibChkString(const char *text, int mayBeNull, int position, void *function);
QUORNRTE_API int _UPLibChkSize(const void *pointer, int elementSize, int elementCount, int mayBeNull, int position,
                               void *function);
/* argList: the address of a started va_list whose next argument is checked */
QUORNRTE_API int _UPLibChkVaArg(void *argList, int typeCode, int count, int position, void *function);
QUORNRTE_API int _UPLibClearArgs(void);
QUORNRTE_API int _UPLibBreakpointWithElab(int reserved, int status, const char *description, void *function);

/* Offered by the program, not by the run-time: a library linked into the
 * program that makes library-error reports may export this function under
 * the name QUORN_OPERATION_WORDS, to tell the operation a reported function
 * stands for in the operator's words ("Saving resource changes"),
 * NUL-terminated in words.  It returns 1 when it knows the function, else
 * 0.  Without it the status line names the function by its symbol. */
#define QUORN_OPERATION_WORDS "QuornOperationWords"
typedef int (*QuornOperationWordsFunction)(const char *function, char *words, int size);

#ifdef __cplusplus
}
#endif

#endif
