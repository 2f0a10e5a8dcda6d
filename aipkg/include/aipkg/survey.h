// The survey of the machine's graphics adapters that the device and model choices
// read: each adapter's name, dedicated memory, enumeration index and whether a
// compute device can run on it. No state, no cache, no failure of its own.
#pragma once

#include "platform/adapters.h"

#include <cstdint>
#include <string>
#include <vector>

namespace aipkg {

struct GraphicsAdapter {
    std::string name;              // UTF-8, trailing NULs removed
    std::uint64_t dedicated_mb = 0;
    std::uint32_t index = 0;       // enumeration position: the N of "dml:N"
    bool software = false;
    bool d3d12 = false;
    bool uma = false;

    friend bool operator==(const GraphicsAdapter&, const GraphicsAdapter&) = default;
};

struct SystemSurvey {
    std::vector<GraphicsAdapter> adapters; // enumeration order, nothing filtered out
};

// Surveys `enumeration`; none (the factory could not be made) gives no adapters.
SystemSurvey survey_system(const platform::AdapterEnumeration* enumeration);
// Surveys this machine.
SystemSurvey survey_system();

// The description field as text: ill-formed UTF-16 becomes U+FFFD, NULs at the
// end are dropped.
std::string adapter_name(const std::u16string& description);

} // namespace aipkg
