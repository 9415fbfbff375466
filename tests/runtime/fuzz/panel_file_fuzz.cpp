// Any bytes as a panel file: the reader must answer with a panel or one
// error line, never crash or hang; a panel it accepts must be usable.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "model.hpp"
#include "panel_file.hpp"

namespace {
int anyCallback() { return 0; }
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string_view text(reinterpret_cast<const char *>(data), size);
    // Every identifier binds, so that accepted files reach the end of the reader.
    auto resolve = [](const std::string &, std::string &) { return reinterpret_cast<void *>(&anyCallback); };
    for (int id : {1, 2}) {
        quornrte::PanelDef def;
        std::string message;
        if (quornrte::parsePanelFile(text, "fuzz.uir", id, resolve, def, message) != 0) continue;
        for (const auto &control : def.controls) {
            quornrte::Value value = control.initial;
            std::string error;
            (void)quornrte::shownText(control, value);
            for (const char *input : {"0", "-1", "4294967295", "Auto", ""})
                (void)quornrte::operatorInput(control, input, value, error);
        }
    }
    return 0;
}
