/*
 * Answers questions about tribe messages by plain string work on ids, the user's option text and
 * paths, keeping nothing between calls.
 */
#include "platform/services/tribeutils.h"

#include "platform/services/imcu.h"

bool IMTA_IsAtUser(const CString& text, const CString& shortId) {
  // Without this guard an empty id would search for a bare "@" and match any text holding one.
  if (shortId.IsEmpty()) return false;
  return text.Find(CString(L"@") + shortId) >= 0;
}

int IMT_IsTribeMemberSA(const CString& tribeId, const CString& memberId) {
  if (tribeId.IsEmpty() || memberId.IsEmpty()) return 1;
  const CString wanted = tribeId + L"/" + memberId;
  const CString list = IMCU_GetConfig(L"TribeConcern");
  int pos = 0;
  // With "A/1, B/2" the second pass cuts " B/2", which matches once trimmed.
  while (pos <= list.GetLength()) {
    int comma = list.Find(L',', pos);
    if (comma < 0) comma = list.GetLength();
    CString pair = list.Mid(pos, comma - pos);
    pair.TrimLeft().TrimRight();
    if (pair == wanted) return 0;
    pos = comma + 1;
  }
  return 1;
}

CString IMT_GetPortrait2(const CString& tribeId, int type) {
  if (tribeId.IsEmpty()) return CString();
  CString path;
  path.Format(L"portrait\\tribe_%s_%d.png", static_cast<const wchar_t*>(tribeId), type);
  return path;
}
