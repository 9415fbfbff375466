// Holds a save of the service's settings at one chosen step, so a test can
// kill the daemon exactly there.  Preloaded into velsyscfgd beside
// pam_wrapper; it does nothing until the control file named by
// SAVE_PAUSE_CONTROL exists.  That file names the step:
//   write   the new file is written but not yet synced (its fsync)
//   rename  the new file is synced, not yet renamed over the old one
//   sync    the new file is in place, the directory not yet synced
// Only calls on files below VELSYSCFG_STATE_DIR (the service's state
// directory) count.  At the step the calling thread writes CONTROL.reached and sleeps
// until the process is killed; every other thread goes on.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static int step_is(const char *want) {
    const char *control = getenv("SAVE_PAUSE_CONTROL");
    if (control == NULL) return 0;
    FILE *f = fopen(control, "r");
    if (f == NULL) return 0;
    char step[32] = {0};
    int got = fscanf(f, "%31s", step);
    fclose(f);
    return got == 1 && strcmp(step, want) == 0;
}

// Whether the descriptor names the state directory or a file in it.
static int below_state(int fd) {
    const char *dir = getenv("VELSYSCFG_STATE_DIR");
    if (dir == NULL) return 0;
    char link[64], path[PATH_MAX];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = readlink(link, path, sizeof path - 1);
    if (n < 0) return 0;
    path[n] = '\0';
    size_t len = strlen(dir);
    return strncmp(path, dir, len) == 0 && (path[len] == '\0' || path[len] == '/');
}

static void hold(void) {
    char reached[PATH_MAX];
    snprintf(reached, sizeof reached, "%s.reached", getenv("SAVE_PAUSE_CONTROL"));
    int fd = open(reached, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd >= 0) close(fd);
    for (;;) pause();
}

int fsync(int fd) {
    static int (*next)(int);
    if (next == NULL) next = (int (*)(int))dlsym(RTLD_NEXT, "fsync");
    if (below_state(fd)) {
        struct stat st;
        int dir = fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
        if (step_is(dir ? "sync" : "write")) hold();
    }
    return next(fd);
}

int renameat(int olddirfd, const char *oldpath, int newdirfd, const char *newpath) {
    static int (*next)(int, const char *, int, const char *);
    if (next == NULL) next = (int (*)(int, const char *, int, const char *))dlsym(RTLD_NEXT, "renameat");
    if (below_state(newdirfd) && step_is("rename")) hold();
    return next(olddirfd, oldpath, newdirfd, newpath);
}
