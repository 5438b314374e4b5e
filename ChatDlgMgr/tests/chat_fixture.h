// The chat dialog manager on the client's road, shared by its test files: alice signs in with the
// IM side, the network side posts messages, the simulated chat dialogs record what they are asked.
#pragma once
#include <gtest/gtest.h>

#include "ChatDlgMgr/ChatDlgMgr.h"
#include "core/MessageHelpers.h"
#include "core/tests/frame_fixture.h"
#include "notify/OldMessageNotifyView.h"
#include "platform/services/chatdialog.h"
#include "platform/services/chatservices.h"
#include "platform/services/imcu.h"
#include "platform/services/qxparams_im.h"
#include "platform/services/transfer.h"
#include "platform/services/shellwindows.h"
#include "platform/services/httpdownloader.h"
#include "platform/services/systemsetting.h"
#include "platform/ui/msgbox.h"

#include "core/XParamHelpers.h"
#include "platform/services/sim/chatdialog.h"
#include "platform/services/sim/chatservices.h"
#include "platform/services/sim/imcu.h"
#include "platform/services/sim/shellwindows.h"
#include "platform/services/sim/transfer.h"

namespace {

// A record written field by field, texts first, then numbers.
struct Fields {
  std::vector<std::pair<const wchar_t*, CString>> texts;
  std::vector<std::pair<const wchar_t*, LONG>> numbers;
  // The writers get the address of each value inside this object, so it has to live until the tree
  // is built; a temporary passed to Record does.
  void Serialize(XParamNodeWriter& w) const {
    for (const auto& [name, value] : texts) WriteStringField(w, {name, &value});
    for (const auto& [name, value] : numbers) WriteLongField(w, {name, &value});
  }
};
inline IXParamPtr Record(const Fields& f) { return MakeXParamFrom(f); }
// An empty list gives a tree without values, which stands for a message that lacks its key.
inline IXParamPtr Keyed(std::initializer_list<std::pair<const wchar_t*, const wchar_t*>> values) {
  IXParamPtr tree = NewXParamPtr();
  for (const auto& [k, v] : values) PutXParamValue(tree, k, _variant_t(v));
  return tree;
}


constexpr wchar_t kAlice[] = L"dodaveroalice";

using qx::services::GetChatDialogCalls;
using qx::services::GetSimChatDialogs;
using qx::services::SimChatDialog;

class ChatFixture : public FrameMgrFixture {
 protected:
  void SetUp() override {
    FrameMgrFixture::SetUp();
    // These recordings belong to the process and not to the fixture, so they are reset on the way
    // in as well as on the way out.
    ResetChatStandIns();
    CChatDlgMgr::ResetProcessStateForTesting();
    // An id outside this list, such as dezodirezed, counts as a stranger, and asking for its chat
    // waits for verification.
    qx::services::SetSimContacts(kAlice, {L"dezodirebob", L"dezodirecarol"}, {L"dezodiremallory"});
  }
  void TearDown() override {
    // Goes before the base fixture's TearDown, so the manager's state is dropped while the frame
    // is still there.
    CChatDlgMgr::ResetProcessStateForTesting();
    ResetChatStandIns();
    FrameMgrFixture::TearDown();
  }
  static void ResetChatStandIns() {
    qx::services::ResetChatDialogsForTesting();
    qx::services::ResetClientUtilsForTesting();
    qx::services::ResetChatServicesForTesting();
    qx::ui::ResetMessageBoxesForTesting();
    qx::services::ResetTransfersForTesting();
    qx::services::ResetShellWindowsForTesting();
    qx::services::ClearHttpDownloaderCalls();
    qx::services::ClearSystemSettingCalls();
  }

  // A failed ASSERT in here leaves this helper and not the calling test, which then runs on
  // without a session.
  void SignIn() {
    Start();
    LoginAlice(/*alsoIm=*/true);
    ASSERT_TRUE(MainWindow());
    ASSERT_TRUE(Manager());
  }
  IChatDialogMgrPtr Manager() { return GetDefaultService<IChatDialogMgrPtr>(CLSID_ChatDialogMgr); }
  // Gives null when the service is another implementation. The temporary smart pointer is released
  // on return, so the plain pointer is good for as long as the service keeps the manager alive.
  CChatDlgMgr* Impl() { return dynamic_cast<CChatDlgMgr*>(Manager().GetInterfacePtr()); }

  static CIMTextMessage Msg(const wchar_t* contact, const wchar_t* text, USHORT type = 0, ULONG flags = 0) {
    CIMTextMessage m;
    m.contactId = contact;
    m.text = text;
    m.type = type;
    m.flags = flags;
    return m;
  }
  void PostTexts(const wchar_t* name, std::vector<CIMTextMessage> messages) {
    auto* v = new CIMTextMessageVector;
    v->messages = std::move(messages);
    Post(name, static_cast<IUnknown*>(v));
    // Gives up the reference that came with new; whoever keeps the vector beyond Post needs one of
    // its own.
    v->Release();
  }
  void Text(const wchar_t* contact, const wchar_t* text, USHORT type = 0) {
    PostTexts(L"im.biz.u2u.recv.text", {Msg(contact, text, type)});
  }
  static void Config(const wchar_t* key, const wchar_t* value) { ASSERT_TRUE(IMCU_SetConfig(key, value)); }

  // The dialog calls with that op (and first argument, when given).
  static std::vector<qx::services::ServiceCall> DialogCalls(const char* op, const wchar_t* arg = nullptr) {
    std::vector<qx::services::ServiceCall> out;
    for (auto& c : GetChatDialogCalls())
      if (c.op == op && (!arg || (!c.args.empty() && c.args[0] == arg))) out.push_back(c);
    return out;
  }
  static size_t Delivered(const wchar_t* contact) {
    size_t n = 0;
    // Argument 0 is the method name and argument 1 the contact, hence the size check before the
    // second is read.
    for (auto& c : DialogCalls("CallMethod", L"AppendInstantMessage"))
      if (c.args.size() > 1 && c.args[1] == contact) ++n;
    return n;
  }
  static std::vector<LONG> ShowCommands() {
    std::vector<LONG> out;
    // The show command is the second number of the record.
    for (auto& c : DialogCalls("ShowUIComponent")) out.push_back(c.numbers[1]);
    return out;
  }
  LONG HeldContacts() {
    // Starts at -1, so a call that fails to write the count is not mistaken for 0 held contacts.
    LONG n = -1;
    EXPECT_EQ(Manager()->GetFirstNotNotifyMsgCount(&n), S_OK);
    return n;
  }
  // Points into the dialog passed in, so the caller has to keep that dialog in a variable while it
  // uses the result. Gives null when the contact has no chat there.
  static const qx::services::SimChat* ChatOf(const SimChatDialog& d, const wchar_t* contact) {
    for (const auto& c : d.chats)
      if (c.contactId == contact) return &c;
    return nullptr;
  }

  // As members, both overrides are in place before SetUp runs and stay until after TearDown, so
  // the manager and the notify view are the real classes during the whole test.
  qx::zqcore::ScopedClassOverride realChats_{CLSID_ChatDialogMgr, qxtest::Factory(CreateChatDialogMgrObject)};
  qx::zqcore::ScopedClassOverride viewer_{CLSID_OldMessageNotifyView, qxtest::Factory(CreateOldMessageNotifyView)};
};
}  // namespace
