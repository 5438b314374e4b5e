// The tribe protocol manager: protocol names from the naming service, subscription names, packet
// reading, its subscriptions and the result tables of the user's own tribe requests.
#include <gtest/gtest.h>

#include <memory>

#include "ChatDlgMgr/TribeProtocolMgr.h"
#include "core/BusMessages.h"
#include "core/CoreAccess.h"
#include "core/MessageHelpers.h"
#include "core/XParamHelpers.h"
#include "platform/base/codepage.h"
#include "platform/services/comobject.h"
#include "platform/services/imcu.h"
#include "platform/services/loginservice.h"
#include "platform/services/qxsession.h"
#include "platform/services/tribeservices.h"
#include "platform/ui/msgbox.h"
#include "platform/zqcore/msgbus.h"
#include "platform/zqcore/zqcore.h"
#include "platform/services/sim/loginservice.h"
#include "platform/services/sim/qxsession.h"

namespace {

using qx::services::ComObject;
using qx::services::HandOut;

// The object table keeps the instance a lookup made; a test's service must be made anew.
void ForgetNameServiceInstance() { GetCorePtr()->RemoveInstance(__uuidof(ProtocolNameService), L""); }

// A naming service that records what it is asked and answers with the set result.
struct NameCalls {
  // Category and hex text of each request in call order, copied out of the BSTRs because those
  // belong to the caller.
  std::vector<std::pair<std::wstring, std::wstring>> asked;
  // Returned by the next GetProtocolName calls; a test changes it between calls to see which
  // results are accepted.
  HRESULT result = S_OK;
  // Counts how often the override's factory runs, not how often a name is asked for.
  int lookups = 0;
};
// Global because the class override builds the service itself, so a test has no instance to ask;
// SetUp puts it back to its defaults.
NameCalls g_names;

class RecordingNames final : public ComObject<IProtocolNameService> {
 public:
  // The name is filled in whatever the result is. An empty string at the caller therefore shows
  // that it judged the result code and did not merely find no name.
  HRESULT GetProtocolName(BSTR category, BSTR hex, BSTR* name) override {
    g_names.asked.emplace_back(category, hex);
    *name = SysAllocString((std::wstring(L"n.") + hex).c_str());
    return g_names.result;
  }
};

// Two places can hold a service from an earlier test: what MakeProtocolBusName remembers and the
// instance in the object table. Both are cleared before and after each test, since clearing one
// alone would leave the other to answer.
class NamesFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    g_names = NameCalls{};
    qxtest::ResetProtocolNameService();
    ForgetNameServiceInstance();
  }
  void TearDown() override {
    qxtest::ResetProtocolNameService();
    ForgetNameServiceInstance();
  }
  // As a member it is in force before SetUp runs and until after TearDown, so a lookup made during
  // a test body ends here unless a test puts its own override on top.
  qx::zqcore::ScopedClassOverride override_{__uuidof(ProtocolNameService), [](REFIID iid, void** ppv) {
                                                ++g_names.lookups;
                                                return HandOut(new RecordingNames, iid, ppv);
                                              }};
};

TEST_F(NamesFixture, NameIsAskedWithTheCategoryAndLowerCaseHexAndOnlyExactSuccessCounts) {
  EXPECT_EQ(MakeProtocolBusName(L"protocol.im", 0x6010009), CString(L"n.6010009"));
  EXPECT_EQ(MakeProtocolBusName(L"protocol.im", 0x1020040), CString(L"n.1020040"));
  // The value with letter digits is the one that proves lower case; the two before it look the
  // same in either case.
  EXPECT_EQ(MakeProtocolBusName(L"protocol.im", 0xABCDEF), CString(L"n.abcdef"));
  ASSERT_EQ(g_names.asked.size(), 3u);
  EXPECT_EQ(g_names.asked[0].first, L"protocol.im");
  EXPECT_EQ(g_names.asked[0].second, L"6010009");
  // S_FALSE passes the SUCCEEDED macro, so this step fails if the check is loosened from S_OK to
  // any success code.
  g_names.result = S_FALSE;
  EXPECT_EQ(MakeProtocolBusName(L"protocol.im", 0x6010009), CString());
  g_names.result = E_FAIL;
  EXPECT_EQ(MakeProtocolBusName(L"protocol.im", 0x6010009), CString());
  // Five names have been asked for by now, three with S_OK and two with other results, so a bad
  // result does not cause a new lookup either.
  EXPECT_EQ(g_names.lookups, 1);  // the service is looked up once and kept
}

TEST_F(NamesFixture, FailedFirstLookupIsNeverRetried) {
  {
    // Covers the fixture's working class for this block, so the first lookup of the process state
    // just reset is the one that fails.
    qx::zqcore::ScopedClassOverride failing(__uuidof(ProtocolNameService), [](REFIID, void** ppv) {
      *ppv = nullptr;
      return E_FAIL;
    });
    EXPECT_EQ(MakeProtocolBusName(L"protocol.im", 0x6020015), CString());
  }
  // With the object table emptied, the remembered failure is the one thing left that can keep the
  // next call from reaching the working service.
  ForgetNameServiceInstance();
  // The working service is back, but the process has given up on it.
  EXPECT_EQ(MakeProtocolBusName(L"protocol.im", 0x6020015), CString());
  // Zero shows that the fixture's factory was not even tried, which an empty name alone would not
  // tell.
  EXPECT_EQ(g_names.lookups, 0);
}

// The dot is added when the base lacks one and not doubled when it is there, and an empty suffix
// still leaves the dot. The suffix is Base64 of the text's code page bytes: "123" gives "MTIz".
TEST(SubscriptionNames, OneFinalDotAndAnEncodedSuffixThatDecodesBack) {
  EXPECT_EQ(BuildSubscriptionName(L"im.biz.tribe.recommendtribe", L""), CString(L"im.biz.tribe.recommendtribe."));
  EXPECT_EQ(BuildSubscriptionName(L"protocol.im.6020015.", L""), CString(L"protocol.im.6020015."));
  EXPECT_EQ(BuildSubscriptionName(L"a", L"123"), CString(L"a.MTIz"));
  // 30 GBK characters of two bytes each: 60 bytes, 80 Base64 characters, so one line break.
  std::wstring id;
  for (int i = 0; i < 30; ++i) id += L"\u90e8";
  // Makes 62 bytes, which is not a multiple of three, so the round trip also covers an incomplete
  // last group.
  id += L"x1";
  const CString name = BuildSubscriptionName(L"im.ui.tribe.", id.c_str());
  const std::wstring s = name.GetString();
  const size_t start = std::wstring(L"im.ui.tribe.").size();
  // Guards the substr calls below, which need characters beyond the line break at offset 76.
  ASSERT_GT(s.size(), start + 78);
  EXPECT_EQ(s.substr(start + 76, 2), L"\r\n");
  // The line break is part of the name, so decoding has to pass over it to give the id back.
  EXPECT_EQ(std::wstring(DecodeNameSuffix(s.substr(start).c_str()).GetString()), id);
  EXPECT_EQ(std::wstring(DecodeNameSuffix(L"M!T@Iz").GetString()), L"123");  // garbage is skipped
}

TEST(TextFormats, OutsideTextsFillOnlyTextPlaceholders) {
  struct Case {
    const wchar_t* format;
    std::vector<CString> texts;
    const wchar_t* want;
  } cases[] = {
      {L"%s cannot join tribe %s.", {L"bob", L"10001"}, L"bob cannot join tribe 10001."},
      {L"Tribe %s has been disabled.", {L"%n%s"}, L"Tribe %n%s has been disabled."},
      {L"100%% %d %s", {L"a"}, L"100% %d a"},
      {L"%s and %s", {L"only"}, L"only and "},
  };
  // The cases show that an inserted text is not scanned again ("%n%s" stays as it is), that "%%"
  // becomes "%", that "%d" is left alone, and that a "%s" without a text becomes empty.
  for (const Case& c : cases) {
    // The texts are passed as a braced list, whose length is fixed when compiling, so the two
    // sizes need separate calls.
    CString got;
    if (c.texts.size() == 2)
      got = FillTextFormat(c.format, {c.texts[0], c.texts[1]});
    else
      got = FillTextFormat(c.format, {c.texts[0]});
    EXPECT_EQ(std::wstring(got.GetString()), c.want) << qx::WideToUtf8Std(c.format);
  }
}

// Wraps the bytes without looking at them, which lets the tests put cut or overlong packets on the
// same path as good ones.
IXParamPtr PacketTree(const std::string& bytes) { return MakeTribeNotifyData(bytes); }

// Reading must use up the data exactly: one byte less and one byte more are both refused. A null
// parameter and an object that is no tree have result codes of their own, while bad bytes give
// E_FAIL.
TEST(TribePackets, UnpackTakesExactlyTheFieldsAndRefusesEverythingElse) {
  CImRspAskJointribe in;
  in.m_retcode = 3;
  in.m_tribeId = "10001";
  in.m_text = "\xb2\xbf";  // GBK for one character
  const std::string good = in.PackData();

  CImRspAskJointribe out;
  EXPECT_EQ(UnpackTribePacket(PacketTree(good), out), S_OK);
  EXPECT_EQ(out.m_retcode, 3);
  EXPECT_EQ(out.m_tribeId, "10001");
  EXPECT_EQ(out.m_text, in.m_text);

  struct Case {
    const char* what;
    IUnknownPtr param;
    HRESULT want;
  } cases[] = {
      {"null", nullptr, E_POINTER},
      {"no tree", IUnknownPtr(new CIMTextMessageVector, false), E_NOINTERFACE},
      {"short", PacketTree(good.substr(0, good.size() - 1)), E_FAIL},
      {"trailing", PacketTree(good + "x"), E_FAIL},
      {"length beyond data", PacketTree(std::string("\x01\xff\xff\xff\x7f", 5)), E_FAIL},
      {"empty", PacketTree(""), E_FAIL},
  };
  // In "length beyond data" the last four bytes read as the little-endian length 0x7fffffff with
  // nothing behind them, so the length must be compared with what is left before it is used.
  for (const Case& c : cases) {
    // A new packet for each case, so no field read in an earlier case is carried over.
    CImRspAskJointribe p;
    EXPECT_EQ(UnpackTribePacket(c.param, p), c.want) << c.what;
  }

  CImNtfTribeSysmsg sys;
  sys.m_tribeId = "7";
  // The kinds are plain bytes: 'B' is 0x42 and '@' is 0x40, the values the system message tests
  // below write in hex.
  sys.m_entries.push_back({'B', "<a/>"});
  sys.m_entries.push_back({'@', "<b/>"});
  CImNtfTribeSysmsg back;
  ASSERT_EQ(UnpackTribePacket(PacketTree(sys.PackData()), back), S_OK);
  ASSERT_EQ(back.m_entries.size(), 2u);
  EXPECT_EQ(back.m_entries[1].kind, '@');
  EXPECT_EQ(back.m_entries[1].xml, "<b/>");
  // A list count larger than the data left is refused before anything is reserved.
  std::string huge = std::string("\x01\x00\x00\x00" "7", 5) + std::string("\xff\xff\xff\x0f", 4);
  // Calls UnpackData directly, as UnpackTribePacket turns bad data into E_FAIL and would hide the
  // reason. The id "7" takes five bytes, then the count reads as 0x0fffffff with no entries after
  // it.
  EXPECT_EQ(back.UnpackData(huge, ""), PACK_LENGTH_ERROR);
}

// Copying a list shares its storage, and the first write through at() gives the writer its own.
// The other list must keep its old text.
TEST(TribePackets, ListCopiesShareUntilOneIsWritten) {
  SharedTextList<std::string> a;
  a.push_back("one");
  SharedTextList<std::string> b = a;
  EXPECT_TRUE(b.SharesWith(a));
  // Index 0 is written through the copy, so the original is the one that would change if the
  // storage were still shared.
  b.at(0) = "two";
  EXPECT_FALSE(b.SharesWith(a));
  EXPECT_EQ(a[0], "one");
  EXPECT_EQ(b[0], "two");
}

// ---- the manager on the bus ---------------------------------------------------------------------

struct TribeStub final : ComObject<ITribe> {
  explicit TribeStub(BYTE s) : state(s) {}
  // Answers with the same state as FillTribeInfo, so the tests hold whichever of the two the
  // manager reads.
  HRESULT GetState(LONG* s) override {
    *s = state;
    return S_OK;
  }
  // Sets the state and leaves the record's other fields as the caller passed them.
  HRESULT FillTribeInfo(TribeInfoRecord* info) override {
    info->state = state;
    return S_OK;
  }
  BYTE state;
};
// Read at the moment GetTribeInfo is called, so a test can change it between two packets without
// making the service again.
BYTE g_tribeState = 0;
struct TribeServiceStub final : ComObject<ITribeService> {
  // Ignores the tribe id: every tribe exists and has the state in g_tribeState, even for a packet
  // whose id is left empty.
  HRESULT GetTribeInfo(BSTR, ITribe** tribe) override {
    *tribe = new TribeStub(g_tribeState);
    return S_OK;
  }
};

// Runs a real manager on a fresh bus and watches what it does from outside: message boxes through
// Boxes(), and calls through the records of the services. The manager resolves its names and
// subscribes while it is being made, so everything it looks up must be in place before New().
class ManagerFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    qx::zqcore::ResetDefaultBusForTesting();
    qxtest::ResetProtocolNameService();
    ForgetNameServiceInstance();
    qx::ui::ResetMessageBoxesForTesting();
    qx::services::ClearTribeServiceCalls();
    qx::services::ResetQXLoginSessionForTesting();
    // Comes last because the constructor asks for the protocol names and subscribes on the bus
    // reset above; a bus reset after it would drop those subscriptions.
    mgr = New();
  }
  // Made with no reference: the caller takes the first.
  static CTribeProtocolManager* New() {
    auto* p = new CTribeProtocolManager;
    p->AddRef();
    return p;
  }
  void TearDown() override {
    // Released before the bus is reset, while the bus it subscribed on still exists.
    mgr->Release();
    qx::ui::ResetMessageBoxesForTesting();
    qxtest::ResetProtocolNameService();
    ForgetNameServiceInstance();
    qx::zqcore::ResetDefaultBusForTesting();
  }
  // The tests look at boxes and calls as soon as this returns, so they rely on the handlers having
  // run by then.
  static void Send(const CString& name, IUnknown* param) {
    IMessageBusPtr bus;
    GetMessageBus(bus, L"");
    SendBusMessage(bus, name.GetString(), param, nullptr);
  }
  // Packs the packet the way a sender would, so each use also checks that PackData and the
  // manager's unpacking agree.
  template <class P>
  static void SendPacket(const CString& name, const P& packet) {
    Send(name, PacketTree(packet.PackData()));
  }
  // The boxes shown since the last call: text, flags and whether an owner was given.
  static std::vector<qx::ui::MessageBoxRecord> Boxes() {
    // Copied before the records are cleared, so each case of a loop sees its own boxes and not
    // those of the case before.
    auto r = qx::ui::MessageBoxRecords();
    qx::ui::ClearMessageBoxRecords();
    return r;
  }
  // The fixture owns one reference. A test may release it and put in another manager, but must
  // leave a valid one here, because TearDown releases it.
  CTribeProtocolManager* mgr = nullptr;
  qx::zqcore::ScopedClassOverride tribes_{CLSID_TribeService,
                                          [](REFIID iid, void** ppv) { return HandOut(new TribeServiceStub, iid, ppv); }};
};

TEST_F(ManagerFixture, SubscribesUnderTheSeventeenNames) {
  EXPECT_EQ(mgr->AskJoinRspName(), CString(L"protocol.im.6010009"));
  EXPECT_EQ(mgr->TribeMsgName(), CString(L"protocol.im.6020015"));
  // A row ending in a dot also takes names that go on after it: tests below send
  // "protocol.im.6010009.10001" to reach "protocol.im.6010009.". Rows without the dot are sent
  // under exactly that name. "recommendtribe" and "recommandtribe" are two separate rows carrying
  // different packets, so neither spelling may be changed to match the other.
  const wchar_t* names[] = {
      L"im.biz.tribe.imntfaskjointribe.", L"im.biz.tribe.imrspexamaskjointribe.", L"im.biz.tribe.imrspvisittribe",
      L"im.biz.tribe.imrspquittribe.", L"im.biz.tribe.imrspclosetribe.", L"im.biz.tribe.imntfinvitetribe",
      L"im.biz.tribe.imrspaddtribeblack.", L"im.biz.tribe.imrspchgleveltribemember.", L"protocol.im.1020040",
      L"im.ui.tribe.shallowlogintimeout", L"im.biz.tribe.recommendtribe.", L"im.biz.tribe.authrecommend.",
      L"im.biz.tribe.recommandtribe.", L"protocol.im.6010009.", L"protocol.im.6020015.", L"protocol.im.6010008",
      L"protocol.im.6020017.",
  };
  for (const wchar_t* n : names) EXPECT_TRUE(mgr->HasRegisteredMessage(n)) << qx::WideToUtf8Std(n);
}

TEST_F(ManagerFixture, WithoutNamingServiceTheProtocolRowsAreLeftOut) {
  // The manager from SetUp has already resolved its names, so a new one has to be made under the
  // failing lookup.
  mgr->Release();
  qxtest::ResetProtocolNameService();
  qx::zqcore::ScopedClassOverride none(__uuidof(ProtocolNameService), [](REFIID, void** ppv) {
    *ppv = nullptr;
    return E_NOINTERFACE;
  });
  ForgetNameServiceInstance();
  mgr = New();
  EXPECT_TRUE(mgr->TribeSysMsgName().IsEmpty());
  // An empty protocol name would give "." for a row with a final dot and "" for a row without one.
  // Neither may be subscribed, as it could match messages meant for others.
  EXPECT_FALSE(mgr->HasRegisteredMessage(L"."));
  EXPECT_FALSE(mgr->HasRegisteredMessage(L""));
  // Rows with fixed names do not depend on the naming service and stay.
  EXPECT_TRUE(mgr->HasRegisteredMessage(L"im.biz.tribe.imrspvisittribe"));
}

// A record tree with one 8-bit field, written the way the layer's records are.
IXParamPtr ByteRecord(const wchar_t* field, BYTE value) {
  // The field name is a member because the two answers sent this way name their code differently,
  // "retcode" and "m_rspCode". They travel as field trees, so they go through Send and not
  // SendPacket.
  struct One {
    const wchar_t* name;
    BYTE v;
    void Serialize(XParamNodeWriter& w) const { WriteXParamField(w, XParamField<const BYTE>(name, &v)); }
  };
  IXParamPtr tree;
  EXPECT_EQ(ZqXParamFromClass(&tree, One{field, value}), S_OK);
  return tree;
}

// One row of a result table: the code put in the answer and the box it must lead to.
struct BoxCase {
  BYTE code;
  const wchar_t* text;  // null: no box
  // Compared as a whole value; ignored when text is null.
  UINT flags;
};

// Expects exactly one box or none. The ASSERT leaves this helper but not the calling test, so
// callers that go on to read boxes[0] check for an empty list again.
void ExpectBoxes(const std::vector<qx::ui::MessageBoxRecord>& boxes, const BoxCase& c, const char* what) {
  if (!c.text) {
    EXPECT_TRUE(boxes.empty()) << what << " code " << int(c.code);
    return;
  }
  ASSERT_EQ(boxes.size(), 1u) << what << " code " << int(c.code);
  EXPECT_EQ(boxes[0].text, c.text) << what << " code " << int(c.code);
  EXPECT_EQ(boxes[0].flags, c.flags) << what << " code " << int(c.code);
  EXPECT_EQ(boxes[0].owner, nullptr);
}

TEST_F(ManagerFixture, AskJoinResultsFollowTheirTable) {
  const BoxCase cases[] = {
      {0, nullptr, 0},
      {7, nullptr, 0},
      {10, nullptr, 0},
      {1, L"The tribe does not exist.", 0x10},
      {3, L"bob cannot join tribe 10001.", 0x10},
      {8, L"bob is not allowed to join tribe 10001.", 0x10},
      {11, L"You have joined as many tribes as allowed.", 0x10},
      {12, L"You could not join the tribe. Please try again later.", 0x10},
      {200, L"You could not join the tribe. Please try again later.", 0x10},
      {5, nullptr, 0},
      {6, nullptr, 0},
  };
  // Code 200 stands for codes without an entry and gets the same text as 12. For 3 and 8 the
  // packet's text fills the first placeholder and the tribe id the second, giving "bob cannot join
  // tribe 10001."
  for (const BoxCase& c : cases) {
    CImRspAskJointribe p;
    p.m_retcode = c.code;
    p.m_tribeId = "10001";
    p.m_text = "bob";
    SendPacket(L"protocol.im.6010009.10001", p);
    ExpectBoxes(Boxes(), c, "askjoin");
  }
  // The calls are not cleared inside the loop, so exactly two of them also shows that the other
  // nine codes reach no service. Codes 5 and 6 are sent last, in that order.
  auto calls = qx::services::GetTribeServiceCalls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].op, "TribeProtocol.11");  // code 5
  EXPECT_EQ(calls[1].op, "TribeProtocol.10");  // code 6
  EXPECT_EQ(calls[1].args, (std::vector<std::wstring>{L"10001", L"bob"}));
}

TEST_F(ManagerFixture, ExaminationVisitAndMemberLevelTables) {
  const BoxCase exam[] = {{0, nullptr, 0},
                          {6, L"The join request has expired.", 0x10},
                          {7, L"The join request could not be answered. Please try again later.", 0x10}};
  // Sets nothing but the code, as these texts have no placeholder to fill.
  for (const BoxCase& c : exam) {
    CImRspExamAskjointribe p;
    p.m_retcode = c.code;
    SendPacket(L"im.biz.tribe.imrspexamaskjointribe.1", p);
    ExpectBoxes(Boxes(), c, "exam");
  }
  const BoxCase visit[] = {{3, L"You are not a member of this tribe.", 0x10},
                           {11, L"You have joined as many tribes as allowed.", 0x10},
                           {9, nullptr, 0}};
  for (const BoxCase& c : visit) {
    CImRspVisitTribe p;
    p.m_retcode = c.code;
    p.m_tribeId = "10001";
    SendPacket(L"im.biz.tribe.imrspvisittribe", p);
    ExpectBoxes(Boxes(), c, "visit");
  }
  const struct {
    BYTE state;
    const wchar_t* text;
  } states[] = {{5, L"The tribe has been closed."}, {2, L"The tribe is not available at the moment."}, {4, nullptr}};
  // Result code 2 of a visit has no text of its own: the manager asks the tribe service and
  // chooses by the tribe's state. State 5 gives the closed text, 2 the unavailable text, and 4 no
  // box.
  for (const auto& s : states) {
    // Must be set before the packet is sent, because the stub hands out this value while the
    // packet is being handled.
    g_tribeState = s.state;
    CImRspVisitTribe p;
    p.m_retcode = 2;
    SendPacket(L"im.biz.tribe.imrspvisittribe", p);
    ExpectBoxes(Boxes(), {2, s.text, 0x10}, "visit state");
  }
  const BoxCase level[] = {{0, nullptr, 0},
                           {4, nullptr, 0},
                           {254, nullptr, 0},
                           {2, L"You may not change the level of this member.", 0x30},
                           {255, L"The member level could not be changed. Please try again later.", 0x30}};
  // 254 is silent while its neighbour 255 gets the general failure text, so the silent codes are
  // single values and not a range.
  for (const BoxCase& c : level) {
    Send(L"im.biz.tribe.imrspchgleveltribemember.1", ByteRecord(L"retcode", c.code));
    ExpectBoxes(Boxes(), c, "level");
  }
  // Code 3 alone has a text here; 2 stands for the codes that pass without a box. The casts make
  // the list one of BYTE, which ByteRecord takes.
  for (BYTE code : {BYTE(2), BYTE(3)}) {
    Send(L"im.biz.tribe.imrspaddtribeblack.1", ByteRecord(L"m_rspCode", code));
    ExpectBoxes(Boxes(), {code, code == 3 ? L"The tribe's black list is full." : nullptr, 0x10}, "black");
  }
}

TEST_F(ManagerFixture, InviteAnswerUsesTheApplicationCaptionAndCloseFillsTheTribeId) {
  const BoxCase invite[] = {{0, nullptr, 0},
                            {2, nullptr, 0},
                            {1, L"You have joined as many tribes as allowed.", 0},
                            {9, L"The invitation could not be accepted. Please try again later.", 0}};
  // Any failure without its own text, here 9, gets the general one. These boxes carry no flags and
  // a shorter caption than the close box below.
  for (const BoxCase& c : invite) {
    CImRspOninviteJointribe p;
    p.m_retcode = c.code;
    SendPacket(L"protocol.im.6010008", p);
    auto boxes = Boxes();
    ExpectBoxes(boxes, c, "invite");
    if (!boxes.empty()) {
      EXPECT_EQ(boxes[0].caption, L"DedUdiderivo");
    }
  }
  CImRspCloseTribe close;
  close.m_tribeId = "10002";
  SendPacket(L"im.biz.tribe.imrspclosetribe.1", close);
  auto boxes = Boxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, L"Tribe 10002 has been disabled.");
  EXPECT_EQ(boxes[0].flags, 0x40u);
  EXPECT_EQ(boxes[0].caption, L"DedUdiderivo Workbench");
  CImRspQuitTribe quit;
  SendPacket(L"im.biz.tribe.imrspquittribe.1", quit);
  EXPECT_TRUE(Boxes().empty());
  // Data that does not unpack shows nothing.
  Send(L"im.biz.tribe.imrspclosetribe.1", PacketTree("\x01"));
  // A null parameter must be turned away like bad bytes, with no box and no crash.
  Send(L"im.biz.tribe.imrspclosetribe.1", nullptr);
  EXPECT_TRUE(Boxes().empty());
}

TEST_F(ManagerFixture, NoticesArePassedOnToTheirServices) {
  // An empty tree is enough, because these two handlers hand the parameter on without reading
  // fields from it.
  IXParamPtr tree = CreateIXParam();
  Send(L"im.biz.tribe.imntfinvitetribe", tree);
  Send(L"protocol.im.1020040", tree);
  Send(L"protocol.im.1020040", nullptr);  // nothing for a null parameter
  auto calls = qx::services::GetTribeServiceCalls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].op, "TribeProtocol.14");
  auto binding = qx::services::GetBindAccountCalls();
  // One call for two sends, as the null one was dropped.
  ASSERT_EQ(binding.size(), 1u);
  EXPECT_EQ(binding[0].op, "SetNetBuffer");
  EXPECT_EQ(binding[0].numbers, std::vector<LONG>{1});
  // Unlike 1020040, this message needs no parameter: its arrival alone brings up the box.
  Send(L"im.ui.tribe.shallowlogintimeout", nullptr);
  auto boxes = Boxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].flags, 0x10u);
}

}  // namespace

// ---- join requests, system messages and recommendations ------------------------------------------

namespace {

// What the message store was asked to do. Kept outside the stub because the override makes the
// stub itself, and replaced by an empty one before each case that counts.
struct StoreLog {
  std::vector<CIMTextMessage> added;
  // One row per NotifyChatOpened call: kind, id, second id and flag, the numbers turned into text
  // so that a row can be compared at once.
  std::vector<std::vector<std::wstring>> opened;
};
StoreLog g_store;

class MessageStoreStub final : public ComObject<IMessageBoxService> {
 public:
  // Succeeds with nothing to hand out, so the store looks empty to whoever asks.
  HRESULT GetPendingMessages(IUnknown** m) override {
    *m = nullptr;
    return S_OK;
  }
  HRESULT GetMessageInfos(LONG, IUnknown** i) override {
    *i = nullptr;
    return S_OK;
  }
  HRESULT AddMessages(LONG kind, const CIMTextMessage* m, ULONG count) override {
    // The messages are copied, since the array belongs to the caller. Other kinds are dropped, so
    // a test that finds a message here has also checked that it was stored under kind 4.
    if (kind == 4 && m) g_store.added.insert(g_store.added.end(), m, m + count);
    return S_OK;
  }
  HRESULT NotifyChatOpened(LONG kind, BSTR id, BSTR second, LONG flag) override {
    g_store.opened.push_back({std::to_wstring(kind), id, second, std::to_wstring(flag)});
    return S_OK;
  }
};

// Adds a signed-in user and a recording message store to the manager on the bus, for messages that
// end in a stored request or a service call and not in a box.
class JoinFixture : public ManagerFixture {
 protected:
  void SetUp() override {
    ManagerFixture::SetUp();
    g_store = StoreLog{};
    qx::services::LoginSession s;
    s.vzLogined = s.qxLogined = true;
    s.site = L"dodavero";
    s.account = L"alice";
    // Set after the manager is made, so the user's id must be read when a message arrives and not
    // kept from construction. Site and account together form "dodaveroalice", the receiver of a
    // pending request.
    qx::services::SetLoginSessionForTesting(s);
  }
  void TearDown() override {
    qx::services::ResetLoginServiceForTesting();
    ManagerFixture::TearDown();
  }
  // Everything but the kind is fixed, so a difference between two calls comes from the kind or
  // from the AddTribeReq setting.
  static void AskJoin(BYTE kind) {
    CImNtfAskJointribe n;
    n.m_tribeId = "10001";
    n.m_senderId = "dodaverodave";
    n.m_kind = kind;
    n.m_text = "Please add me";
    SendPacket(L"im.biz.tribe.imntfaskjointribe.10001", n);
  }
  // Reads and clears, so the next call reports what happened since. Tests that need the arguments
  // read the service calls directly.
  static std::vector<std::string> TribeOps() {
    std::vector<std::string> ops;
    for (auto& c : qx::services::GetTribeServiceCalls()) ops.push_back(c.op);
    qx::services::ClearTribeServiceCalls();
    return ops;
  }
  qx::zqcore::ScopedClassOverride store_{CLSID_MessageBoxService,
                                         [](REFIID iid, void** ppv) { return HandOut(new MessageStoreStub, iid, ppv); }};
};

TEST_F(JoinFixture, TheSettingDecidesBetweenPendingAnswerAndNothing) {
  const struct {
    const wchar_t* setting;
    bool pending;
    bool answered;
  } cases[] = {{L"", true, false}, {L"0", true, false}, {L"abc", true, false}, {L"1", false, true}, {L"2", false, false}};
  // An empty setting and text that is no number act like "0" and store a pending request. "1"
  // answers through the service without storing, and "2" does neither.
  for (const auto& c : cases) {
    g_store = StoreLog{};
    // Changed while the same manager lives on, so the setting has to be read for every request.
    ASSERT_TRUE(IMCU_SetConfig(L"AddTribeReq", c.setting));
    AskJoin(2);
    const std::string what = qx::WideToUtf8Std(c.setting);
    EXPECT_EQ(g_store.added.size(), c.pending ? 1u : 0u) << what;
    auto ops = TribeOps();
    EXPECT_EQ(ops.size(), c.answered ? 1u : 0u) << what;
    if (c.answered) {
      EXPECT_EQ(ops[0], "TribeProtocol.12");
    }
  }
  // Only kind 2 is a join request.
  ASSERT_TRUE(IMCU_SetConfig(L"AddTribeReq", L"0"));
  g_store = StoreLog{};
  AskJoin(1);
  AskJoin(3);
  EXPECT_TRUE(g_store.added.empty());
}

TEST_F(JoinFixture, APendingRequestCarriesTheRequestAndItsType) {
  ASSERT_TRUE(IMCU_SetConfig(L"AddTribeReq", L""));
  AskJoin(2);
  ASSERT_EQ(g_store.added.size(), 1u);
  const CIMTextMessage& m = g_store.added[0];
  EXPECT_EQ(m.contactId, CString(L"dodaveroalice"));
  EXPECT_EQ(m.senderId, CString(L"dodaverodave"));
  EXPECT_EQ(m.groupId, CString(L"10001"));
  EXPECT_EQ(m.text, CString(L"Please add me"));
  EXPECT_EQ(m.tag, CString(L"KTP"));
  EXPECT_EQ(m.type, 2);
  // The time of arrival is not known beforehand; a lower bound is enough to catch a field left at
  // zero.
  EXPECT_GT(m.time, 1600000000);
  ASSERT_EQ(g_store.opened.size(), 1u);
  // The store is also told of the chat, with the sender first, the tribe second and -1 as the
  // flag.
  EXPECT_EQ(g_store.opened[0], (std::vector<std::wstring>{L"4", L"dodaverodave", L"10001", L"-1"}));

  // A join request inside a system message keeps a new message's type.
  g_store = StoreLog{};
  CImNtfTribeSysmsg sys;
  sys.m_tribeId = "10001";
  // The entry's text is a run of elements without a common root. fromId becomes the sender and
  // info the message text.
  sys.m_entries.push_back({0x40, "<toId>x</toId><fromId>dodaveroeve</fromId><info>hi</info><tribeId>10001</tribeId>"});
  SendPacket(L"protocol.im.6020017.10001", sys);
  ASSERT_EQ(g_store.added.size(), 1u);
  EXPECT_EQ(g_store.added[0].type, 0);
  EXPECT_EQ(g_store.added[0].senderId, CString(L"dodaveroeve"));
  EXPECT_EQ(g_store.added[0].text, CString(L"hi"));
}

TEST_F(JoinFixture, SystemMessageEntriesAreWalkedInOrder) {
  CImNtfTribeSysmsg sys;
  sys.m_tribeId = "10001";
  sys.m_entries.push_back({0x42, "<tribeName>Fans</tribeName><remark>r</remark>"});
  // A kind without a handler is passed over and the walk goes on: four entries lead to three
  // calls.
  sys.m_entries.push_back({0x58, "<tribeName>skipped</tribeName>"});
  sys.m_entries.push_back({0x43, "<fromId>boss</fromId><info>ok?</info><validCode>v1</validCode>"
                                 "<tribeName>Fans</tribeName><groupId>12</groupId>"});
  // An empty groupId does not stop the entry from being handed on.
  sys.m_entries.push_back({0x43, "<fromId>boss</fromId><groupId></groupId>"});
  SendPacket(L"protocol.im.6020017.10001", sys);
  auto calls = qx::services::GetTribeServiceCalls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].op, "TribeProtocol.13");
  // The id comes from the packet itself, as the entry's text has none; name and remark come from
  // the entry.
  EXPECT_EQ(calls[0].args, (std::vector<std::wstring>{L"10001", L"Fans", L"r"}));
  EXPECT_EQ(calls[1].op, "TribeProtocol.14");
  EXPECT_EQ(calls[2].op, "TribeProtocol.14");

  // The examination request's tree, as the tribe protocol service reads it.
  IXParamPtr seen;
  // Stands in for the tribe protocol service to keep the tree given to OnInvitation; the recorded
  // calls used above show that it was called but not what the tree holds. The other methods just
  // succeed.
  struct Capture final : ComObject<ITribeProtocolService> {
    explicit Capture(IXParamPtr* out) : out_(out) {}
    HRESULT OnAskJoinNeedsValidation(BSTR, BSTR) override { return S_OK; }
    HRESULT OnAskJoinNeedsAnswer(BSTR, BSTR) override { return S_OK; }
    HRESULT AnswerJoinRequest(BSTR, BSTR, BSTR, LONG) override { return S_OK; }
    HRESULT ShowSystemMessage(BSTR, BSTR, BSTR) override { return S_OK; }
    HRESULT OnInvitation(IUnknown* p) override {
      *out_ = QueryXParam(p);
      return S_OK;
    }
    HRESULT ShowRecommendation(BSTR, BSTR, BSTR, BSTR, LONG, LONG) override { return S_OK; }
    IXParamPtr* out_;
  };
  const struct {
    const char* group;
    LONGLONG want;
  } groups[] = {{"12", 12}, {"", 0}, {"x7", 0}};
  // Group text that is empty or no number ends up as 0 in nGroup and the request is still sent.
  for (const auto& g : groups) {
    // The object table still holds the service of the previous round or of the packet above;
    // unless it is removed, the new override is not asked.
    GetCorePtr()->RemoveInstance(__uuidof(TribeProtocolService), L"");
    IXParamPtr* slot = std::addressof(seen);  // the smart pointer's own & gives its raw slot
    qx::zqcore::ScopedClassOverride capture(__uuidof(TribeProtocolService), [slot](REFIID iid, void** ppv) {
      return HandOut(new Capture(slot), iid, ppv);
    });
    CImNtfTribeSysmsg one;
    one.m_tribeId = "10001";
    one.m_entries.push_back({0x43, std::string("<fromId>boss</fromId><validCode>v1</validCode><groupId>") + g.group +
                                       "</groupId>"});
    SendPacket(L"protocol.im.6020017.10001", one);
    // The variable is emptied at the end of each round, so a value here comes from this packet.
    ASSERT_TRUE(seen) << g.group;
    TribeJoinReqParam req;
    ASSERT_EQ(ZqXParamToClass(seen.GetInterfacePtr(), req), S_OK);
    EXPECT_EQ(req.nGroup, g.want) << g.group;
    EXPECT_EQ(req.sTribeId, CString(L"10001"));
    EXPECT_EQ(req.sManageId, CString(L"boss"));
    EXPECT_EQ(req.sValidateCode, CString(L"v1"));
    seen = nullptr;
  }
  // Drops the last Capture, so that the next lookup has to go through the failing override below.
  GetCorePtr()->RemoveInstance(__uuidof(TribeProtocolService), L"");

  // Without the tribe protocol service the walk stops at the first entry that needs it.
  qx::zqcore::ScopedClassOverride none(__uuidof(TribeProtocolService), [](REFIID, void** ppv) {
    *ppv = nullptr;
    return E_FAIL;
  });
  // With "0" the join entry would be stored if it were reached, so the empty store shows that the
  // walk ended at the 0x42 entry before it.
  ASSERT_TRUE(IMCU_SetConfig(L"AddTribeReq", L"0"));
  CImNtfTribeSysmsg stop;
  stop.m_tribeId = "10001";
  stop.m_entries.push_back({0x42, "<tribeName>Fans</tribeName>"});
  stop.m_entries.push_back({0x40, "<fromId>eve</fromId><tribeId>10001</tribeId>"});
  g_store = StoreLog{};
  SendPacket(L"protocol.im.6020017.10001", stop);
  EXPECT_TRUE(g_store.added.empty());
  // Leaves no instance in the table for the tests that follow.
  GetCorePtr()->RemoveInstance(__uuidof(TribeProtocolService), L"");
}

TEST_F(JoinFixture, RecommendationsJoinTheirListAndAnswersShowTheirBox) {
  const struct {
    std::vector<std::string> list;
    const wchar_t* joined;  // null: no call
  } cases[] = {{{"a", "b", "c"}, L"a/b/c"}, {{"a"}, L"a"}, {{}, nullptr}};
  // List items are joined with "/" and none after the last: a, b, c give "a/b/c". An empty list
  // makes no call at all. The joined text goes between the second and third fields.
  for (const auto& c : cases) {
    CImNtfRecommendTribe n;
    n.m_first = "f";
    n.m_second = "s";
    n.m_third = "t";
    for (auto& x : c.list) n.m_list.push_back(x);
    SendPacket(L"im.biz.tribe.recommandtribe.1", n);
    auto calls = qx::services::GetTribeServiceCalls();
    qx::services::ClearTribeServiceCalls();
    if (!c.joined) {
      EXPECT_TRUE(calls.empty());
      continue;
    }
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].args, (std::vector<std::wstring>{L"f", L"s", c.joined, L"t"}));
    EXPECT_EQ(calls[0].numbers, (std::vector<LONG>{0, 0}));
  }
  const struct {
    BYTE code;
    const char* second;
    const wchar_t* text;
    UINT flags;
  } auth[] = {{0, "", L"The recommendation was accepted.", 0x40},
              {4, "", L"The recommendation could not be answered. Please try again later.", 0x10},
              {0, "x", nullptr, 0}};
  // The box depends on m_second as well as on the code: code 0 shows the accepted text when it is
  // empty and nothing when it holds "x".
  for (const auto& a : auth) {
    CImRspAuthRecommend r;
    r.m_retcode = a.code;
    r.m_second = a.second;
    SendPacket(L"im.biz.tribe.authrecommend.1", r);
    auto boxes = Boxes();
    ExpectBoxes(boxes, {a.code, a.text, a.flags}, "auth");
    if (!boxes.empty()) {
      EXPECT_EQ(boxes[0].caption, L"Tribe recommendation");
    }
  }
  CImRspRecommendTribe rec;
  rec.m_retcode = 1;
  // The row spelt "recommendtribe" carries the answer to the user's own recommendation; the notice
  // above came in under "recommandtribe".
  SendPacket(L"im.biz.tribe.recommendtribe.1", rec);
  auto boxes = Boxes();
  ExpectBoxes(boxes, {1, L"The tribe could not be recommended. Please try again later.", 0x10}, "recommend");
  if (!boxes.empty()) {
    EXPECT_EQ(boxes[0].caption, L"Recommend tribe");
  }
}

}  // namespace
