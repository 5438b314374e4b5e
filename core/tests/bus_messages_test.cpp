// Fetching buses, the send and post wrappers, and the parameter readers.
#include <gtest/gtest.h>

#include "core/BusMessages.h"
#include "core/ComErr.h"
#include "core/XParamHelpers.h"
#include "platform/zqcore/guiloop.h"
#include "platform/zqcore/msgbus.h"

using qx::zqcore::BusRecord;
using qx::zqcore::BusSpy;

namespace {

class BusMessagesTest : public ::testing::Test {
 protected:
  void SetUp() override { qx::gui::ResetForTesting(); }
  void TearDown() override {
    qx::gui::ResetForTesting();
    qx::zqcore::ResetForTesting();
  }
};

// A bus that fails every call, to see the wrappers raise.
class FailingBus final : public IMessageBus {
 public:
  // Hands out the object for two interface ids and null for the rest, without calling AddRef: the
  // counts below are constants, so there is nothing to keep in balance.
  HRESULT QueryInterface(REFIID iid, void** ppv) override {
    *ppv = (iid == IID_IUnknown || iid == IID_IMessageBus) ? this : nullptr;
    return *ppv ? S_OK : E_NOINTERFACE;
  }
  // The object lives on a test's stack. Fixed counts that never reach zero let a smart pointer
  // take and drop references without ever deleting it.
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  HRESULT Send(BSTR name, IUnknown*, IUnknown*) override {
    // Only the pointer is kept. The caller's string may be freed once the call returns, so a test
    // may compare this with null but must not read the text.
    lastName = name;
    return E_ACCESSDENIED;
  }
  HRESULT Post(BSTR name, IUnknown*, IUnknown*, BYTE flag) override {
    lastName = name;
    lastFlag = flag;
    return E_ACCESSDENIED;
  }
  HRESULT Subscribe(BSTR, IMsgHandler*, LONG, VARIANT_BOOL) override { return E_NOTIMPL; }
  HRESULT Unsubscribe(BSTR, IMsgHandler*) override { return E_NOTIMPL; }
  HRESULT UnsubscribeAll(IMsgHandler*) override { return E_NOTIMPL; }
  // Starts non-null, so a null found later was written by Send or Post. The flag's 9 serves the
  // same end, being neither 0 nor 1.
  BSTR lastName = reinterpret_cast<BSTR>(1);
  BYTE lastFlag = 9;
};

// Turns the outcome of a call into one comparable code: S_OK when nothing was thrown, else the
// error carried by the exception. ComErrEx derives from _com_error, so its handler has to come
// first or the base handler would take both.
HRESULT ErrorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const zq::ComErrEx& e) {
    return e.Error();
  } catch (const _com_error& e) {
    // The low 16 bits are kept under a marker: E_POINTER, 0x80004003, becomes 0x0BAD4003. That
    // value is positive, so it cannot equal an expected failure code and the comparison fails
    // visibly.
    return static_cast<HRESULT>(0x0BAD0000 | (e.Error() & 0xFFFF));  // raised, but not as ComErrEx
  }
  return S_OK;
}

TEST_F(BusMessagesTest, GetMessageBusGivesTheDefaultOrANamedBus) {
  IMessageBusPtr def, def2, named, named2;
  GetMessageBus(def, _bstr_t());
  GetMessageBus(def2, _bstr_t(L""));
  GetMessageBus(named, _bstr_t(L"side"));
  GetMessageBus(named2, _bstr_t(L"side"));
  ASSERT_TRUE(def && named);
  EXPECT_EQ(def.GetInterfacePtr(), def2.GetInterfacePtr());
  EXPECT_EQ(named.GetInterfacePtr(), named2.GetInterfacePtr());
  EXPECT_NE(def.GetInterfacePtr(), named.GetInterfacePtr());
  // The pointer goes in still holding the side bus and must come out holding the default one.
  GetMessageBus(named, _bstr_t());  // the old pointer is released first
  EXPECT_EQ(named.GetInterfacePtr(), def.GetInterfacePtr());

  qx::zqcore::SetCoreAvailableForTesting(false);
  IMessageBusPtr none;
  EXPECT_EQ(ErrorOf([&] { GetMessageBus(none, _bstr_t()); }), E_POINTER);
  qx::zqcore::SetCoreAvailableForTesting(true);

  // With the core back, a missing provider is a separate failure with its own code. The saved
  // provider is put back before the last check so that later tests find a default bus.
  auto saved = qx::zqcore::SetDefaultBusProvider(nullptr);
  EXPECT_EQ(ErrorOf([&] { GetMessageBus(none, _bstr_t()); }), E_NOTIMPL);
  qx::zqcore::SetDefaultBusProvider(saved);
  EXPECT_FALSE(none);
}

TEST_F(BusMessagesTest, PostAndSendPassTheirArgumentsAndRaiseFailures) {
  BusSpy spy;
  IMessageBusPtr bus;
  GetMessageBus(bus, _bstr_t());
  IXParamPtr param = MakeBstrXParam(_bstr_t(L"x"));
  PostBusMessage(bus, L"im.a", param, nullptr, true);
  PostBusMessage(bus, L"im.b", nullptr, param, false);
  SendBusMessage(bus, L"im.c", param, nullptr);
  auto r = spy.Records();
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[0].kind, BusRecord::kPost);
  EXPECT_EQ(r[0].flag, 1);
  // The record holds IUnknown pointers, so the parameter is cast to that base to compare the same
  // interface of the same object.
  EXPECT_EQ(r[0].param.GetInterfacePtr(), static_cast<IUnknown*>(param.GetInterfacePtr()));
  EXPECT_EQ(r[1].flag, 0);
  EXPECT_EQ(r[1].sender.GetInterfacePtr(), static_cast<IUnknown*>(param.GetInterfacePtr()));
  EXPECT_EQ(r[2].kind, BusRecord::kSend);

  EXPECT_EQ(ErrorOf([] { PostBusMessage(nullptr, L"x", nullptr, nullptr, true); }), E_POINTER);
  EXPECT_EQ(ErrorOf([] { SendBusMessage(nullptr, L"x", nullptr, nullptr); }), E_POINTER);
  // The refusal comes from the bus, not from the wrapper: further down the failing bus does
  // receive an empty name, as null.
  EXPECT_EQ(ErrorOf([&] { PostBusMessage(bus, _bstr_t(), nullptr, nullptr, true); }), E_INVALIDARG);

  FailingBus failing;
  EXPECT_EQ(ErrorOf([&] { PostBusMessage(&failing, L"n", nullptr, nullptr, true); }), E_ACCESSDENIED);
  EXPECT_EQ(failing.lastFlag, 1);
  EXPECT_EQ(ErrorOf([&] { SendBusMessage(&failing, L"n", nullptr, nullptr); }), E_ACCESSDENIED);
  // The calls before left a non-null name and a flag of 1, so the null and the 0 checked next can
  // only come from this call.
  EXPECT_EQ(ErrorOf([&] { PostBusMessage(&failing, _bstr_t(), nullptr, nullptr, false); }), E_ACCESSDENIED);
  EXPECT_EQ(failing.lastName, nullptr) << "an empty name goes as a null BSTR";
  EXPECT_EQ(failing.lastFlag, 0);
}

TEST_F(BusMessagesTest, PostOpenBrowserAndTheNamedMessageTask) {
  BusSpy spy;
  // No bus is passed here or to the task, yet the spy sees both messages, in call order.
  PostOpenBrowser(_bstr_t(L"https://example.test/a?b=1"));
  PostNamedBusMessageTask task(L"im.biz.check_add_user_config");
  task();
  auto r = spy.Records();
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].name, L"vz.ui.vztoolwndmgr.openbrowser");
  EXPECT_EQ(r[0].kind, BusRecord::kPost);
  EXPECT_EQ(r[0].flag, 1);
  CString url;
  EXPECT_EQ(GetStringFromParam(r[0].param, url), S_OK);
  EXPECT_EQ(url, L"https://example.test/a?b=1");
  EXPECT_EQ(r[1].name, L"im.biz.check_add_user_config");
  EXPECT_EQ(r[1].flag, 1);
  EXPECT_FALSE(r[1].param);

  // A task that cannot reach the bus logs instead of throwing out of the pool thread.
  qx::zqcore::SetCoreAvailableForTesting(false);
  // The same task object runs a second time, now with the core unavailable; the error must not
  // leave its call operator.
  EXPECT_NO_THROW(task());
  qx::zqcore::SetCoreAvailableForTesting(true);
}

TEST_F(BusMessagesTest, ParameterReaders) {
  IXParamPtr text;
  MakeBstrXParam(text, _bstr_t(L"12345"));
  CString s;
  _bstr_t b;
  int i = 0;
  ULONG u = 0;
  EXPECT_EQ(GetStringFromParam(text, s), S_OK);
  EXPECT_EQ(s, L"12345");
  EXPECT_EQ(GetBstrFromParam(text, b), S_OK);
  EXPECT_EQ(b, _bstr_t(L"12345"));
  // The parameter was built from text, so the integer reader has to convert "12345" to the number.
  EXPECT_EQ(GetIntFromParam(text, i), S_OK);
  EXPECT_EQ(i, 12345);
  // 4000000000 is above the signed 32-bit maximum of 2147483647 but fits in a ULONG, so a reader
  // that clamped to the signed range would be caught.
  IXParamPtr big = MakeULongXParam(4000000000u);
  EXPECT_EQ(GetULongFromParam(big, u), S_OK);
  EXPECT_EQ(u, 4000000000u);

  // A valid COM object that answers only for IUnknown, so a reader gets past its null check and
  // fails when it asks for the parameter interface.
  struct NotATree final : IUnknown {
    HRESULT QueryInterface(REFIID iid, void** ppv) override {
      *ppv = iid == IID_IUnknown ? this : nullptr;
      return *ppv ? S_OK : E_NOINTERFACE;
    }
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
  } other;
  s = L"kept";
  struct Case {
    IUnknown* param;
    HRESULT hr;
  } cases[] = {{nullptr, E_POINTER}, {&other, E_NOINTERFACE}};
  // Both bad inputs go through all four readers. The string and the integer hold known values
  // beforehand, and the checks after the loop show that a failed read leaves them as they were.
  for (const Case& c : cases) {
    EXPECT_EQ(GetStringFromParam(c.param, s), c.hr);
    EXPECT_EQ(GetBstrFromParam(c.param, b), c.hr);
    EXPECT_EQ(GetIntFromParam(c.param, i), c.hr);
    EXPECT_EQ(GetULongFromParam(c.param, u), c.hr);
  }
  EXPECT_EQ(s, L"kept");
  EXPECT_EQ(i, 12345);
}

}  // namespace
