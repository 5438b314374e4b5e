// Usage-tracking events through the core runtime's tracking client.
#include "core/Options.h"
#include "core/XParamHelpers.h"

void GetUACClient(IUacClientPtr& client) { client = GetDefaultService<IUacClientPtr>(CLSID_UacClient); }

void TrackUACEvent(IUacClient* client, int kind, CString text, int value) {
  if (!client) return;
  client->TrackValueEvent(kind, text, value);
}

void TrackUACEventWithList(IUacClient* client, int kind, CString name, std::vector<CString> items) {
  if (!client) return;
  IXParamPtr tree;
  // A tree that cannot be made sends nothing: tracking never stops its caller.
  if (FAILED(ZqXParamFromClass(&tree, XParamField<const std::vector<CString>>(L"item", &items))) || !tree) return;
  client->TrackListEvent(kind, name, tree);
}
