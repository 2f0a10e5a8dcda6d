/*
 * Checks with one table which graphics adapter choose_directml_device picks: software adapters and
 * those without Direct3D 12 are passed over, and the rest are ranked by preference, then memory,
 * then later position.
 */
#include "smartnest/device_choice.h"

#include <gtest/gtest.h>

#include <vector>

namespace kl {
namespace {

// The defaults describe a usable dedicated card, so a case names only what differs.
struct Adapter {
    std::uint64_t mb;
    std::uint32_t index;
    bool software = false;
    bool d3d12 = true;
    bool unified = false;
};

// The number in the result is the adapter's own index, not its place in the list: a lone {512, 2}
// gives "dml:2".
std::optional<std::string> choose(const std::vector<Adapter>& list)
{
    std::vector<aipkg::GraphicsAdapter> adapters;
    for (const Adapter& a : list) {
        aipkg::GraphicsAdapter g;
        g.dedicated_mb = a.mb;
        g.index = a.index;
        g.software = a.software;
        g.d3d12 = a.d3d12;
        g.uma = a.unified;
        adapters.push_back(g);
    }
    return choose_directml_device(adapters);
}

TEST(ChooseDirectmlDevice, PreferredThenMemoryThenLater)
{
    struct Case {
        const char* name;
        std::vector<Adapter> adapters;
        std::optional<std::string> expected;
    };
    // In the unified memory case both adapters have 2048 MB and the unified one comes later, so
    // the tie rule alone would pick it; only the flag explains "dml:3".
    const Case cases[] = {
        {"none", {}, std::nullopt},
        {"software only", {{8192, 0, true}}, std::nullopt},
        {"no Direct3D 12", {{8192, 0, false, false}}, std::nullopt},
        {"unified memory loses even coming later", {{2048, 3}, {2048, 5, false, true, true}}, "dml:3"},
        {"a small card alone is chosen", {{512, 2}}, "dml:2"},
        {"a preferred card beats a small one", {{512, 0}, {1024, 1}}, "dml:1"},
        {"4096 unified loses to 1024 dedicated", {{1024, 4}, {4096, 0, false, true, true}}, "dml:4"},
        {"more memory among preferred", {{8192, 1}, {4096, 2}}, "dml:1"},
        {"equal keys: the later", {{4096, 1}, {4096, 7}}, "dml:7"},
        {"software skipped for a weaker real card", {{16384, 0, true}, {256, 9}}, "dml:9"},
    };
    // The case name is printed on failure, since the loop shares one line.
    for (const Case& c : cases)
        EXPECT_EQ(choose(c.adapters), c.expected) << c.name;
}

} // namespace
} // namespace kl
