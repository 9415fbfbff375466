/* Preprocessed at configure time: one export name a line, for the linker's
 * version script. */
#include "velsyscfg_exports.h"
#define VELSYSCFG_NAME_LINE(name, need, form, params, args) name
VELSYSCFG_EXPORTS(VELSYSCFG_NAME_LINE)
#include "velsyscfg_remote_exports.h"
#define VELSYSCFG_REMOTE_NAME_LINE(name, params, args) name
VELSYSCFG_REMOTE_EXPORTS(VELSYSCFG_REMOTE_NAME_LINE)
