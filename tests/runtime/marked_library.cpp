// A library that carries a callback mark: loaded into the test host, it
// shows that only the program's own marks bind.
#include "quornrte.h"

extern "C" __attribute__((visibility("default"))) int libraryCallback(int, int, int, void *, int, int) { return 0; }

QUORN_CALLBACK(libraryCallback);
