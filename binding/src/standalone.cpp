// The run-time's check and report entries for a program that runs without
// the GUI run-time (velsyscfg): a program that tells its failures itself
// wants no second line about the same failure, and a check has nowhere to
// go.  Linked in place of libquornrte; such a program also calls
// velsyscfgWithoutRuntime before its first service call.
#include "quornrte.h"

extern "C" {

int _UPLibChkString(const char *, int, int, void *) { return 0; }
int _UPLibChkSize(const void *, int, int, int, int, void *) { return 0; }
int _UPLibChkVaArg(void *, int, int, int, void *) { return 0; }
int _UPLibClearArgs(void) { return 0; }
int _UPLibBreakpointWithElab(int, int, const char *, void *) { return 0; }

}  // extern "C"
