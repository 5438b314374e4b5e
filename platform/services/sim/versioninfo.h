// The simulator's controls of platform/services/versioninfo.h (host, bench and tests only: the layer's
// build refuses a layer file that includes this header).
#pragma once
#include "platform/services/versioninfo.h"

namespace qx::services {
// Tests: the value of that name answers `value` (nullopt: the installation's again).
void SetVersionInfoValueForTesting(const std::wstring& name, std::optional<std::wstring> value);
}  // namespace qx::services
