// placeholder, replaced below
#include "view.hpp"
// Exported under its unmangled C name, this ignores every argument and returns null, creating no
// view.
extern "C" __attribute__((visibility("default"))) quornrte::View *quornrte_create_qt_view(
    quornrte::ViewHost *, quornrte::OutputSource *, const char *, char *, unsigned long) {
    return nullptr;
}
