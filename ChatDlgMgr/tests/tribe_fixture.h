// The tribe chat dialog manager on the client's road, shared by the tribe test files: alice signs
// in with the IM side (the manager is made for the login events), belongs to the tribes of a
// tribes file of the test's own, and the simulated tribe dialogs record what they are asked.
#pragma once
#include <fstream>

#include "ChatDlgMgr/TribeChatDlgMgr.h"
#include "ChatDlgMgr/TribeProtocolMgr.h"
#include "ChatDlgMgr/tests/chat_fixture.h"
#include "platform/services/tribedialog.h"
#include "platform/services/tribeservices.h"
#include "platform/services/tribestore.h"
#include "platform/services/sim/tribedialog.h"
#include "platform/services/sim/tribestore.h"

namespace {

using qx::services::GetSimTribeDialogs;
using qx::services::GetTribeDialogCalls;
using qx::services::GetTribeStoreCalls;

class TribeFixture : public ChatFixture {
 protected:
  void SetUp() override {
    ChatFixture::SetUp();
    ResetTribes();
    // 1009x: receive mode x.
    std::ofstream(root_ / "tribes.json")
        << R"({"dodaveroalice": {"10001": {"name": "Traders", "members": {"dezodirebob": "Bob"}},
                                 "10002": {"name": "Second"},
                                 "10003": {"name": "Third"},
                                 "10090": {"recvMode": 0, "members": {"dezodirebob": "Bob"}},
                                 "10091": {"recvMode": 1}, "10092": {"recvMode": 2}, "10093": {"recvMode": 3}}})";
    qx::services::SetTribesFile((root_ / "tribes.json").wstring());
  }
  void TearDown() override {
    ResetTribes();
    ChatFixture::TearDown();
  }
  static void ResetTribes() {
    qx::services::ResetTribeStoreForTesting();
    qx::services::ResetTribeDialogsForTesting();
    qx::services::ClearTribeServiceCalls();
    CTribeChatDlgMgr::ResetProcessStateForTesting();
  }

  ITribeChatDialogMgrPtr Tribes() { return GetDefaultService<ITribeChatDialogMgrPtr>(CLSID_TribeChatDialogMgr); }
  CTribeChatDlgMgr* TribeImpl() { return dynamic_cast<CTribeChatDlgMgr*>(Tribes().GetInterfacePtr()); }
  static ITribeMsgObjectPtr TribeObject(const wchar_t* id) {
    ITribeMsgObjectPtr tribe = CreateTribeMsgObject();
    tribe->SetTribeId(_bstr_t(id));
    return tribe;
  }
  void Drive(const std::wstring& line) {
    ASSERT_TRUE(Do(line).ok) << qx::WideToUtf8Std(line);
    qx::gui::RunUntilIdle();
  }
  static CIMTextMessage TribeMsg(const wchar_t* tribe, const wchar_t* text, USHORT type = 1) {
    CIMTextMessage m;
    m.contactId = tribe;
    m.groupId = tribe;
    m.senderId = L"dezodirebob";
    m.text = text;
    m.type = type;
    m.robotReply = 1;
    return m;
  }
  void PostQuiet(const wchar_t* tribe, std::vector<CIMTextMessage> messages) {
    auto* v = new CIMTextMessageVector;
    v->messages = std::move(messages);
    const CString name = BuildSubscriptionName(L"im.biz.tribe.imntftribemsgquiet", tribe);
    Post(name.GetString(), static_cast<IUnknown*>(v));
    v->Release();
  }
  // The tribe dialog calls with that op (and first argument, when given).
  static std::vector<qx::services::ServiceCall> TribeCalls(const char* op, const wchar_t* arg = nullptr) {
    std::vector<qx::services::ServiceCall> out;
    for (auto& c : GetTribeDialogCalls())
      if (c.op == op && (!arg || (!c.args.empty() && c.args[0] == arg))) out.push_back(c);
    return out;
  }
  static std::vector<qx::services::ServiceCall> StoreCalls(const char* op) {
    std::vector<qx::services::ServiceCall> out;
    for (auto& c : GetTribeStoreCalls())
      if (c.op == op) out.push_back(c);
    return out;
  }
  // The posts whose names are among these, in order.
  std::vector<std::wstring> PostsAmong(std::initializer_list<const wchar_t*> names) const {
    std::vector<std::wstring> out;
    for (const auto& r : spy_->Records()) {
      if (r.kind != qx::zqcore::BusRecord::kPost) continue;
      for (const wchar_t* n : names)
        if (r.name == n) out.push_back(r.name);
    }
    return out;
  }
  LONG DialogCount() {
    LONG n = -1;
    EXPECT_EQ(Tribes()->GetChatDlgCount(&n), S_OK);
    return n;
  }
};

}  // namespace
