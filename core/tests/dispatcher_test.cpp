// The protocol and command-line dispatcher end to end: parsing, the routes through the bus and the
// stand-in services, the site-application packet and its JSON body, the workbench call, the rellx
// domain rule and the message boxes that open only once the GUI loop runs.
#include "core/ZorProtocolDispatcher.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/BusMessages.h"
#include "platform/base/clock.h"
#include "platform/base/codepage.h"
#include "platform/qxutils/pluginprotocol.h"
#include "platform/services/comobject.h"
#include "platform/services/extcmd.h"
#include "platform/services/siteapp.h"
#include "platform/services/uitext.h"
#include "platform/services/versioninfo.h"
#include "platform/ui/uidefs.h"
#include "platform/services/workbench.h"
#include "platform/ui/msgbox.h"
#include "platform/ui/testing.h"
#include "platform/win/paths.h"
#include "platform/win/tests/test_root.h"
#include "platform/zqcore/guiloop.h"
#include "platform/zqcore/msgbus.h"
#include "platform/zqcore/zqcore.h"

namespace {

namespace fs = std::filesystem;
using qx::services::SentSitePacket;

// Bus message under which a web address is handed to the internal browser. BrowserPosts filters
// the spy's records by this name, so a change of the name in the dispatcher shows up here as
// missing posts.
const wchar_t kBrowserMsg[] = L"vz.ui.vztoolwndmgr.browserinternalurl";
// Sender of the requests below. The packets carry the whole id as "fromId", and its first eight
// characters, "dodavero", as the site.
const char kUser[] = "dodaveroalice01";

// The services, bus, UI records and clock are process-wide, so the fixture puts them into a known
// state before a test and undoes its settings afterwards. Tests change an answer or a source
// freely and rely on TearDown to put it back.
class DispatcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = qxtest::MakeTempDir("dispatcher");
    qx::SetMachineRoot(qx::WidePath(root_.string()));
    qx::UseVirtualClock(1700000000000LL);
    qx::ui::testing::ResetUIForTesting();
    qx::zqcore::ResetForTesting();
    qx::services::ClearSentSitePackets();
    qx::services::SetSiteAppAnswer(S_OK);
    qx::services::ClearWorkbenchCalls();
    qx::services::SetWorkbenchAnswer(S_OK);
    qx::services::ClearExternalCmdCalls();
    qx::services::SetExternalCmdVerdict(std::nullopt);
    qx::services::ClearUiTextOverrides();
    qxutils::ClearPluginProtocols();
    // The dispatcher asks this source for the sender, so a test can switch users in the middle by
    // installing another lambda.
    SetCurrentUserIdSource([] { return CString(kUser); });
    // Created after the bus reset above and destroyed before the one in TearDown, so the spy's
    // life lies between the two resets.
    spy_ = std::make_unique<qx::zqcore::BusSpy>();
  }
  void TearDown() override {
    spy_.reset();
    SetCurrentUserIdSource(nullptr);
    qxutils::ClearPluginProtocols();
    qx::services::ClearUiTextOverrides();
    qx::services::SetExternalCmdVerdict(std::nullopt);
    qx::ui::testing::ResetUIForTesting();
    qx::zqcore::ResetForTesting();
    qx::UseRealClock();
    qx::SetMachineRoot(L"");
    // The error_code overload does not throw, so a folder that cannot be removed does not fail the
    // test.
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  // Through the COM object, as other modules call it.
  static HRESULT Dispatch(const std::wstring& line) {
    // Each call makes its own object, dispatches one line and releases the object again, so no
    // state can pass from one line to the next through the object itself.
    IZorProtocolDispatcher* dispatcher = nullptr;
    HRESULT hr = CreateZorProtocolDispatcherObject(nullptr, IID_IZorProtocolDispatcher,
                                                   reinterpret_cast<void**>(&dispatcher));
    // The function returns a value, and gtest's fatal ASSERT macros need a void function. Hence
    // EXPECT here and the explicit null test on the next line.
    EXPECT_EQ(hr, S_OK);
    if (!dispatcher) return E_UNEXPECTED;
    // The text is taken up to its first null character. The caller keeps ownership of the BSTR and
    // frees it after the call.
    BSTR text = SysAllocString(line.c_str());
    hr = dispatcher->DispatchCmdLine(text);
    SysFreeString(text);
    dispatcher->Release();
    return hr;
  }

  // Picks the browser messages out of everything the spy saw, in order of posting, and checks on
  // the way how they were sent: posted rather than sent, flag 1, no sender. What remains for the
  // tests to compare is the list of addresses.
  std::vector<std::wstring> BrowserPosts() const {
    std::vector<std::wstring> urls;
    for (const auto& r : spy_->Records()) {
      if (r.name != kBrowserMsg) continue;
      EXPECT_EQ(r.kind, qx::zqcore::BusRecord::kPost);
      EXPECT_EQ(r.flag, 1);
      EXPECT_FALSE(r.sender);
      CString url;
      EXPECT_EQ(GetStringFromParam(r.param, url), S_OK);
      urls.push_back(url.str());
    }
    return urls;
  }

  // Returned by value, a snapshot: packets sent later do not appear in a vector already fetched.
  static std::vector<SentSitePacket> Packets() { return qx::services::GetSentSitePackets(); }

  fs::path root_;
  std::unique_ptr<qx::zqcore::BusSpy> spy_;
};

// ---- parsing ------------------------------------------------------------------------------------

TEST(ProtocolCmdLineParse, SplitsSchemeCommandAndParameters) {
  using Params = std::map<std::wstring, std::wstring>;
  // Scheme and command come out in lower case with outer blanks and slashes removed, while keys
  // keep their case. The split is at the first "?" and, within a parameter, at the first "=":
  // "a=b=c" gives a → "b=c". A repeated key keeps its last value. A piece without "=" or without a
  // key is dropped, but "c=" stays with an empty value. Keys are trimmed; values are left as they
  // came, escapes included.
  struct Case {
    const wchar_t* line;
    HRESULT hr;
    const wchar_t* scheme;
    const wchar_t* command;
    Params params;
  } cases[] = {
      {L" RelLX:///P2SConversation/Package/?serviceType=im&toId=bob", S_OK, L"rellx", L"p2sconversation/package",
       {{L"serviceType", L"im"}, {L"toId", L"bob"}}},
      {L"quexo:p2sconversation/package", S_OK, L"quexo", L"p2sconversation/package", {}},
      {L"x:cmd?a=1&a=2", S_OK, L"x", L"cmd", {{L"a", L"2"}}},
      {L"x:cmd?&&a=1&&b=2&", S_OK, L"x", L"cmd", {{L"a", L"1"}, {L"b", L"2"}}},
      {L"x:cmd?noeq&=v&c=", S_OK, L"x", L"cmd", {{L"c", L""}}},
      {L"x:cmd? Key\t= v %41 ", S_OK, L"x", L"cmd", {{L"Key", L" v %41 "}}},
      {L"x:cmd?a=b=c&d=e?f", S_OK, L"x", L"cmd", {{L"a", L"b=c"}, {L"d", L"e?f"}}},
      {L"x:\\cmd\\ ?", S_OK, L"x", L"cmd", {}},
      {L"x:a:b", S_OK, L"x", L"a:b", {}},
      {L"x:cmd/?q", S_OK, L"x", L"cmd", {}},
      {L"nocolon?a=b", E_FAIL, L"", L"", {}},
      {L":cmd?a=b", E_FAIL, L"", L"", {}},
      {L"http:?x=1", E_FAIL, L"http", L"", {}},
      {L"", E_FAIL, L"", L"", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(qx::WideToUtf8Std(c.line));
    ProtocolCmdLine parsed;
    // Leftovers from an earlier parse. The failing lines expect an empty scheme and no parameters,
    // so the parser has to clear its output before it can give up. "http:?x=1" also fails, for
    // want of a command, yet leaves the scheme it had already found.
    parsed.scheme = L"stale";
    parsed.params[L"stale"] = L"1";
    EXPECT_EQ(ParseProtocolCmdLine(c.line, parsed), c.hr);
    EXPECT_EQ(parsed.scheme.str(), c.scheme);
    EXPECT_EQ(parsed.command.str(), c.command);
    Params got;
    // Copied into standard strings so that the two maps can be compared directly.
    for (const auto& [k, v] : parsed.params) got[k.str()] = v.str();
    EXPECT_EQ(got, c.params);
  }
}

// ---- routes -------------------------------------------------------------------------------------

TEST_F(DispatcherTest, RoutesBySchemeAndRefusesWhatIsNotItsOwn) {
  // Web addresses are recognised on the raw line and in either letter case, not on the parsed
  // scheme. That is why "http:?x=1" goes to the browser although its parse fails, and why the same
  // address behind a leading blank does not, although the parser would trim the blank. Schemes
  // without a route, and quexo lines with another command, end in E_NOTIMPL.
  struct Case {
    const wchar_t* line;
    HRESULT hr;
    bool posted;    // the whole line went to the internal browser
    bool external;  // the whole line went to the external command dispatcher
  } cases[] = {
      {L"http://example.com/a?b=1", S_OK, true, false},
      {L"HTTPS://example.com/", S_OK, true, false},
      {L"http:?x=1", S_OK, true, false},  // a failed parse still dispatches
      {L" http://example.com/", E_NOTIMPL, false, false},  // not itself a web address
      {L"/https:x", E_NOTIMPL, false, false},
      {L"zorim:openchat?uid=bob", S_OK, false, true},
      {L"ZORIM:anything", S_OK, false, true},
      {L"ftp://example.com/", E_NOTIMPL, false, false},
      {L"javascript:alert(1)", E_NOTIMPL, false, false},
      {L"no scheme at all", E_NOTIMPL, false, false},
      {L"quexo:other?serviceType=im", E_NOTIMPL, false, false},
      {L"quexo:", E_NOTIMPL, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(qx::WideToUtf8Std(c.line));
    // Spy and call list accumulate, so both are emptied for each line; otherwise the counts of one
    // below would include earlier cases.
    spy_->Clear();
    qx::services::ClearExternalCmdCalls();
    EXPECT_EQ(Dispatch(c.line), c.hr);
    auto posts = BrowserPosts();
    if (c.posted) {
      // Stops the test before posts[0] is read from an empty list.
      ASSERT_EQ(posts.size(), 1u);
      EXPECT_EQ(posts[0], c.line);
    } else {
      EXPECT_TRUE(posts.empty());
    }
    auto calls = qx::services::GetExternalCmdCalls();
    if (c.external) {
      ASSERT_EQ(calls.size(), 1u);
      EXPECT_EQ(calls[0].op, "DispatchProtocolUrl");
      EXPECT_EQ(calls[0].args, std::vector<std::wstring>{c.line});
    } else {
      EXPECT_TRUE(calls.empty());
    }
    // None of these lines may reach the site service or the workbench, whatever the main route did
    // with it.
    EXPECT_TRUE(Packets().empty());
    EXPECT_TRUE(qx::services::GetWorkbenchCalls().empty());
  }
}

// The verdict is a yes or no, so the caller sees just two results: true becomes S_OK and false
// becomes E_FAIL.
TEST_F(DispatcherTest, ZorimResultIsTheExternalDispatchersVerdict) {
  qx::services::SetExternalCmdVerdict(false);
  EXPECT_EQ(Dispatch(L"zorim:openchat?uid=bob"), E_FAIL);
  qx::services::SetExternalCmdVerdict(true);
  EXPECT_EQ(Dispatch(L"zorim:openchat?uid=bob"), S_OK);

  // Creating the external dispatcher now fails as if the class were not registered. The override
  // lasts to the end of the test's scope.
  qx::zqcore::ScopedClassOverride missing(CLSID_ExternalCmdDispatcher,
                                          [](REFIID, void** ppv) { *ppv = nullptr; return REGDB_E_CLASSNOTREG; });
  // Drops the instance that the calls above already obtained; the next lookup then has to go
  // through the override.
  qx::zqcore::ResetForTesting();
  EXPECT_EQ(Dispatch(L"zorim:openchat?uid=bob"), E_FAIL) << "no dispatcher: E_FAIL, not the lookup's failure";
}

// ---- site-application requests ------------------------------------------------------------------

TEST_F(DispatcherTest, SiteRequestCarriesEveryParameterAsJsonInMemberOrder) {
  // The JSON text is compared byte for byte, so member order matters. Members are sorted by
  // character code: "note" comes before "serviceType" whatever their order in the line, and "Zed"
  // before both, since capitals sort before small letters. serviceType and toId appear inside
  // "data" as well as supplying the application id and the outer "toId".
  struct Case {
    const wchar_t* line;
    const char* site;
    std::string appId;  // code page 936
    const char* json;
  } cases[] = {
      // Mixed-case scheme and command with slashes around it; rellx values arrive decoded ("+" stays).
      {L"RelLX:///P2SConversation/Package/?toId=bob&serviceType=im&note=a%20b+c", "dodavero", "im",
       R"({"data":{"note":"a b+c","serviceType":"im","toId":"bob"},"fromId":"dodaveroalice01","toId":"bob","version":"1.0.0"})"},
      // The quexo path sends the values as they came.
      {L"quexo:p2sconversation/package?toId=bob&serviceType=im&note=a%20b+c", "dodavero", "im",
       R"({"data":{"note":"a%20b+c","serviceType":"im","toId":"bob"},"fromId":"dodaveroalice01","toId":"bob","version":"1.0.0"})"},
      // No "?": empty serviceType and toId, "data" an empty object.
      {L"quexo:p2sconversation/package", "dodavero", "",
       R"({"data":{},"fromId":"dodaveroalice01","toId":"","version":"1.0.0"})"},
      // UTF-8 escapes decoded to the character; the application id goes out in code page 936.
      {L"rellx:p2sconversation/package?serviceType=%E4%BD%A0&Zed=%22", "dodavero", "\xC4\xE3",
       R"({"data":{"Zed":"\"","serviceType":"\u4f60"},"fromId":"dodaveroalice01","toId":"","version":"1.0.0"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(qx::WideToUtf8Std(c.line));
    qx::services::ClearSentSitePackets();
    EXPECT_EQ(Dispatch(c.line), S_OK);
    auto packets = Packets();
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_TRUE(packets[0].flag);
    EXPECT_EQ(packets[0].priority, 2) << "the request's priority -1 becomes 2";
    // Fatal, because the site, application id and body compared below mean something only for a
    // packet recognised as such a request.
    ASSERT_TRUE(packets[0].isSiteAppRequest);
    // The first eight characters of the sender's id.
    EXPECT_EQ(packets[0].site, c.site);
    EXPECT_EQ(packets[0].appId, c.appId);
    EXPECT_EQ(packets[0].reqData, c.json);
  }
}

TEST_F(DispatcherTest, SiteRequestFailuresComeBackAndUnpackablePacketsStayHome) {
  qx::services::SetSiteAppAnswer(E_ACCESSDENIED);
  // The service's own result reaches the caller unchanged.
  EXPECT_EQ(Dispatch(L"quexo:p2sconversation/package?serviceType=im"), E_ACCESSDENIED);
  qx::services::SetSiteAppAnswer(S_OK);

  // An application id too long for its 16-bit length would make a broken packet.
  std::wstring longType(70000, L'a');
  // Empties the record so that the check below speaks of the oversized request alone.
  qx::services::ClearSentSitePackets();
  // 70000 characters exceed the 65535 that a 16-bit length can hold. The request is refused while
  // packing, so the service is not called.
  EXPECT_EQ(Dispatch(L"quexo:p2sconversation/package?serviceType=" + longType), E_INVALIDARG);
  EXPECT_TRUE(Packets().empty());

  // A sender shorter than a site prefix goes out as it is.
  SetCurrentUserIdSource([] { return CString(L"bob"); });
  // "bob" has three characters, fewer than the eight normally cut off for the site, and is used
  // whole.
  EXPECT_EQ(Dispatch(L"quexo:p2sconversation/package"), S_OK);
  ASSERT_EQ(Packets().size(), 1u);
  EXPECT_EQ(Packets()[0].site, "bob");

  qx::zqcore::ScopedClassOverride missing(CLSID_SiteAppService,
                                          [](REFIID, void** ppv) { *ppv = nullptr; return REGDB_E_CLASSNOTREG; });
  // Forgets the service instance already obtained, so that the failing override is asked.
  qx::zqcore::ResetForTesting();
  // Here the lookup's own failure is passed on, unlike the zorim route, which turns a missing
  // dispatcher into E_FAIL.
  EXPECT_EQ(Dispatch(L"quexo:p2sconversation/package"), REGDB_E_CLASSNOTREG);
}

// A sending service that keeps the packet beyond the call, as a real one queues it.
class KeepingSiteService final : public qx::services::ComObject<ISiteAppService> {
 public:
  // Takes a reference of its own before storing the raw pointer. Without it the holder would be
  // gone as soon as the dispatcher released its reference after the call.
  HRESULT SendPacket(ObjHolder<NET_XParam::NetBufferSend>* packet, LONG priority) override {
    packet->AddRef();
    kept.push_back(packet);
    priorities.push_back(priority);
    return S_OK;
  }
  // Static because the service object is created inside the class override and the test never
  // holds a pointer to it. The lists therefore outlast the object and have to be emptied by the
  // test.
  static std::vector<ObjHolder<NET_XParam::NetBufferSend>*> kept;
  static std::vector<LONG> priorities;
};
std::vector<ObjHolder<NET_XParam::NetBufferSend>*> KeepingSiteService::kept;
std::vector<LONG> KeepingSiteService::priorities;

TEST_F(DispatcherTest, PacketHolderOutlivesTheCallOnlyThroughTheServicesReference) {
  qx::zqcore::ScopedClassOverride keep(CLSID_SiteAppService, [](REFIID iid, void** ppv) {
    return qx::services::HandOut(new KeepingSiteService, iid, ppv);
  });
  qx::zqcore::ResetForTesting();
  CCascReqSiteApp request;
  request.SetSite("dodavero");
  request.SetAppid("im");
  request.SetReqData("{}");
  // Priorities 0 to 4 pass through, and a value outside that range becomes 2. So -1 and 5 both
  // arrive as 2, while 0 and 4, the two ends, stay as they are.
  for (int priority : {-1, 0, 4, 5, 3}) EXPECT_EQ(SendSitePacket(request, priority), S_OK);
  EXPECT_EQ(KeepingSiteService::priorities, (std::vector<LONG>{2, 0, 4, 2, 3}));
  ASSERT_EQ(KeepingSiteService::kept.size(), 5u);
  for (auto* holder : KeepingSiteService::kept) {
    // AddRef returns the new count. Two means that exactly one reference existed before it: the
    // one the service took.
    EXPECT_EQ(holder->AddRef(), 2u) << "the dispatcher let its own reference go";
    EXPECT_TRUE(holder->obj.flag);
    CCascReqSiteApp back;
    // Unpacking the bytes after the call shows that the holder owns its data and does not point
    // into the request or the dispatcher's locals.
    EXPECT_EQ(back.UnpackData(holder->obj.data, ""), PACK_RIGHT);
    EXPECT_EQ(back.GetAppid(), "im");
    // Gives back the probe's reference from the AddRef above; the next Release gives back the
    // service's, and a count of 0 means the holder is destroyed.
    holder->Release();
    EXPECT_EQ(holder->Release(), 0u);
  }
  // The stored pointers are dangling after the last Release, so they must not stay in the static
  // list.
  KeepingSiteService::kept.clear();
  KeepingSiteService::priorities.clear();
}

// ---- plugin protocol commands -------------------------------------------------------------------

TEST_F(DispatcherTest, PluginProtocolGoesToTheWorkbenchUnlessAnotherExecutorServesIt) {
  // The escaped param decodes to {"a":1}, which is the form the workbench is expected to receive.
  const std::wstring line =
      L"rellx:vzplugin/protocol?vzprotocolcmd=openPlugin&from=vz.homebanner.0.0&param=%7B%22a%22%3A1%7D";
  EXPECT_EQ(Dispatch(line), S_OK);
  auto calls = qx::services::GetWorkbenchCalls();
  ASSERT_EQ(calls.size(), 1u);
  // Fatal, since the six arguments are then read by index: a fixed source, an empty text, the
  // unique id, the command name, its parameter and the "from" value.
  ASSERT_EQ(calls[0].args.size(), 6u);
  EXPECT_EQ(calls[0].args[0], L"bench");
  EXPECT_EQ(calls[0].args[1], L"");
  // The id differs from run to run, so its form is tested by parsing it as a GUID instead of
  // comparing text.
  GUID id;
  EXPECT_EQ(CLSIDFromString(calls[0].args[2].c_str(), &id), S_OK) << "a fresh unique id";
  EXPECT_EQ(calls[0].args[3], L"openPlugin");
  EXPECT_EQ(calls[0].args[4], L"{\"a\":1}");
  EXPECT_EQ(calls[0].args[5], L"vz.homebanner.0.0");

  EXPECT_EQ(Dispatch(line), S_OK);
  calls = qx::services::GetWorkbenchCalls();
  ASSERT_EQ(calls.size(), 2u);
  // The same line sent twice must give two ids; an id kept in the dispatcher and reused would be
  // caught here.
  EXPECT_NE(calls[0].args[2], calls[1].args[2]);

  PluginProtocol other;
  other.name = L"openPlugin";
  // Marks the command as served by another executor. The dispatcher then answers E_NOTIMPL and
  // leaves the workbench alone. Before this registration the name was unknown and still went to
  // the workbench.
  other.executor = 1;
  qxutils::RegisterPluginProtocol(other);
  qx::services::ClearWorkbenchCalls();
  EXPECT_EQ(Dispatch(line), E_NOTIMPL);
  EXPECT_TRUE(qx::services::GetWorkbenchCalls().empty());

  PluginProtocol bench;
  bench.name = L"openPlugin";
  // Registers the same name again with the default executor. The later registration takes effect,
  // so the line goes back to the workbench, whose failure is returned as it is.
  qxutils::RegisterPluginProtocol(bench);
  qx::services::SetWorkbenchAnswer(E_ABORT);
  EXPECT_EQ(Dispatch(line), E_ABORT);

  qx::zqcore::ScopedClassOverride missing(CLSID_WorkbenchService,
                                          [](REFIID, void** ppv) { *ppv = nullptr; return REGDB_E_CLASSNOTREG; });
  qx::zqcore::ResetForTesting();
  // Calls the helper directly: without a workbench service the lookup's failure comes back.
  EXPECT_EQ(CallWorkbenchService(L"src", L"act", L"par", L""), REGDB_E_CLASSNOTREG);
}

// ---- rellx domains and message boxes ------------------------------------------------------------

TEST_F(DispatcherTest, RellxRefusesOtherApplicationsAndUnknownCommandsWithABoxShownLater) {
  // Fixed texts make the expected boxes independent of the language resources.
  qx::services::SetUiTextOverride(L"", L"vz.shorttitle", std::wstring(L"Short"));
  // "%s" takes the dname parameter and "%%" prints one percent sign, giving "From Other App: 100%
  // unsupported".
  qx::services::SetUiTextOverride(L"", L"rellx.biz.supportapps", std::wstring(L"From %s: 100%% unsupported"));
  qx::services::SetUiTextOverride(L"", L"rellx.cmd.notsupport", std::wstring(L"Not supported"));
  // Ends in "&" so that a case can append its own parameters directly.
  const wchar_t* kPkg = L"rellx:p2sconversation/package?serviceType=im&";
  // The domain decides first. A missing or empty domain counts as the application's own and the
  // request is sent. "velzor", "velzor.com" and names ending in a dot and one of these pass,
  // compared with case; others give S_FALSE and no packet. A box then appears only if dname
  // supplies a name to show. An accepted domain with an unknown command would be a separate
  // matter: unknown commands show errordesc, or the standard text when that is missing or empty.
  struct Case {
    std::wstring line;
    HRESULT hr;
    bool sent;
    const wchar_t* box;  // null: no box
    // A foreign application is reported as an error, an unknown command as a warning.
    UINT flags;
  } cases[] = {
      {std::wstring(kPkg) + L"domain=other.com&dname=Other%20App", S_FALSE, false, L"From Other App: 100% unsupported",
       MB_ICONERROR},
      {std::wstring(kPkg) + L"domain=other.com", S_FALSE, false, nullptr, 0},
      {std::wstring(kPkg) + L"domain=&dname=Other", S_OK, true, nullptr, 0},
      {std::wstring(kPkg) + L"dname=Other", S_OK, true, nullptr, 0},
      {std::wstring(kPkg) + L"domain=velzor", S_OK, true, nullptr, 0},
      {std::wstring(kPkg) + L"domain=velzor.com", S_OK, true, nullptr, 0},
      {std::wstring(kPkg) + L"domain=im.velzor.com&dname=X", S_OK, true, nullptr, 0},
      {std::wstring(kPkg) + L"domain=shop.velzor", S_OK, true, nullptr, 0},
      // Containing the name is not enough: the domain itself or one under it.
      {std::wstring(kPkg) + L"domain=notvelzor.com&dname=X", S_FALSE, false, L"From X: 100% unsupported", MB_ICONERROR},
      {std::wstring(kPkg) + L"domain=velzor.evil.com&dname=X", S_FALSE, false, L"From X: 100% unsupported",
       MB_ICONERROR},
      {std::wstring(kPkg) + L"domain=velzorx.com&dname=X", S_FALSE, false, L"From X: 100% unsupported", MB_ICONERROR},
      {std::wstring(kPkg) + L"domain=velzor..com&dname=X", S_FALSE, false, L"From X: 100% unsupported", MB_ICONERROR},
      {std::wstring(kPkg) + L"domain=Velzor.com&dname=X", S_FALSE, false, L"From X: 100% unsupported", MB_ICONERROR},
      // The domain is decoded before the test.
      {std::wstring(kPkg) + L"domain=%76elzor.com", S_OK, true, nullptr, 0},
      {L"rellx:nosuch/cmd?errordesc=Bad%20thing", S_FALSE, false, L"Bad thing", MB_ICONWARNING},
      {L"rellx:nosuch/cmd", S_FALSE, false, L"Not supported", MB_ICONWARNING},
      {L"rellx:nosuch/cmd?errordesc=", S_FALSE, false, L"Not supported", MB_ICONWARNING},
      {L"rellx:?errordesc=x", S_FALSE, false, L"Not supported", MB_ICONWARNING},  // failed parse: no parameters
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(qx::WideToUtf8Std(c.line));
    qx::services::ClearSentSitePackets();
    qx::ui::ClearMessageBoxRecords();
    EXPECT_EQ(Dispatch(c.line), c.hr);
    EXPECT_EQ(Packets().size(), c.sent ? 1u : 0u);
    // Dispatch only queues the box. A modal box opened inside the call would hold up the caller
    // until someone closed it.
    EXPECT_TRUE(qx::ui::MessageBoxRecords().empty()) << "no box opens inside the call";
    // Runs the queued work, and with it the box.
    qx::gui::RunUntilIdle();
    auto boxes = qx::ui::MessageBoxRecords();
    if (!c.box) {
      EXPECT_TRUE(boxes.empty());
      continue;
    }
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, c.box);
    EXPECT_EQ(boxes[0].caption, L"Short");
    EXPECT_EQ(boxes[0].flags, c.flags);
    EXPECT_EQ(boxes[0].owner, nullptr);
  }
}

TEST_F(DispatcherTest, BoxCaptionIsLookedUpWhenTheBoxOpensFromAnyCallingThread) {
  qx::services::SetUiTextOverride(L"", L"vz.shorttitle", std::wstring(L"Before"));
  // A value that Dispatch is not expected to return, so the check below cannot pass unless the
  // worker stored a result.
  HRESULT hr = E_UNEXPECTED;
  std::thread worker([&] { hr = Dispatch(L"rellx:nosuch?errordesc=From%20a%20worker"); });
  // The join must come before hr is read: it ends the worker's write and makes the value visible
  // here.
  worker.join();
  EXPECT_EQ(hr, S_FALSE);
  // Changed after the dispatch and before the loop runs. A caption fetched during the call would
  // read "Before".
  qx::services::SetUiTextOverride(L"", L"vz.shorttitle", std::wstring(L"After"));
  EXPECT_TRUE(qx::ui::MessageBoxRecords().empty());
  qx::gui::RunUntilIdle();
  auto boxes = qx::ui::MessageBoxRecords();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, L"From a worker");
  EXPECT_EQ(boxes[0].caption, L"After");
}

TEST_F(DispatcherTest, UnsupportedApplicationTextWithStrayPlaceholdersReadsNoMissingArguments) {
  // One argument for several placeholders: the first "%s" takes "App", and the others stay in the
  // text as they are instead of reading arguments that were not passed.
  qx::services::SetUiTextOverride(L"", L"rellx.biz.supportapps", std::wstring(L"%d %s %s %n"));
  // Both the command "x" and the domain are unacceptable here. The application text appears, so
  // the domain is judged before the command.
  EXPECT_EQ(Dispatch(L"rellx:x?domain=other&dname=App"), S_FALSE);
  qx::gui::RunUntilIdle();
  auto boxes = qx::ui::MessageBoxRecords();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, L"%d App %s %n");
}

// ---- the COM object -----------------------------------------------------------------------------

struct EventSink final : qx::services::ComObject<_IZorProtocolEvents> {
  // The connection point needs a sink with an identity and a reference count, nothing more, so the
  // dispatch methods are stubs.
  HRESULT GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override { return E_NOTIMPL; }
};

TEST_F(DispatcherTest, ObjectAnswersItsInterfacesAndAnEventPointThatNeverFires) {
  // A non-null pointer that refers to no object. It works only because aggregation is refused
  // before the outer object is touched.
  IUnknown* outer = reinterpret_cast<IUnknown*>(0x1);
  void* none = nullptr;
  EXPECT_EQ(CreateZorProtocolDispatcherObject(outer, IID_IUnknown, &none), CLASS_E_NOAGGREGATION);
  EXPECT_EQ(none, nullptr);

  IUnknown* unknown = nullptr;
  ASSERT_EQ(CreateZorProtocolDispatcherObject(nullptr, IID_IUnknown, reinterpret_cast<void**>(&unknown)), S_OK);
  // Each interface obtained adds a reference, which is given back at once so that the final count
  // at the end can be 0.
  for (const IID* iid : {&IID_IZorProtocolDispatcher, &__uuidof(IDispatch), &IID_IConnectionPointContainer}) {
    IUnknown* p = nullptr;
    EXPECT_EQ(unknown->QueryInterface(*iid, reinterpret_cast<void**>(&p)), S_OK);
    if (p) p->Release();
  }
  IUnknown* p = nullptr;
  // A refused interface hands out no reference, so p needs no Release.
  EXPECT_EQ(unknown->QueryInterface(__uuidof(ISupportErrorInfo), reinterpret_cast<void**>(&p)), E_NOINTERFACE);

  IConnectionPointContainer* container = nullptr;
  ASSERT_EQ(unknown->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&container)), S_OK);
  IConnectionPoint* point = nullptr;
  // The container has a point for the event interface alone; the object's own interface is not an
  // event source.
  EXPECT_EQ(container->FindConnectionPoint(IID_IZorProtocolDispatcher, &point), CONNECT_E_NOCONNECTION);
  ASSERT_EQ(container->FindConnectionPoint(DIID__IZorProtocolEvents, &point), S_OK);
  // Starts with one reference, the test's. Advise adds the point's, and Unadvise must drop it,
  // which the count of 0 below proves.
  auto* sink = new EventSink;
  DWORD cookie = 0;
  EXPECT_EQ(point->Advise(sink, &cookie), S_OK);
  EXPECT_NE(cookie, 0u);
  EXPECT_EQ(Dispatch(L"zorim:x"), S_OK);
  EXPECT_EQ(point->Unadvise(cookie), S_OK);
  // The cookie is used up by the first Unadvise, so a second one finds no connection.
  EXPECT_EQ(point->Unadvise(cookie), CONNECT_E_NOCONNECTION);
  EXPECT_EQ(sink->Release(), 0u) << "the point let its reference go";
  // Point and container are released before the last check, since open interface references could
  // keep the object alive and its count above 0.
  point->Release();
  container->Release();

  IZorProtocolDispatcher* dispatcher = nullptr;
  ASSERT_EQ(unknown->QueryInterface(IID_IZorProtocolDispatcher, reinterpret_cast<void**>(&dispatcher)), S_OK);
  // A null line is treated like one without a known scheme and not as an argument error.
  EXPECT_EQ(dispatcher->DispatchCmdLine(nullptr), E_NOTIMPL);
  dispatcher->Release();
  EXPECT_EQ(unknown->Release(), 0u);
}

// ---- shared services ----------------------------------------------------------------------------

TEST(ProtocolSharedServices, UrlDecodeUnescapesWithinItsBuffer) {
  // Malformed escapes stay as text, and decoded bytes are read in the given code page. A decoded
  // null ends the result: "cut%00here" gives "cut". The limit is 4095 bytes, not characters:
  // U+4F60 takes three bytes in UTF-8, so 1365 of them make 4095 and fit, while 1366 make 4098 and
  // the result is empty rather than cut short.
  struct Case {
    std::wstring in;
    UINT codePage;
    std::wstring out;
  } cases[] = {
      {L"a%20b+c", CP_UTF8, L"a b+c"},
      {L"%zz%4%", CP_UTF8, L"%zz%4%"},
      {L"%e4%bd%a0!", CP_UTF8, L"\u4f60!"},
      {L"%C4%E3", 936, L"\u4f60"},
      {L"\u4f60%20", CP_UTF8, L"\u4f60 "},
      {L"cut%00here", CP_UTF8, L"cut"},
      {std::wstring(4095, L'x'), CP_UTF8, std::wstring(4095, L'x')},
      {std::wstring(4096, L'x'), CP_UTF8, L""},
      {std::wstring(4000, L'x') + L"%41%41%41", CP_UTF8, std::wstring(4000, L'x') + L"AAA"},
      {std::wstring(1365, L'\u4f60'), CP_UTF8, std::wstring(1365, L'\u4f60')},  // 4095 bytes
      {std::wstring(1366, L'\u4f60'), CP_UTF8, L""},
  };
  for (const auto& c : cases) {
    // Shortened because some inputs run to thousands of characters.
    SCOPED_TRACE(qx::WideToUtf8Std(c.in.substr(0, 40)));
    EXPECT_EQ(UrlDecode(CString(c.in), c.codePage).str(), c.out);
  }
}

TEST(ProtocolSharedServices, MapToJsonObjectTurnsTheTargetIntoAnObjectOfStrings) {
  // Starts as a string, so the function must replace the value's type before it can add members.
  json_spirit::wmValue target(L"not an object");
  MapToJsonObject(target, {{L"b", L"2"}, {L"a", L"\u00e9"}});
  EXPECT_EQ(json_spirit::write(target), L"{\"a\":\"\\u00e9\",\"b\":\"2\"}");
  // The target is already an object this time, so it is extended: "b" is overwritten, "c" is added
  // and "a" survives.
  MapToJsonObject(target, {{L"b", L"3"}, {L"c", L""}});
  EXPECT_EQ(json_spirit::write(target), L"{\"a\":\"\\u00e9\",\"b\":\"3\",\"c\":\"\"}") << "members added or replaced";
  json_spirit::wmValue empty;
  // Even without members the null value has to become an object; the request body depends on this
  // for its empty "data".
  MapToJsonObject(empty, {});
  EXPECT_EQ(json_spirit::write(empty), L"{}");
}

TEST_F(DispatcherTest, VersionFolderNameIsEmptyWithoutTheVersionService) {
  EXPECT_EQ(std::wstring(static_cast<const wchar_t*>(GetVersionFolderName())), L"1.0.0");
  qx::zqcore::ScopedClassOverride missing(CLSID_VersionInfoService,
                                          [](REFIID, void** ppv) { *ppv = nullptr; return REGDB_E_CLASSNOTREG; });
  qx::zqcore::ResetForTesting();
  // The lookup's failure turns into an empty name, not an error.
  EXPECT_EQ(GetVersionFolderName().length(), 0u);
  // The request still goes out without a version, with "version" present but empty.
  EXPECT_EQ(Dispatch(L"quexo:p2sconversation/package"), S_OK);
  ASSERT_EQ(Packets().size(), 1u);
  EXPECT_EQ(Packets()[0].reqData, R"({"data":{},"fromId":"dodaveroalice01","toId":"","version":""})");
}

}  // namespace
