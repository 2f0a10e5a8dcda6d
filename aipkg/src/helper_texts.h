// The user texts of the helper client that name the Windows program file, kept in
// one place so that a platform's wording is one change.
#pragma once

namespace aipkg::texts {

inline constexpr const char* kHelperMissing =
    "the AI helper (tessaval-ai.exe) is missing next to Kestraline; reinstall Kestraline";

} // namespace aipkg::texts
