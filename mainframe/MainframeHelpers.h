// Small services of the main-window side that the frame manager calls: the skin-target component
// and the guide to the mobile client before the client closes.
#pragma once
#include "platform/services/skinmanager.h"
#include "platform/ui/uidefs.h"

// The skin-target component (default instance, ISkinTargetComponent); the caller checks first that
// it exists (HasCoreObject), so nothing is created here. *out is released first.
HRESULT GetSkinTargetComponent(ISkinTargetComponent** out);

// The guide to the mobile client: false at once while a guide is already open; true at once when
// the per-user integer option "GuideToMobile" is non-zero; otherwise the guide runs modally
// ("mainframe\CloseGuideToMobile.xml", "ID_CLOSE_GUIDETOMOBILE_DLG") and the answer is true only
// for its confirming button (result 1).
bool ShowCloseGuideToMobileDlg(HWND parent);

// The per-user option "GuideToMobile"; 0 when it is missing or cannot be read.
int GetGuideToMobileOption();
