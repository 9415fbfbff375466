/*
 * velsyscfg_library.h: which service library the binding layer loaded, and
 * from where.  The loader asks the system's loader for libvelsyscfg.so.1
 * (velsyscfg.dll) first, so a system's own service answers wherever the
 * system finds it; only when there is none does it load the simulator that
 * comes with the program, from the program's own place
 * (../lib/<multiarch>/vantelo/simulator/ beside bin/; simulator\ beside the
 * program on Windows).  A program can say which one answered its calls.
 */
#ifndef VELSYSCFG_LIBRARY_H
#define VELSYSCFG_LIBRARY_H

#ifdef __cplusplus
extern "C" {
#endif

/* Loads the service library now if no call has loaded it yet; the result is
 * the loader's status (0 when the library is loaded, negative when it is not
 * installed or lacks an export), the same a service call would answer. */
int velsyscfgLoadLibrary(void);

/* The absolute file name of the loaded service library, NUL-terminated in a
 * buffer of size bytes.  1 when it is loaded and its name fits; 0 when no
 * load has succeeded yet (nothing is loaded by this call) or the system
 * cannot say where it came from; -1 when buffer is null, size is not
 * positive or the name does not fit.  Except for the 1 the buffer, when
 * there is one, holds an empty text. */
int velsyscfgLibraryPath(char *buffer, int size);

/* 1 when the loaded service library is the program's own simulator, taken
 * because the system provides none; 0 when it is the system's, or nothing
 * is loaded yet. */
int velsyscfgLibraryIsSimulator(void);

/* What the programs' version texts add after the simulator's file name. */
#define VANTELO_SIMULATOR_NOTE " (the simulator: the system has no service library of its own)"

/* The hint that the programs print where no service library is there. */
#if defined(_WIN32)
#define VELSYSCFG_SIMULATOR_HINT "for a simulated chassis, install Vantelo's Simulated chassis component"
#else
#define VELSYSCFG_SIMULATOR_HINT "for a simulated chassis, install the simulator: apt install vantelo-simulator"
#endif

#ifdef __cplusplus
}
#endif

#endif
