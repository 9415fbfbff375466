/* The floor for velsyscfg get: a libc program that does the same file read
 * (the chassis's state file, whole) and prints the two settings' lines. */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

int main(void) {
    const char *dir = getenv("VELSYSCFG_STATE_DIR");
    char path[4096], text[65536];
    snprintf(path, sizeof path, "%s/resource-SIM8C-0001.toml", dir ? dir : ".");
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    ssize_t n = fd < 0 ? 0 : read(fd, text, sizeof text - 1);
    if (fd >= 0) close(fd);
    text[n > 0 ? n : 0] = '\0';
    const char *rpm = strstr(text, "fan_user_rpm = ");
    printf("fan-mode=%s\nfan-rpm=%ld\n", strstr(text, "fan_mode = 2") ? "safe-manual" : "auto",
           rpm ? strtol(rpm + 15, NULL, 10) : 2200L);
    return 0;
}
