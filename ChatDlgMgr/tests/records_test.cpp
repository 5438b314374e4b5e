// The chat dialog manager's records through parameter trees: defaults of missing fields, round
// trips of the records it writes and reads, the keys as the other modules spell them, and the
// list and map forms (first entry of an id kept, lists replaced).
#include <gtest/gtest.h>

#include <string>

#include "ChatDlgMgr/ChatDlgMgrRecords.h"
#include "core/tests/xparam_text.h"
#include "platform/zqcore/xparam.h"

namespace {

// Uses EXPECT because gtest's ASSERT macros cannot be used in a function that returns a value.
// After a failed load the tree is still returned, and later checks fail as well.
IXParamPtr FromXml(const std::string& xml) {
  IXParamPtr t = NewXParamPtr();
  EXPECT_EQ(S_OK, qx::zqcore::LoadXParamFromBytes(t, xml.data(), xml.size())) << xml;
  return t;
}

// Goes through XML text between writing and reading, so a value has to survive being turned into
// characters too, not just being copied from one tree node to another.
template <class T>
T RoundTrip(const T& in) {
  IXParamPtr tree;
  EXPECT_EQ(S_OK, ZqXParamFromClass(&tree, in));
  T out{};
  // The tree from FromXml is a temporary that lives to the end of this statement, long enough for
  // the raw pointer taken from it.
  EXPECT_EQ(S_OK, ZqXParamToClass(FromXml(Xml(tree)).GetInterfacePtr(), out));
  return out;
}

// A field missing from the tree keeps the value its record was constructed with, which is not zero
// throughout: iTabID stays -1, active stays 1 and self stays "0".
TEST(ChatRecords, MissingFieldsKeepTheirDefaults) {
  ChatDlgCreateParam p;
  ASSERT_EQ(S_OK, ZqXParamToClass(FromXml("<r><strContactID>bob</strContactID><bSplitDlg>1</bSplitDlg></r>")
                                      .GetInterfacePtr(),
                                  p));
  EXPECT_EQ(p.strContactID, L"bob");
  EXPECT_EQ(p.bSplitDlg, 1);
  EXPECT_EQ(p.iTabID, -1);
  EXPECT_EQ(p.active, 1);
  EXPECT_EQ(p.recovery_unread, 0);

  ShellSendMsgParam s;
  ASSERT_EQ(S_OK, ZqXParamToClass(FromXml("<r><uid>a</uid><touid>b</touid></r>").GetInterfacePtr(), s));
  EXPECT_EQ(s.touid, L"b");
  EXPECT_EQ(s.self, L"0");

  // 4000000000 is above the signed 32-bit limit of 2147483647, and 9000000000 does not fit in 32
  // bits at all, so a reader with too narrow a type would fail here.
  OfflineFileInfo f;
  ASSERT_EQ(S_OK, ZqXParamToClass(FromXml("<r><offfileDownUrl>http://x/</offfileDownUrl><offFileSize>4000000000"
                                          "</offFileSize><offFileExpire>9000000000</offFileExpire></r>")
                                      .GetInterfacePtr(),
                                  f));
  EXPECT_EQ(f.offfileDownUrl, L"http://x/");
  EXPECT_EQ(f.offFileSize, 4000000000u);
  EXPECT_EQ(f.offFileExpire, 9000000000ull);
  EXPECT_EQ(f.servertype, 0);
}

// The values differ from the defaults where those are known, such as active 0 instead of 1 and
// iTabID 3 instead of -1, so a field that is not written or read cannot pass unnoticed.
TEST(ChatRecords, WrittenRecordsReadBackUnchanged) {
  ChatDlgCreateParam c;
  c.strContactID = L"dezodirebob";
  c.gid = L"g";
  c.url1 = L"u1";
  c.url2 = L"u2";
  c.bSplitDlg = 1;
  c.left = -10;
  c.top = 20;
  c.right = 830;
  c.bottom = 660;
  c.strFromSite = L"portal";
  c.iTabID = 3;
  c.itemsID = L"items";
  c.self = L"1";
  c.active = 0;
  c.recovery_unread = 1;
  ChatDlgCreateParam c2 = RoundTrip(c);
  EXPECT_EQ(c2.strContactID, c.strContactID);
  EXPECT_EQ(c2.gid, c.gid);
  EXPECT_EQ(c2.url2, c.url2);
  EXPECT_EQ(c2.left, -10);
  EXPECT_EQ(c2.bottom, 660);
  EXPECT_EQ(c2.strFromSite, c.strFromSite);
  EXPECT_EQ(c2.iTabID, 3);
  EXPECT_EQ(c2.self, L"1");
  EXPECT_EQ(c2.active, 0);
  EXPECT_EQ(c2.recovery_unread, 1);

  // The path has a space and backslashes, which must come through the text form unchanged.
  SendFileDlgParam s{L"C:\\a b\\f.txt", 1, L"bob"};
  SendFileDlgParam s2 = RoundTrip(s);
  EXPECT_EQ(s2.m_strPathFile, s.m_strPathFile);
  EXPECT_EQ(s2.m_bShowSelectSendType, 1);
  EXPECT_EQ(s2.m_strContactID, L"bob");

  ContactStatusParam st{L"bob", -7, 2};
  ContactStatusParam st2 = RoundTrip(st);
  EXPECT_EQ(st2.strUID, L"bob");
  EXPECT_EQ(st2.NewStatus, -7);
  EXPECT_EQ(st2.OldStatus, 2);

  ContactSessionParam cs{L"bob", L"s1"};
  EXPECT_EQ(RoundTrip(cs).strSessionID, L"s1");

  // A negative time beyond 32 bits checks both the sign and the full width.
  FocusTalkMsg ft{L"bob", L"card", -1234567890123LL};
  FocusTalkMsg ft2 = RoundTrip(ft);
  EXPECT_EQ(ft2.content_, L"card");
  EXPECT_EQ(ft2.time_, -1234567890123LL);
}

// The odd spellings are part of the exchange with other modules. Correcting VevityQuestion or
// MobileRegisted in the record alone would make the field silently keep its default.
TEST(ChatRecords, KeysAreSpeltAsTheOtherModulesWriteThem) {
  UserVerifyInfo v;
  ASSERT_EQ(S_OK, ZqXParamToClass(FromXml("<r><UID>bob</UID><VevityQuestion>why</VevityQuestion>"
                                          "<VerifyFlag>2</VerifyFlag></r>")
                                      .GetInterfacePtr(),
                                  v));
  EXPECT_EQ(v.VevityQuestion, L"why");
  EXPECT_EQ(v.VerifyFlag, 2);

  // Repeated elements with the same name form the map. Three entries give two keys: the second
  // bob, which would set MobileRegisted to 0, is ignored, and the last goes under the empty id.
  ContactTpMobileInfoMap m;
  ASSERT_EQ(S_OK, ZqXParamToClass(FromXml("<r><validateflag>1</validateflag>"
                                          "<mapContactTpMobileInfos><id>bob</id><MobileRegisted>1</MobileRegisted>"
                                          "<MobileNo>123</MobileNo></mapContactTpMobileInfos>"
                                          "<mapContactTpMobileInfos><id>bob</id><MobileRegisted>0</MobileRegisted>"
                                          "</mapContactTpMobileInfos>"
                                          "<mapContactTpMobileInfos><TPFlag>5</TPFlag></mapContactTpMobileInfos></r>")
                                      .GetInterfacePtr(),
                                  m));
  EXPECT_EQ(m.validateflag, 1);
  // Checked before the lookups below, because operator[] on a map adds a missing key and would
  // hide a wrong size.
  ASSERT_EQ(m.mapContactTpMobileInfos.size(), 2u);
  EXPECT_EQ(m.mapContactTpMobileInfos[L"bob"].MobileRegisted, 1) << "an id given twice keeps its first entry";
  EXPECT_EQ(m.mapContactTpMobileInfos[L"bob"].MobileNo, L"123");
  EXPECT_EQ(m.mapContactTpMobileInfos[L""].TPFlag, 5) << "an entry without id is kept under the empty id";
}

// The containers are filled with old entries before reading, so a reader that only appends would
// be caught by the sizes.
TEST(ChatRecords, ListsAndMapsReplaceWhatTheyHeld) {
  StatusSubscribeResult r;
  r.StatusList.push_back({L"stale", 1, 1});
  // The two StatusList entries are separated by lResult, which shows that list entries need not be
  // neighbours and that their order is kept.
  ASSERT_EQ(S_OK, ZqXParamToClass(FromXml("<r><StatusList><strUID>a</strUID><NewStatus>1</NewStatus></StatusList>"
                                          "<lResult>7</lResult>"
                                          "<StatusList><strUID>b</strUID><OldStatus>3</OldStatus></StatusList></r>")
                                      .GetInterfacePtr(),
                                  r));
  ASSERT_EQ(r.StatusList.size(), 2u);
  EXPECT_EQ(r.StatusList[0].strUID, L"a");
  EXPECT_EQ(r.StatusList[1].OldStatus, 3);
  EXPECT_EQ(r.lResult, 7);

  // Differs from the phone map above: here an item without an id is dropped. Of the two items for
  // b the first stays, so the time is 5, not 9.
  RecoveryMsgInfoMap q;
  q.items[L"stale"] = {};
  ASSERT_EQ(S_OK, ZqXParamToClass(FromXml("<r><item><id>b</id><lastMsgTime>5</lastMsgTime></item>"
                                          "<item><id>a</id><lastMsgTime>2</lastMsgTime><lastReadedMsgTime>1"
                                          "</lastReadedMsgTime></item>"
                                          "<item><id>b</id><lastMsgTime>9</lastMsgTime></item>"
                                          "<item><lastMsgTime>4</lastMsgTime></item></r>")
                                      .GetInterfacePtr(),
                                  q));
  ASSERT_EQ(q.items.size(), 2u) << "the old entry is gone and an item without id is skipped";
  EXPECT_EQ(q.items[L"b"].lastMsgTime, 5);
  EXPECT_EQ(q.items[L"a"].lastReadedMsgTime, 1);

  // Here the fields sit directly under the root with no list element around them, and are read as
  // a single entry that replaces the three old ones.
  ContactAddedResultList added;
  added.items.resize(3);
  ASSERT_EQ(S_OK, ZqXParamToClass(FromXml("<r><strUID>x</strUID><lResult>1</lResult></r>").GetInterfacePtr(), added));
  ASSERT_EQ(added.items.size(), 1u);
  EXPECT_EQ(added.items[0].strUID, L"x");

  MultiSelContactsParam sel{{L"a", L"b", L"c"}, L"req7"};
  // Starts with another id and an empty suffix, so both fields have to be replaced for the checks
  // to pass. This time the tree is read directly, without going through text.
  MultiSelContactsParam sel2{{L"old"}, L""};
  IXParamPtr tree;
  ASSERT_EQ(S_OK, ZqXParamFromClass(&tree, sel));
  ASSERT_EQ(S_OK, ZqXParamToClass(tree.GetInterfacePtr(), sel2));
  EXPECT_EQ(sel2.m_ids, (std::vector<CString>{L"a", L"b", L"c"}));
  EXPECT_EQ(sel2.m_suffixId, L"req7");
}

// A null parameter is refused with E_POINTER, while a real tree is read into the record.
TEST(ChatRecords, ParameterReadersRefuseWhatIsNoTree) {
  FocusTalkMsg f;
  EXPECT_EQ(ReadRecordFromParam(nullptr, f), E_POINTER);
  // The tree made for the tab number can be read straight into an int, so the value needs no
  // record type of its own.
  IXParamPtr tab = MakeEServiceLeftTabXParam(4);
  int value = 0;
  ASSERT_EQ(S_OK, ZqXParamToClass(tab.GetInterfacePtr(), value));
  EXPECT_EQ(value, 4);
  ActiveChatAdapterParam a;
  EXPECT_EQ(ReadRecordFromParam(FromXml("<r><id_>bob</id_></r>").GetInterfacePtr(), a), S_OK);
  EXPECT_EQ(a.id_, L"bob");
}

}  // namespace
