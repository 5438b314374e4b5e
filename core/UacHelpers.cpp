// Usage-tracking events through the core runtime's tracking client.
#include "core/Options.h"

void GetUACClient(IUacClientPtr& client) {
  client = nullptr;
  try {
    IUacClientPtr fetched;
    if (SUCCEEDED(ZqGetInstance(GetCorePtr(), CLSID_UacClient, _bstr_t(L""), __uuidof(IUacClient), &fetched)))
      client = fetched;
  } catch (const _com_error&) {
    client = nullptr;
  }
}

void TrackUACEvent(IUacClient* client, int kind, CString text, int value) {
  if (!client) return;
  client->TrackValueEvent(kind, text, value);
}
