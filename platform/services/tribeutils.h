// The utility library's functions about tribe messages that the float list calls: mentions, the
// members the user pays special attention to, tribe portraits and names.
#pragma once
#include "platform/base/cstring.h"

// Whether a message text mentions the user: "@" followed by the user's short id.
bool IMTA_IsAtUser(const CString& text, const CString& shortId);
// 0 when the user pays special attention to the member in the tribe, 1 otherwise. The stand-in
// reads the user's option "TribeConcern": "TRIBE/MEMBER" pairs separated by ",".
int IMT_IsTribeMemberSA(const CString& tribeId, const CString& memberId);
// The portrait file of a tribe: a path under the client's "portrait" folder; empty for an empty id.
CString IMT_GetPortrait2(const CString& tribeId, int type);
// The tribe's name; empty for a tribe the signed-in user does not belong to (tribestore.cpp: the
// tribe side's file).
CString IMT_GetTribeName(const CString& tribeId);
