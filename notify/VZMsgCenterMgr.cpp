#include "notify/VZMsgCenterMgr.h"
