// Values and properties: the types a property holds and the numbers the
// service knows.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "velsyscfg.h"

inline bool operator==(const VelSysCfgTimestampUTC &a, const VelSysCfgTimestampUTC &b) {
    return a.seconds == b.seconds && a.fraction == b.fraction;
}

namespace velsyscfg {

// Longest text the service keeps or hands out through a caller's buffer:
// every caller buffer must hold this many characters plus the terminator.
inline constexpr size_t kMaxText = 255;

enum class Type { Int, UInt, Double, String, Timestamp, Handle };
using Value = std::variant<int32_t, uint32_t, double, std::string, VelSysCfgTimestampUTC>;

// Where a property number may be used.
enum PropertyUse : unsigned { kResource = 1, kIndexed = 2, kFilter = 4, kSystem = 8 };

struct PropertyInfo {
    int32_t id;
    const char *name;  // the enumerator without its prefix; also the key in system descriptions
    Type type;
    unsigned uses;
};

// nullptr when the service does not know the number for that use.
const PropertyInfo *findProperty(int32_t id, unsigned use);
const PropertyInfo *findPropertyByName(std::string_view name, unsigned use);

// Reads one value of the property's type from a setter's va_list.
VelSysCfgStatus readVaValue(Type type, va_list args, Value &out);
// Stores a value through a getter's untyped pointer.
void storeValue(const Value &v, void *out);
Type typeOf(const Value &v);
std::string describeValue(const Value &v);

// The one rule for the texts the service keeps and shows again (resource
// names above all), wherever they come from: a call, a system description,
// an imported file, a state file.  At most kMaxText bytes, and no control
// character: neither C0 nor DEL, nor C1 (U+0080 to U+009F, which terminals
// obey as well, e.g. U+009B as CSI).
enum class TextProblem { None, Empty, TooLong, Control };
TextProblem textProblem(std::string_view text, bool mayBeEmpty = false);

// Copies text into a caller's buffer of kMaxText + 1 characters.
void copyToBuffer(std::string_view text, char *buffer);

}  // namespace velsyscfg
