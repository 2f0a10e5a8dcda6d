/*
 * Builds a survey of the graphics adapters, with names converted from UTF-16 to UTF-8 and each
 * described adapter probed for Direct3D 12. The overload that takes an enumeration does the work
 * and returns an empty survey for null; the other one opens the system's enumeration and passes it
 * on.
 */
#include "aipkg/survey.h"

namespace aipkg {
namespace {

// Example: U+20AC takes the three-byte branch and gives E2 82 AC. There is no range check;
// adapter_name passes at most 0x10FFFF.
void append_utf8(std::string& out, char32_t c)
{
    if (c < 0x80) {
        out.push_back(char(c));
    } else if (c < 0x800) {
        out.push_back(char(0xC0 | (c >> 6)));
        out.push_back(char(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(char(0xE0 | (c >> 12)));
        out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(char(0x80 | (c & 0x3F)));
    } else {
        out.push_back(char(0xF0 | (c >> 18)));
        out.push_back(char(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(char(0x80 | (c & 0x3F)));
    }
}

} // namespace

std::string adapter_name(const std::u16string& description)
{
    std::string out;
    for (std::size_t i = 0; i < description.size(); ++i) {
        const char16_t u = description[i];
        // A valid pair is joined and its second half skipped: D83D DE00 gives 0x10000 + 0xF400 +
        // 0x200 = 0x1F600. A lone half becomes U+FFFD, which keeps the output valid UTF-8.
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < description.size() && description[i + 1] >= 0xDC00 &&
            description[i + 1] <= 0xDFFF) {
            append_utf8(out, 0x10000 + ((char32_t(u) - 0xD800) << 10) + (char32_t(description[i + 1]) - 0xDC00));
            ++i;
        } else if (u >= 0xD800 && u <= 0xDFFF) {
            append_utf8(out, 0xFFFD);
        } else {
            append_utf8(out, u);
        }
    }
    while (!out.empty() && out.back() == '\0')
        out.pop_back();
    return out;
}

SystemSurvey survey_system(const platform::AdapterEnumeration* enumeration)
{
    SystemSurvey survey;
    if (!enumeration)
        return survey;
    using Status = platform::AdapterSlot::Status;
    for (std::uint32_t i = 0;; ++i) {
        const platform::AdapterSlot slot = enumeration->adapter(i);
        if (slot.status == Status::End)
            break;
        if (slot.status == Status::Undescribed)
            continue; // the index still advances, so later adapters keep theirs
        GraphicsAdapter adapter;
        adapter.name = adapter_name(slot.description.description);
        // Bytes to whole mebibytes, rounding down: 8589934592 becomes 8192.
        adapter.dedicated_mb = slot.description.dedicated_video_memory >> 20;
        adapter.index = i;
        adapter.software = (slot.description.flags & platform::kAdapterFlagSoftware) != 0;
        const platform::DeviceProbe probe = enumeration->probe_device(i);
        adapter.d3d12 = probe.created;
        // Unified memory is reported only when a device was created and gave an answer; unknown
        // counts as false.
        adapter.uma = probe.created && probe.uma.value_or(false);
        survey.adapters.push_back(std::move(adapter));
    }
    return survey;
}

SystemSurvey survey_system()
{
    const auto enumeration = platform::open_adapter_enumeration();
    return survey_system(enumeration.get());
}

} // namespace aipkg
