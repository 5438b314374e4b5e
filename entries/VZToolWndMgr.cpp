#include "entries/VZToolWndMgr.h"
