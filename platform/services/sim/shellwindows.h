// The simulator's controls of platform/services/shellwindows.h (host, bench and tests only: the layer's
// build refuses a layer file that includes this header).
#pragma once
#include "platform/services/shellwindows.h"

namespace qx::services {
// The request ids of the selection windows shown, in order.
std::vector<std::wstring> SimSelectionIds();
bool ConfirmSimSelection(const std::wstring& requestId, const std::vector<std::wstring>& contactIds);
bool CloseSimSelection(const std::wstring& requestId);
void ResetShellWindowsForTesting();
}  // namespace qx::services
