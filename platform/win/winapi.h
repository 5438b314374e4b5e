// The Windows API subset the layer calls: errors and handles, paths and special folders under the
// machine root, files and folders, INI files, run-time loaded modules, the command line and
// process start.
#pragma once
#include "platform/base/wintypes.h"
#include "platform/win/files.h"
#include "platform/base/handles.h"
#include "platform/win/module.h"
#include "platform/win/paths.h"
#include "platform/win/process.h"
#include "platform/win/profile.h"
#include "platform/win/registry.h"
#include "platform/win/shell.h"
#include "platform/win/urlmon.h"
