// Value types of the properties that the variadic setters write, as the
// run-time's argument-type codes; -1 for a property of a type not known
// here, whose value goes on unchecked.
#ifndef VELSYSCFG_BINDING_PROPERTY_TYPES_H
#define VELSYSCFG_BINDING_PROPERTY_TYPES_H

#include <cstdint>

#include "os.h"

namespace velsyscfg {

inline constexpr int unknownPropertyType = -1;

// Resource and filter properties share one table: a filter property and a
// resource or indexed property with the same number are the same property.
VELSYSCFG_INTERNAL int GetUPTypeFromPropertyIdForResourceOrFilter(int32_t propertyID);
VELSYSCFG_INTERNAL int GetUPTypeFromPropertyIdForSystem(int32_t propertyID);

}  // namespace velsyscfg

#endif
