// Parameter-tree XML from outside: loading must never crash, and whatever loads must save and
// load again to the same bytes.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/XParamHelpers.h"
#include "core/XParamRecords.h"

namespace {

// Touches every node's value through each getter kind, and the record readers.
void Walk(IXParamNode* n, int depth) {
  if (!n || depth > 600) return;
  const wchar_t* text = nullptr;
  int len = 0;
  IUnknown* holder = nullptr;
  if (n->GetText(&text, &len, &holder) && holder) holder->Release();
  INT i;
  ULONGLONG u64;
  bool b;
  n->GetInt(&i);
  n->GetUInt64(&u64);
  n->GetBool(&b);
  IXParamNodePtr c;
  for (n->GetFirstChild(&c); c;) {
    Walk(c, depth + 1);
    IXParamNodePtr next;
    c = c->GetNextSibling(&next) ? next : IXParamNodePtr();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  IXParamPtr t;
  if (FAILED(qx::zqcore::NewXParam(&t))) std::abort();
  if (FAILED(qx::zqcore::LoadXParamFromBytes(t, data, size))) return 0;

  IXParamNodePtr root;
  t->GetRoot(&root);
  Walk(root, 0);
  StringList items;
  ZqXParamToClass<StringList>(t, items);
  std::map<CString, LONG> map;
  LoadItemMapFromXParam(t, L"item", &map);
  CString attr;
  GetXmlAttribute(t, L"a", attr);
  GetXmlChild(t, L"item", 0);

  std::string first, second;
  HRESULT hr = qx::zqcore::SaveXParamToBytes(t, L"\t", L"\r\n", L"utf-8", &first);
  if (FAILED(hr)) return 0;  // names XML cannot hold are refused, never written
  IXParamPtr again;
  qx::zqcore::NewXParam(&again);
  if (FAILED(qx::zqcore::LoadXParamFromBytes(again, first.data(), first.size()))) std::abort();
  if (FAILED(qx::zqcore::SaveXParamToBytes(again, L"\t", L"\r\n", L"utf-8", &second))) std::abort();
  if (first != second) std::abort();
  return 0;
}
