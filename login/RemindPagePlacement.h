// The remind pages' common placement: the bottom-right corner of the work area, the caption after
// the current user's prefix.
#pragma once
#include "platform/ui/uiinterfaces.h"

void PlaceRemindPage(IUIComponent* root);
