#include "platform/services/tribenetwork.h"

#include <atomic>
#include <string>

#include "platform/base/clock.h"
#include "platform/base/codepage.h"
#include "platform/crypt/atlenc.h"
#include "platform/services/qxparams_im.h"
#include "platform/services/simbus.h"
#include "platform/services/tribestore.h"
#include "platform/zqcore/xparam.h"

namespace qx::services {
namespace {

std::atomic<LONGLONG> g_uuid{50000};

// "TRIBE SENDER TEXT".
bool Split3(const std::wstring& line, std::wstring* tribe, std::wstring* sender, std::wstring* text) {
  size_t a = line.find_first_not_of(L' ');
  if (a == std::wstring::npos) return false;
  size_t b = line.find(L' ', a);
  if (b == std::wstring::npos) return false;
  *tribe = line.substr(a, b - a);
  size_t c = line.find_first_not_of(L' ', b);
  if (c == std::wstring::npos) return false;
  size_t d = line.find(L' ', c);
  *sender = line.substr(c, d == std::wstring::npos ? std::wstring::npos : d - c);
  if (d != std::wstring::npos) {
    size_t e = line.find_first_not_of(L' ', d);
    if (e != std::wstring::npos) *text = line.substr(e);
  }
  return true;
}

std::wstring EncodedId(const std::wstring& tribe) {
  const std::string bytes = qx::WideToMultiByte(936, tribe);
  int length = Base64EncodeGetRequiredLength(static_cast<int>(bytes.size()));
  std::string out(static_cast<size_t>(length), '\0');
  if (!Base64Encode(reinterpret_cast<const BYTE*>(bytes.data()), static_cast<int>(bytes.size()), out.data(), &length))
    return std::wstring();
  out.resize(static_cast<size_t>(length));
  return std::wstring(out.begin(), out.end());
}

CIMTextMessage TribeMessage(const std::wstring& tribe, const std::wstring& sender, const std::wstring& text) {
  CIMTextMessage m;
  m.contactId = tribe.c_str();
  m.groupId = tribe.c_str();
  m.senderId = sender.c_str();
  CString name;
  if (IMTribeMember_GetDispName(m.contactId, m.senderId, name, true)) m.senderName = name;
  m.text = text.c_str();
  m.type = 1;
  m.time = static_cast<LONGLONG>(qx::ClockTimeT());
  m.uuid = ++g_uuid;
  return m;
}

void Handle(const std::wstring& name, const std::wstring& line) {
  if (name == L"sim.tribe.billboard") {
    PostSimMessage(L"im.biz.billboard.changed.tribeAD", nullptr);
    return;
  }
  if (name == L"sim.store.list") {
    const std::vector<std::wstring> lines = DescribeStore();
    if (lines.empty()) SimSay("store: empty");
    for (const std::wstring& l : lines) SimSay("store: " + qx::WideToUtf8Std(l));
    return;
  }
  std::wstring tribe, sender, text;
  if (!Split3(line, &tribe, &sender, &text)) return;
  auto* v = new CIMTextMessageVector;
  v->messages.push_back(TribeMessage(tribe, sender, text));
  if (name == L"sim.tribe.msg") {
    if (IXParam* tree = NewSimTree()) {
      tree->SetStringByName(L"contactid", tribe.c_str());
      tree->SetObjectByName(L"msgs", static_cast<IUnknown*>(v));
      PostSimMessage((L"im.biz.tribe.imntftribemsg." + EncodedId(tribe)).c_str(), tree);
      tree->Release();
    }
  } else if (name == L"sim.tribe.quiet") {
    PostSimMessage((L"im.biz.tribe.imntftribemsgquiet." + EncodedId(tribe)).c_str(), static_cast<IUnknown*>(v));
  }
  v->Release();
}

const wchar_t* const kCommands[] = {L"sim.tribe.msg", L"sim.tribe.quiet", L"sim.tribe.billboard",
                                    L"sim.store.list"};

}  // namespace

void SubscribeSimTribeCommands() {
  for (const wchar_t* n : kCommands)
    SubscribeSim(n, [](const std::wstring& message, IUnknown* param) { Handle(message, SimRootText(param)); });
}

}  // namespace qx::services
