// A resource's description in memory: a model's table of properties and a
// resource's own values over it.
#include <gmock/gmock.h>

#include <algorithm>
#include <vector>

#include "description.h"

namespace {

using velsyscfg::DeviceSpec;
using velsyscfg::PropertyTable;
using velsyscfg::Value;

// Every number the service knows, as a model's table may hold them: their
// positions in the index collide, and the index is made again as it grows.
std::vector<int32_t> knownNumbers() {
    std::vector<int32_t> ids;
    for (const auto &p : velsyscfg::allProperties()) ids.push_back(p.id);
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    return ids;
}

TEST(PropertyTable, FindsEveryNumberAndOnlyThoseWhateverTheOrderItWasFilledIn) {
    const std::vector<int32_t> ids = knownNumbers();
    ASSERT_GT(ids.size(), 40u);
    std::vector<int32_t> reversed(ids.rbegin(), ids.rend()), interleaved;
    for (size_t i = 0; i < ids.size(); i += 2) interleaved.push_back(ids[i]);
    for (size_t i = 1; i < ids.size(); i += 2) interleaved.push_back(ids[i]);
    struct Case {
        const char *order;
        std::vector<int32_t> ids;
    } cases[] = {{"ascending", ids}, {"descending", reversed}, {"odd places first", interleaved}};
    PropertyTable<Value> ascending;
    for (int32_t id : ids) ascending[id] = Value(static_cast<uint32_t>(id));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.order);
        PropertyTable<Value> t;
        for (size_t n = 0; n < c.ids.size(); ++n) {
            t[c.ids[n]] = Value(static_cast<uint32_t>(c.ids[n]));
            // Each addition makes the index again: what came before stays found.
            for (size_t k = 0; k <= n; k += 7) {
                const Value *v = t.find(c.ids[k]);
                ASSERT_NE(v, nullptr) << c.ids[k] << " after " << n + 1 << " numbers";
                EXPECT_EQ(*v, Value(static_cast<uint32_t>(c.ids[k])));
            }
        }
        EXPECT_EQ(t.size(), ids.size());
        for (int32_t id : ids)
            for (int32_t absent : {id + 1, -id})
                if (!std::binary_search(ids.begin(), ids.end(), absent)) {
                    EXPECT_EQ(t.find(absent), nullptr) << absent;
                }
        EXPECT_TRUE(t == ascending) << "equal values compare equal whatever order they came in";
        t[ids.front()] = Value(std::string("changed"));
        EXPECT_EQ(t.size(), ids.size()) << "a number set again is changed, not added";
        EXPECT_EQ(*t.find(ids.front()), Value(std::string("changed")));
        EXPECT_FALSE(t == ascending);
    }
    EXPECT_EQ(PropertyTable<Value>().find(ids.front()), nullptr);
}

TEST(PropertyTable, OfANumberListedTwiceTheFirstStands) {
    PropertyTable<Value> t = {{7, int32_t{1}}, {3, std::string("a")}, {7, int32_t{2}}};
    EXPECT_EQ(t.size(), 2u);
    EXPECT_EQ(*t.find(7), Value(int32_t{1}));
    EXPECT_EQ(*t.find(3), Value(std::string("a")));
}

// A chassis's own values (the first in place, the others out of line) stand
// over its model's, each at its latest, and leave the shared model as it was.
TEST(DeviceSpec, OwnValuesStandOverTheSharedModelsEachAtItsLatest) {
    DeviceSpec a, b;
    velsyscfg::makeChassis(a, "A", "SA");
    velsyscfg::makeChassis(b, "B", "SB");
    ASSERT_EQ(a.model(), b.model());
    const int32_t serial = VelSysCfgResourcePropertySerialNumber, slots = VelSysCfgResourcePropertyNumberOfSlots,
                  product = VelSysCfgResourcePropertyProductName;
    const Value modelSlots = *b.prop(slots), modelProduct = *b.prop(product);
    a.setProp(slots, int32_t{18});
    a.setProp(product, std::string("Bench"));
    a.setProp(slots, int32_t{4});
    a.setProp(serial, std::string("SA-2"));
    EXPECT_EQ(*a.prop(serial), Value(std::string("SA-2")));
    EXPECT_EQ(*a.prop(slots), Value(int32_t{4}));
    EXPECT_EQ(*a.prop(product), Value(std::string("Bench")));
    EXPECT_EQ(a.textProp(product), "Bench");
    EXPECT_EQ(*b.prop(serial), Value(std::string("SB")));
    EXPECT_EQ(*b.prop(slots), modelSlots);
    EXPECT_EQ(*b.prop(product), modelProduct);
    EXPECT_EQ(a.prop(VelSysCfgResourcePropertyTcpHostName), nullptr);
    EXPECT_EQ(a.expert(), VelSysCfgExpertPxi);
    a.setExpert("vel-other");
    EXPECT_EQ(a.expert(), "vel-other");
    EXPECT_EQ(b.expert(), VelSysCfgExpertPxi);
}

}  // namespace
