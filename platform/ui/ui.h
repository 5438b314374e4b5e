// Everything of the headless UI framework.
#pragma once
#include "platform/ui/driver.h"
#include "platform/ui/layerproxy.h"
#include "platform/ui/layout.h"
#include "platform/ui/msgbox.h"
#include "platform/ui/uibase.h"
#include "platform/ui/uicore.h"
#include "platform/ui/uidefs.h"
#include "platform/ui/uiinterfaces.h"
#include "platform/ui/winuser.h"
