// Internal interface of the system-configuration service, whole.  Each part
// has a header of its own; a file includes the parts it uses.  Only the C
// exports (exports.cpp) leave the library.
#pragma once

#include "description.h"
#include "handles.h"
#include "state_store.h"
#include "status.h"
#include "system.h"
#include "value.h"
