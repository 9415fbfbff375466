// The binding layer checks a written value against its own table of property
// types, the service reads the value by its own: the two tables must agree
// wherever both know a property, or a value the binding lets through would
// be read by the service as another type.
#include <gtest/gtest.h>

#include "property_types.h"
#include "quornrte.h"
#include "value.h"

namespace {

using velsyscfg::Type;

// The run-time's argument-type code for a value of the service's type.
int codeOf(Type type) {
    switch (type) {
    case Type::Int:
        return _UPLibIntType;
    case Type::UInt:
        return _UPLibUIntType;
    case Type::Double:
        return _UPLibDoubleType;
    case Type::String:
        return _UPLibStringType;
    case Type::Timestamp:
    case Type::Handle:
        return _UPLibVoidPtrType;
    }
    return velsyscfg::unknownPropertyType;
}

TEST(PropertyTables, TheBindingAndTheServiceAgreeOnEveryTypeBothKnow) {
    int compared = 0;
    for (const velsyscfg::PropertyInfo &p : velsyscfg::allProperties()) {
        SCOPED_TRACE(p.name);
        if (p.uses & (velsyscfg::kResource | velsyscfg::kIndexed | velsyscfg::kFilter)) {
            int binding = velsyscfg::GetUPTypeFromPropertyIdForResourceOrFilter(p.id);
            if (binding != velsyscfg::unknownPropertyType) {
                EXPECT_EQ(binding, codeOf(p.type)) << std::hex << p.id;
                ++compared;
            }
        }
        if (p.uses & velsyscfg::kSystem) {
            int binding = velsyscfg::GetUPTypeFromPropertyIdForSystem(p.id);
            if (binding != velsyscfg::unknownPropertyType) {
                EXPECT_EQ(binding, codeOf(p.type)) << std::hex << p.id;
                ++compared;
            }
        }
    }
    EXPECT_GT(compared, 100);
}

}  // namespace
