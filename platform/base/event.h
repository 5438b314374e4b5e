// Windows events and the wait functions.
//
// Event handles live in the kernel handle table (handles.h), so CloseHandle closes them as it
// closes every other handle. Time-outs are measured on the platform clock: under the virtual clock
// a wait with a time-out ends only when a test advances the clock past it.
#pragma once
#include "platform/base/wintypes.h"

struct SECURITY_ATTRIBUTES;

#ifndef WAIT_OBJECT_0
#define WAIT_OBJECT_0 0x00000000u
#endif
#ifndef WAIT_ABANDONED_0
#define WAIT_ABANDONED_0 0x00000080u
#endif
#ifndef WAIT_TIMEOUT
#define WAIT_TIMEOUT 0x00000102u
#endif
#ifndef WAIT_FAILED
#define WAIT_FAILED 0xFFFFFFFFu
#endif
#ifndef MAXIMUM_WAIT_OBJECTS
#define MAXIMUM_WAIT_OBJECTS 64
#endif

// Unnamed events only: a name fails with ERROR_NOT_SUPPORTED. Security attributes are ignored.
HANDLE CreateEventW(SECURITY_ATTRIBUTES* attributes, BOOL manualReset, BOOL initialState, LPCWSTR name);
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);

// WAIT_OBJECT_0 when signalled (an auto-reset event is reset by the wait that takes it),
// WAIT_TIMEOUT, or WAIT_FAILED with the last error set. Besides events, any waitable handle of the
// platform (processes) can be waited for alone.
DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);
// Events only. waitAll: WAIT_OBJECT_0 once every event is signalled at the same moment (auto-reset
// events are reset together, only then). Otherwise WAIT_OBJECT_0 + the lowest index signalled.
// A count of 0 or above MAXIMUM_WAIT_OBJECTS, an unknown handle, or the same event twice in a
// wait-all fails with WAIT_FAILED.
DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds);
