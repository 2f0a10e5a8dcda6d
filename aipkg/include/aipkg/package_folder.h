// Where installed Smart Select components live: the per-user AI package folder and
// a component's folder in it. Declared here for the helper start-up; defined with
// the package folder's records.
#pragma once

#include "aipkg/catalogue.h"

#include <filesystem>

namespace aipkg {

std::filesystem::path component_dir(const AiModelEntry& model);
std::filesystem::path component_dir(const AiRuntimePackage& runtime);

} // namespace aipkg
