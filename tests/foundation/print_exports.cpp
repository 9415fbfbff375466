// Prints the service's export names, one a line, for the symbol-table check.
#include <cstdio>

#include "velsyscfg.h"

#define PRINT_EXPORT(name, need, form, params, args) std::puts(#name);
int main() {
    VELSYSCFG_EXPORTS(PRINT_EXPORT)
    return 0;
}
