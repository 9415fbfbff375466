// Any bytes given to the system-description, state-file or configuration
// reader must give a result or a message, never a crash or a hang; what a
// reader accepts must survive being written out and read again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "description.h"
#include "files.h"
#include "state_store.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    std::string_view text(reinterpret_cast<const char *>(data) + 1, size - 1);
    std::string error;
    switch (data[0] % 3) {
    case 0: {
        velsyscfg::SystemSpec spec;
        if (!velsyscfg::parseSystemDescription(text, "fuzz.toml", spec, error) && error.empty()) std::abort();
        break;
    }
    case 1: {
        velsyscfg::StateMap values, again;
        if (!velsyscfg::parseStateFile(text, values, error)) {
            if (error.empty()) std::abort();
            break;
        }
        if (!velsyscfg::parseStateFile(velsyscfg::formatStateFile(values), again, error) || again != values)
            std::abort();
        break;
    }
    default: {
        std::vector<velsyscfg::StateMap> entries;
        if (!velsyscfg::parseConfiguration(text, "fuzz.toml", entries, error) && error.empty()) std::abort();
        break;
    }
    }
    return 0;
}
