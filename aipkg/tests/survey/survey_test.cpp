/*
 * Feeds survey_system a made-up list of adapters and checks the GraphicsAdapter records it
 * returns. FakeEnumeration answers by index from `slots` and `devices`, so a test describes a
 * machine by filling those two. The last test checks the UTF-16 to UTF-8 conversion of adapter
 * names on its own.
 */
#include "aipkg/survey.h"

#include <gtest/gtest.h>
#include <map>

using namespace aipkg;

namespace {

// An enumeration given slot by slot, as the adapter factory would answer.
class FakeEnumeration final : public platform::AdapterEnumeration {
public:
    std::vector<platform::AdapterSlot> slots;
    std::map<std::uint32_t, platform::DeviceProbe> devices;

    platform::AdapterSlot adapter(std::uint32_t index) const override
    {
        // Past the last slot a default one is returned, which marks the end of the list.
        return index < slots.size() ? slots[index] : platform::AdapterSlot{};
    }
    platform::DeviceProbe probe_device(std::uint32_t index) const override
    {
        const auto it = devices.find(index);
        return it == devices.end() ? platform::DeviceProbe{} : it->second;
    }
};

platform::AdapterSlot described(std::u16string name, std::uint64_t bytes, std::uint32_t flags = 0)
{
    // Pads the name with zeros to 128 units, like a fixed-size field, so the decoder has to stop
    // at the first zero.
    name.resize(128, u'\0');
    return {platform::AdapterSlot::Status::Described, {std::move(name), bytes, flags}};
}

const platform::AdapterSlot kUnreadable{platform::AdapterSlot::Status::Undescribed, {}};

} // namespace

TEST(SurveySystem, NoFactoryMeansNoAdapters)
{
    EXPECT_TRUE(survey_system(nullptr).adapters.empty());
    FakeEnumeration empty;
    EXPECT_TRUE(survey_system(&empty).adapters.empty());
}

TEST(SurveySystem, AdaptersKeepTheirIndexFlagsAndMemory)
{
    FakeEnumeration machine;
    machine.slots = {
        kUnreadable,
        described(u"Radeon RX 7600", 1073741823),
        described(u"Basic Render Driver", 0, platform::kAdapterFlagSoftware),
        described(u"Integrated", 1073741824),
        described(u"Old card", 8ull << 30),
    };
    machine.devices[1] = {true, false};
    machine.devices[2] = {true, std::nullopt}; // the architecture query failed
    machine.devices[3] = {true, true};
    // Adapter 4: no device can be made on it.

    const auto adapters = survey_system(&machine).adapters;
    // The unreadable slot 0 is left out but still counts, so indexes begin at 1. Memory is in
    // whole MiB, rounded down: 1073741823 bytes are one short of 1024 MiB and give 1023. The
    // failed architecture query on adapter 2 reads as false, and adapter 4, with no probe entry,
    // gets false for both device fields.
    const std::vector<GraphicsAdapter> expected = {
        {"Radeon RX 7600", 1023, 1, false, true, false},
        {"Basic Render Driver", 0, 2, true, true, false},
        {"Integrated", 1024, 3, false, true, true},
        {"Old card", 8192, 4, false, false, false},
    };
    EXPECT_EQ(adapters, expected);
}

TEST(SurveySystem, NameDecodingReplacesIllFormedUtf16)
{
    struct Case {
        std::u16string field;
        std::string expected;
    };
    // The first field passes its length, 7 letters and 3 zeros, because a plain literal would end
    // at the first zero.
    const Case cases[] = {
        {std::u16string(u"GeForce\0\0\0", 10), "GeForce"},
        {u"Caf\u00e9 \u2122", "Caf\xc3\xa9 \xe2\x84\xa2"},
        {u"\U0001F600", "\xf0\x9f\x98\x80"},
        {std::u16string(1, char16_t(0xD800)) + u"x", "\xef\xbf\xbdx"}, // lone high surrogate
        {std::u16string(1, char16_t(0xDC00)), "\xef\xbf\xbd"},         // lone low surrogate
        {u" padded ", " padded "},                                      // nothing else trimmed
    };
    for (const auto& c : cases)
        EXPECT_EQ(adapter_name(c.field), c.expected);
}
