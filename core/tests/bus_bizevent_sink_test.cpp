// The login-event sink base: dispatch by id, parameter conversion and default results.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/BizEventSink.h"
#include "core/XParamHelpers.h"

namespace {

// Records every call that reaches a handler it overrides; the rest keep the base's defaults.
class RecordingSink : public CBizEventSinkImpl {
 public:
  // Both accepted interface ids give the same pointer, and no reference is taken. AddRef and
  // Release return constants, because the sink lives on the test's stack and no count decides when
  // it ends.
  HRESULT QueryInterface(REFIID iid, void** ppv) override {
    *ppv = (iid == IID_IUnknown || iid == IID_IBizEventSink) ? static_cast<IBizEventSink*>(this) : nullptr;
    return *ppv ? S_OK : E_NOINTERFACE;
  }
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }

  HRESULT OnBizEventId0(BSTR /*user*/, const CString& cmdLine) override {
    calls.push_back(L"0:" + std::wstring(cmdLine));
    // S_FALSE differs from the usual S_OK on purpose: it lets a test see that OnBizEvent hands
    // back the handler's own result and does not flatten it to S_OK.
    return S_FALSE;
  }
  HRESULT OnBizEventId8(BSTR /*user*/, int degrade) override {
    calls.push_back(L"8:" + std::to_wstring(degrade));
    return S_OK;
  }
  HRESULT OnQXLogined(BSTR /*user*/, IXParam* param) override {
    calls.push_back(std::wstring(L"10:") + (param ? L"tree" : L"none"));
    // Kept as a bare address without a reference. It is compared with loginTree while that smart
    // pointer still holds the tree.
    tree10 = param;
    return S_OK;
  }
  HRESULT OnPrelogout(BSTR user, int reason) override {
    calls.push_back(L"15:" + std::to_wstring(reason));
    // The pointer is stored, not the text, so a user id that was copied on the way would fail the
    // later comparison even with equal characters.
    userSeen = user;
    return S_OK;
  }
  HRESULT OnBizEventId20(BSTR /*user*/, IXParam* param) override {
    calls.push_back(std::wstring(L"20:") + (param ? L"tree" : L"none"));
    return S_OK;
  }

  std::vector<std::wstring> calls;
  IXParam* tree10 = nullptr;
  BSTR userSeen = nullptr;
};

// Only the base: what a class gets for the events it leaves alone.
class PlainSink : public CBizEventSinkImpl {
 public:
  HRESULT QueryInterface(REFIID, void** ppv) override {
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  HRESULT OnBizEventDefault(BSTR /*user*/) override {
    // The counter is how the table test tells events that end in the default handler from events
    // answered elsewhere: 3, 15 and 16 raise it by one, the other rows leave it alone.
    ++defaults;
    return S_OK;
  }
  int defaults = 0;
};

// A valid, non-null COM object that answers for IUnknown alone. It separates "a parameter that is
// no tree" from "no parameter", which the sink has to handle as different inputs with the same
// outcome.
struct NotATree final : IUnknown {
  HRESULT QueryInterface(REFIID iid, void** ppv) override {
    *ppv = iid == IID_IUnknown ? this : nullptr;
    return *ppv ? S_OK : E_NOINTERFACE;
  }
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
};

TEST(BizEventSink, DefaultResultsOfEveryEvent) {
  PlainSink sink;
  _bstr_t user(L"site:demo");
  struct Row {
    LONG id;
    HRESULT hr;
    int viaDefault;
  } table[] = {{0, S_OK, 0},  {1, S_OK, 0},        {2, S_OK, 0},        {3, S_OK, 1},  {4, S_OK, 0},
               {5, S_OK, 0},  {6, S_OK, 0},        {7, S_OK, 0},        {8, E_NOTIMPL, 0}, {9, S_OK, 0},
               {10, S_OK, 0}, {11, S_OK, 0},       {12, E_NOTIMPL, 0}, {13, S_OK, 0}, {14, S_OK, 0},
               {15, S_OK, 1}, {16, S_OK, 1},       {17, E_NOTIMPL, 0}, {18, E_NOTIMPL, 0},
               {19, S_OK, 0}, {20, S_OK, 0},       {21, E_FAIL, 0},    {-1, E_FAIL, 0},
               {0x7FFFFFFF, E_FAIL, 0}};
  for (const Row& r : table) {
    // The counter keeps running over the whole table, so each row looks at the difference: for
    // event 3 it must grow by 1, for event 21 by 0.
    int before = sink.defaults;
    EXPECT_EQ(sink.OnBizEvent(r.id, user, nullptr), r.hr) << "event " << r.id;
    EXPECT_EQ(sink.defaults - before, r.viaDefault) << "event " << r.id;
  }
}

TEST(BizEventSink, ParametersAreConvertedPerEvent) {
  RecordingSink sink;
  _bstr_t user(L"u1");

  BizEventCmdLineParam cmd;
  cmd.cmd_line = L"/run:auto";
  BizEventLoginParam login;
  login.bDegradeLogin = 1;
  BizEventOfflineParam offline;
  offline.offlineReason = 5;
  IXParamPtr cmdTree = MakeXParamFrom(cmd);
  IXParamPtr loginTree = MakeXParamFrom(login);
  IXParamPtr offlineTree = MakeXParamFrom(offline);
  IXParamPtr emptyTree = NewXParamPtr();
  NotATree other;

  struct Row {
    LONG id;
    IUnknown* param;
    const wchar_t* call;
    HRESULT hr;
  } table[] = {
      {0, cmdTree, L"0:/run:auto", S_FALSE},  // the handler's own result
      {0, nullptr, L"0:", S_FALSE},
      {8, loginTree, L"8:1", S_OK},
      {8, &other, L"8:0", S_OK},
      {15, offlineTree, L"15:5", S_OK},
      {15, nullptr, L"15:2", S_OK},          // no parameter: reason 2
      {15, emptyTree, L"15:2", S_OK},        // no such field: reason 2
      {10, loginTree, L"10:tree", S_OK},
      {10, &other, L"10:none", S_OK},        // no tree, no tree handed over
      {10, nullptr, L"10:none", S_OK},
      {20, cmdTree, L"20:tree", S_OK},
      {20, nullptr, L"20:none", S_OK},
  };
  for (const Row& r : table) {
    // Clearing first makes the comparison exact: one row, one call. A second handler reached by
    // the same event would lengthen the vector and fail the row.
    sink.calls.clear();
    EXPECT_EQ(sink.OnBizEvent(r.id, user, r.param), r.hr) << r.call;
    EXPECT_EQ(sink.calls, (std::vector<std::wstring>{r.call}));
  }
  // Event 10 gets the caller's tree itself, so the address must match, not just the content.
  sink.OnBizEvent(10, user, loginTree);
  EXPECT_EQ(sink.tree10, loginTree.GetInterfacePtr());
  sink.OnBizEvent(15, user, nullptr);
  EXPECT_EQ(sink.userSeen, static_cast<BSTR>(user)) << "the user id goes through as received";
}

TEST(BizEventSink, RefusedIdsReachNoHandler) {
  RecordingSink sink;
  // 21 is the first id past the last handled one, 20. -15 is the negative of a handled id, so a
  // dispatcher that dropped the sign would reach OnPrelogout and leave an entry in calls.
  for (LONG id : {21, 100, -1, -15}) EXPECT_EQ(sink.OnBizEvent(id, nullptr, nullptr), E_FAIL);
  EXPECT_TRUE(sink.calls.empty());
}

}  // namespace
