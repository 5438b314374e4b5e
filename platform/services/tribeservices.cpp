/*
 * Provides the protocol-name service and the tribe protocol service as simulated objects that
 * mainly record how they were called. Both are registered with the core while static objects are
 * built, so a request by class id creates them from then on. Record writes into one log shared by
 * this code, which GetTribeServiceCalls hands out and ClearTribeServiceCalls empties. Most
 * protocol calls end there; accepting a join request also posts a tip on the simulation bus. A
 * separate helper cuts an element's content out of markup text.
 */
#include "platform/services/tribeservices.h"

#include "platform/services/comobject.h"
#include "platform/services/sim/simbus.h"
#include "platform/zqcore/xparam.h"
#include "platform/zqcore/zqcore.h"

namespace qx::services {
namespace {

// Allocated once and never freed, so calls made while other static objects are being destroyed
// still find it.
CallLog& Log() {
  static auto* log = new CallLog;
  return *log;
}
void Record(const char* op, std::vector<std::wstring> args = {}, std::vector<LONG> numbers = {}) {
  Log().Add({op, std::move(args), std::move(numbers)});
}

class ProtocolNames final : public ComObject<IProtocolNameService> {
 public:
  HRESULT GetProtocolName(BSTR category, BSTR hexCommand, BSTR* name) override {
    if (!name) return E_POINTER;
    *name = nullptr;
    if (!category || !*category || !hexCommand || !*hexCommand) return S_FALSE;
    // The parts are joined by a dot as they come, with no check of the digits: "protocol.im" and
    // "6020017" give "protocol.im.6020017".
    return HandOutText(Text(category) + L"." + Text(hexCommand), name);
  }
};

// An operation tip record {"contactId_", "content_"} for the tribe.
void PostJoinedTip(const std::wstring& tribeId, const std::wstring& memberId) {
  // Builds the record by hand as child nodes of the root. Without a tree nothing is posted; a
  // field whose node cannot be made is left out and the tip still goes out.
  IXParam* tree = NewSimTree();
  if (!tree) return;
  IXParamNode* root = nullptr;
  if (SUCCEEDED(tree->GetRoot(&root)) && root) {
    const std::pair<const wchar_t*, std::wstring> fields[] = {{L"contactId_", tribeId},
                                                              {L"content_", memberId + L" joined the tribe"}};
    for (const auto& [name, value] : fields) {
      IXParamNode* node = nullptr;
      if (!root->CreateNode(&node) || !node) continue;
      // The trailing underscore belongs to the field name, so a reader of the record has to ask
      // for "contactId_".
      node->SetName(name, -1);
      node->SetText(value.c_str(), static_cast<int>(value.size()));
      root->AppendChild(node);
      // Gives back this function's own reference on each pass, after the node has been attached to
      // the root.
      node->Release();
    }
    root->Release();
  }
  PostSimMessage(L"im.biz.operation_tip.tribe", tree);
  tree->Release();
}

class TribeProtocol final : public ComObject<ITribeProtocolService> {
 public:
  HRESULT EnableTribe(BSTR tribeId, LONG flag) override {
    Record("TribeProtocol.EnableTribe", {Text(tribeId)}, {flag});
    return S_OK;
  }
  HRESULT OnAskJoinNeedsValidation(BSTR tribeId, BSTR text) override {
    Record("TribeProtocol.10", {Text(tribeId), Text(text)});
    return S_OK;
  }
  HRESULT OnAskJoinNeedsAnswer(BSTR tribeId, BSTR text) override {
    Record("TribeProtocol.11", {Text(tribeId), Text(text)});
    return S_OK;
  }
  // The exact value 1 counts as acceptance. Any other value, including -1 (VARIANT_TRUE), is
  // recorded and posts no tip.
  HRESULT AnswerJoinRequest(BSTR tribeId, BSTR senderId, BSTR text, LONG accept) override {
    Record("TribeProtocol.12", {Text(tribeId), Text(senderId), Text(text)}, {accept});
    // The server's answer to an accepted request comes back as the tribe's operation tip.
    if (accept == 1) PostJoinedTip(Text(tribeId), Text(senderId));
    return S_OK;
  }
  HRESULT ShowSystemMessage(BSTR tribeId, BSTR tribeName, BSTR remark) override {
    Record("TribeProtocol.13", {Text(tribeId), Text(tribeName), Text(remark)});
    return S_OK;
  }
  HRESULT OnInvitation(IUnknown* param) override {
    // Only whether an object came with the call is logged, as 1 or 0; no reference to it is kept.
    Record("TribeProtocol.14", {}, {param ? 1 : 0});
    return S_OK;
  }
  HRESULT ShowRecommendation(BSTR first, BSTR second, BSTR list, BSTR third, LONG a, LONG b) override {
    Record("TribeProtocol.16", {Text(first), Text(second), Text(list), Text(third)}, {a, b});
    return S_OK;
  }
  HRESULT SetSkinColor(ULONG color) override {
    // The log holds signed numbers, so a colour with the top bit set shows up negative: 0xFFFFFFFF
    // is logged as -1.
    Record("TribeProtocol.SetSkinColor", {}, {static_cast<LONG>(color)});
    return S_OK;
  }
};

// The constructor of the one static object does the registering, so no start-up call is needed.
struct Registration {
  Registration() {
    using qx::zqcore::RegisterClass;
    RegisterClass(__uuidof(ProtocolNameService), [](REFIID iid, void** ppv) { return HandOut(new ProtocolNames, iid, ppv); });
    RegisterClass(__uuidof(TribeProtocolService), [](REFIID iid, void** ppv) { return HandOut(new TribeProtocol, iid, ppv); });
  }
} g_registration;

}  // namespace

}  // namespace qx::services

// With "<a>" and the text "x<a>hi</a>" the tag is found at 1, the content starts at 4 and ends at
// 6, which gives "hi". The tag must be bare, because the closing tag is built from its whole text.
// The first closing tag ends the content, and entities are not decoded.
std::wstring IMTM_GetXMLItem(const std::wstring& text, const wchar_t* openTag, int, bool) {
  if (!openTag || !*openTag || openTag[0] != L'<') return std::wstring();
  const std::wstring open = openTag;
  const size_t start = text.find(open);
  if (start == std::wstring::npos) return std::wstring();
  const size_t from = start + open.size();
  // "<name>" closes with "</name>".
  const std::wstring close = L"</" + open.substr(1);
  const size_t end = text.find(close, from);
  return end == std::wstring::npos ? std::wstring() : text.substr(from, end - from);
}

namespace qx::services {

std::vector<ServiceCall> GetTribeServiceCalls() { return Log().Calls(); }
void ClearTribeServiceCalls() { Log().Clear(); }

}  // namespace qx::services
