// Usage-tracking events through the core runtime's tracking client.
#include "core/Options.h"

void GetUACClient(IUacClientPtr& client) { client = GetDefaultService<IUacClientPtr>(CLSID_UacClient); }

void TrackUACEvent(IUacClient* client, int kind, CString text, int value) {
  if (!client) return;
  client->TrackValueEvent(kind, text, value);
}
