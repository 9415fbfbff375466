// Prints the service's export names, one a line, for the symbol-table check.
#include <cstdio>

#include "velsyscfg.h"
#include "velsyscfg_remote.h"

#define PRINT_EXPORT(name, need, form, params, args) std::puts(#name);
int main() {
    VELSYSCFG_EXPORTS(PRINT_EXPORT)
#define PRINT_REMOTE_EXPORT(name, params, args) std::puts(#name);
    VELSYSCFG_REMOTE_EXPORTS(PRINT_REMOTE_EXPORT)
    return 0;
}
