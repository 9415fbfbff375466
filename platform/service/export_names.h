/* Preprocessed at configure time: one export name a line, for the linker's
 * version script. */
#include "velsyscfg_exports.h"
#define VELSYSCFG_NAME_LINE(name, need, form, params, args) name
VELSYSCFG_EXPORTS(VELSYSCFG_NAME_LINE)
