// The main frame object's small services: the working set, the weekly stamp, the secure-input
// control, the skin colour, the transparency, the remote-assistance notices and the unread lists.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

#include "core/Directories.h"
#include "core/ServiceHelpers.h"
#include "core/TimeHelpers.h"
#include "core/tests/frame_fixture.h"
#include "mainframe/MainFrameObject.h"
#include "platform/services/framenotice.h"
#include "platform/services/imcu.h"
#include "platform/services/skinmanager.h"
#include "platform/services/tribeservices.h"
#include "platform/services/tribestore.h"
#include "platform/services/uitext.h"
#include "platform/ui/msgbox.h"
#include "platform/win/psapi.h"
#include "platform/win/registry.h"
#include "platform/win/shell.h"

namespace {

constexpr SIZE_T kMb = 1024 * 1024;
using Bounds = std::vector<std::pair<SIZE_T, SIZE_T>>;

// Reduces the recorded calls to pairs of minimum and maximum, so a whole run can be compared with
// a list written in the table.
Bounds TrimCalls() {
  Bounds out;
  for (const auto& c : qx::win::WorkingSetCalls()) out.emplace_back(c.minimum, c.maximum);
  return out;
}

// A chat dialog manager with a number of open dialogs, the given contacts among them.
class CCountingChats : public CComObjectRootEx<CComMultiThreadModel>,
                       public ChatDialogMgrNotImpl<IDispatchImpl<IChatDialogMgr>> {
 public:
  BEGIN_COM_MAP(CCountingChats)
    COM_INTERFACE_ENTRY(IChatDialogMgr)
  END_COM_MAP()
  HRESULT GetChatDlgCount(LONG* count) override {
    *count = static_cast<LONG>(Open().size());
    return S_OK;
  }
  // Looks for an exact match in the shared list and treats a null id as an empty one. There are no
  // real dialog objects: a hit hands out the manager itself, which is enough for a caller that
  // only asks whether a dialog exists.
  HRESULT FindChatDialog(BSTR id, IUnknown** dialog) override {
    *dialog = nullptr;
    for (const auto& o : Open()) {
      if (o == (id ? id : L"")) {
        *dialog = static_cast<IChatDialogMgr*>(this);
        // The returned pointer carries a reference that the caller has to release.
        AddRef();
        return S_OK;
      }
    }
    return E_FAIL;
  }
  HRESULT SwitchEServiceDlgLeftTab(LONG) override { return S_OK; }
  // The list is static because the managers are made on demand by the class factory, where a test
  // has no instance to fill. It outlives every instance, so the fixture empties it before each
  // test.
  static std::vector<std::wstring>& Open() {
    static std::vector<std::wstring> v;
    return v;
  }
};

class MainFrameServicesTest : public FrameMgrFixture {
 protected:
  void SetUp() override {
    // The base comes first, so the clearing below also drops whatever its own setup recorded.
    FrameMgrFixture::SetUp();
    qx::win::ClearWorkingSetCalls();
    qx::services::ClearFrameNoticeCalls();
    CCountingChats::Open().clear();
  }
  // These hooks are process-wide, so each is taken back here, even after a test that stopped at a
  // failed assertion.
  void TearDown() override {
    qx::win::SetOwnWorkingSetForTesting(std::nullopt);
    qx::win::FailOpenProcessForTesting(0);
    qx::win::ClearWorkingSetCalls();
    qx::SetShellExecuteRecorder(nullptr);
    SetExecutablePathForTesting(nullptr);
    qx::services::ClearFrameNoticeCalls();
    FrameMgrFixture::TearDown();
  }
  CMainFrameObject* Frame() const { return dynamic_cast<CMainFrameObject*>(mgr_->GetMainFrameObject()); }
  // A null body means no file at all, which differs from an empty one. The old file is removed
  // first, and removing one that is not there is no error.
  void WritePwsPer(const std::string* body) {
    const std::string path = qx::NativePath(std::wstring(GetConfigDir().GetString()) + L"pws_per.xml");
    std::filesystem::remove(path);
    if (body) std::ofstream(path) << *body;
  }
  static IXParamPtr Tree(std::initializer_list<std::pair<const wchar_t*, const wchar_t*>> values) {
    IXParamPtr tree = CreateIXParam();
    for (const auto& [k, v] : values) PutXParamValue(tree, k, _variant_t(v));
    return tree;
  }
};

// The limit is 50 MB throughout. A set of 40 is under it and left alone; 0.7 x 60 gives 42, which
// is raised to 50; 0.7 x 100 gives 70. A factor of 1 or more trims nothing, and one of 0 or less
// passes -1 twice, which tells Windows to empty the set.
TEST_F(MainFrameServicesTest, TrimWorkingSetFollowsItsFactorAndLimit) {
  struct Case {
    const char* name;
    float factor;
    SIZE_T workingSet;
    // How many process opens fail in a row. After one failure the size is unknown, but a second
    // open still succeeds and the limit serves as maximum; after two there is no handle to trim
    // with.
    int failOpens;
    Bounds bounds;
  } cases[] = {
      {"below the limit", 0.7f, 40 * kMb, 0, {}},
      {"0.7 x 60 below the limit", 0.7f, 60 * kMb, 0, {{kMb, 50 * kMb}}},
      {"0.7 x 100", 0.7f, 100 * kMb, 0, {{kMb, 70 * kMb}}},
      {"factor 1", 1.0f, 100 * kMb, 0, {}},
      {"factor above 1", 1.5f, 100 * kMb, 0, {}},
      {"factor 0 empties", 0.0f, 100 * kMb, 0, {{SIZE_T(-1), SIZE_T(-1)}}},
      {"negative factor empties", -0.5f, 100 * kMb, 0, {{SIZE_T(-1), SIZE_T(-1)}}},
      {"no query rights: the limit", 0.7f, 100 * kMb, 1, {{kMb, 50 * kMb}}},
      {"no process at all", 0.7f, 100 * kMb, 2, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    qx::win::ClearWorkingSetCalls();
    qx::win::SetOwnWorkingSetForTesting(c.workingSet);
    qx::win::FailOpenProcessForTesting(c.failOpens);
    CMainFrameObject::TrimWorkingSet(c.factor, 50);
    EXPECT_EQ(TrimCalls(), c.bounds);
  }
}

TEST_F(MainFrameServicesTest, TheWorkingSetPercentageComesFromPwsPerOrIsFifty) {
  Start();
  const std::string thirty = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<percent>30</percent>\r\n";
  const std::string zero = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<percent>0</percent>\r\n";
  const std::string word = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<percent>most</percent>\r\n";
  const std::string damaged = "<percent>30";
  // The working set is 200 MB, so 30 percent gives 60 MB and the default of 50 gives 100. A stored
  // 0 counts as no setting, just like a missing file, a word or a damaged one.
  struct Case {
    const char* name;
    const std::string* file;
    SIZE_T maximum;
  } cases[] = {
      {"30", &thirty, 60 * kMb}, {"0", &zero, 100 * kMb},         {"missing", nullptr, 100 * kMb},
      {"no number", &word, 100 * kMb}, {"damaged", &damaged, 100 * kMb},
  };
  qx::win::SetOwnWorkingSetForTesting(200 * kMb);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WritePwsPer(c.file);
    qx::win::ClearWorkingSetCalls();
    CMainFrameObject::ReduceWorkingSet();
    const Bounds calls = TrimCalls();
    // Stops the test when nothing was trimmed, since the first call is read right after.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].first, kMb);
    // The share is taken in single precision: a few bytes either way.
    EXPECT_NEAR(static_cast<double>(calls[0].second), static_cast<double>(c.maximum), 16.0);
  }
  WritePwsPer(nullptr);
}

TEST_F(MainFrameServicesTest, TheHourlyTrimRunsOnlyWhileNoChatIsOpen) {
  Start();
  qx::win::SetOwnWorkingSetForTesting(200 * kMb);
  struct Case {
    const char* name;
    size_t open;
    bool manager;
    bool trims;
  } cases[] = {{"one chat open", 1, true, false}, {"none open", 0, true, true}, {"no manager", 0, false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CCountingChats::Open().assign(c.open, L"dezodirebob");
    // The override has to last until the end of the pass but is chosen inside the branch, so the
    // optional holds it outside. The two branches differ in whether a manager can be made at all.
    std::optional<qx::zqcore::ScopedClassOverride> chats;
    if (c.manager) {
      chats.emplace(CLSID_ChatDialogMgr, [](REFIID iid, void** ppv) { return qx::com::CreateObject<CCountingChats>(nullptr, iid, ppv); });
    } else {
      // A manager that cannot be made counts as no open chat, so the trim goes ahead.
      chats.emplace(CLSID_ChatDialogMgr, [](REFIID, void** ppv) { return *ppv = nullptr, E_FAIL; });
    }
    // The core may still hold a default manager from earlier. Removing it makes the next request
    // go through the override.
    GetCorePtr()->RemoveInstance(CLSID_ChatDialogMgr, L"");
    qx::win::ClearWorkingSetCalls();
    CMainFrameObject::ReduceWorkingSetIfIdle();
    EXPECT_EQ(!TrimCalls().empty(), c.trims);
    // Removed again before the override ends with this pass, so no instance of this case is found
    // by the next.
    GetCorePtr()->RemoveInstance(CLSID_ChatDialogMgr, L"");
  }
}

TEST_F(MainFrameServicesTest, TheWeeklyStampIsRewrittenAfterAWeekOrWhenUnreadable) {
  Start();
  LoginAlice();
  // One reading of the time serves all rows, so they differ only by their offsets. The stamps are
  // exact to the second.
  const __time64_t now = _time64(nullptr);
  auto stamp = [](__time64_t t) { return std::wstring(FormatTime64(t, L"%Y%m%d%H%M%S").GetString()); };
  const std::wstring nowText = stamp(now);
  struct Case {
    const char* name;
    std::wstring stored;
    bool rewritten;
  } cases[] = {
      {"167 hours ago", stamp(now - 167 * 3600), false},
      {"168 hours ago", stamp(now - 168 * 3600), true},
      {"in the future", stamp(now + 3600), false},
      {"another length", L"2020", true},
      {"none", L"", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(IMCU_SetConfig(L"UAC_SysDeteil", c.stored.c_str()));
    Frame()->RunSystemDetailStamp();
    EXPECT_EQ(std::wstring(IMCU_GetConfig(L"UAC_SysDeteil").GetString()), c.rewritten ? nowText : c.stored);
  }
}

// Builds a small installation in the temporary root, with the program at opt\app\bin, and catches
// program starts, so no installer is really run.
class SecureEditTest : public MainFrameServicesTest {
 protected:
  void SetUp() override {
    MainFrameServicesTest::SetUp();
    base_ = root_ / "opt";
    std::filesystem::create_directories(base_ / "app" / "bin");
    ::chmod(base_.c_str(), 0755);
    ::chmod((base_ / "app").c_str(), 0755);
    // The frame looks for its installation from the path of the program file, so this path decides
    // where the search begins.
    SetExecutablePathForTesting(qx::Utf8ToWideStd((base_ / "app" / "bin" / "DedUdiderivo.exe").string()).c_str());
    // Records every attempt, including one that is then answered as failed, so started_ tells what
    // was tried and not what succeeded.
    qx::SetShellExecuteRecorder([this](const qx::ShellExecuteRecord& r) {
      started_.push_back(r.file + L" " + r.parameters);
      return startSucceeds_;
    });
  }
  // The version in the ini file names the subfolder in which the installer is looked for. The ini
  // and the folder are always made, so a missing installer is a case of its own.
  void Install(const std::filesystem::path& dir, bool installer) {
    std::ofstream(dir / "DedUdiderivo.ini") << "[Common]\nVersion=2.0\n";
    std::filesystem::create_directories(dir / "2.0");
    if (installer) std::ofstream(dir / "2.0" / "zoredit.exe") << "MZ";
  }
  // Null removes the value, so that no version is recorded. If the key itself is missing, there is
  // nothing to remove and that is fine.
  void SetInstalled(const wchar_t* version) {
    if (!version) {
      HKEY key = nullptr;
      if (RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\ZorIM", 0, KEY_WRITE, &key) == ERROR_SUCCESS) {
        RegDeleteValueW(key, L"ZorEditVersion");
        RegCloseKey(key);
      }
      return;
    }
    ASSERT_TRUE(CMainFrameObject::WriteRegString(HKEY_CURRENT_USER, L"Software\\ZorIM", L"ZorEditVersion", version));
  }
  // The marker keeps a value that is not there apart from one that is there but empty.
  std::wstring Installed() {
    CString v;
    return CMainFrameObject::ReadRegString(HKEY_CURRENT_USER, L"Software\\ZorIM", L"ZorEditVersion", v)
               ? std::wstring(v.GetString())
               : L"<none>";
  }
  std::filesystem::path base_;
  std::vector<std::wstring> started_;
  bool startSucceeds_ = true;
};

TEST_F(SecureEditTest, TheControlIsInstalledWhenTheKnownVersionIsNewer) {
  Start();
  // The version the frame knows, as it is expected in the registry after a successful start.
  const std::wstring known = L"20131028164528_3.17.0.0";
  struct Case {
    const char* name;
    const wchar_t* installed;
    bool installer;
    bool starts;
    bool started;
    std::wstring after;
  } cases[] = {
      {"equal", L"20131028164528_3.17.0.0", true, true, false, L"20131028164528_3.17.0.0"},
      {"greater", L"20140101000000_4.0.0.0", true, true, false, L"20140101000000_4.0.0.0"},
      {"none", nullptr, true, true, true, known},
      {"older", L"20120101000000_3.0.0.0", true, true, true, known},
      {"no installer", nullptr, false, true, false, L"<none>"},
      {"failed start", nullptr, true, false, true, L"<none>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Install only adds files, so the installer of the case before would still be there for the
    // case that must have none.
    std::filesystem::remove_all(base_ / "app" / "2.0");
    Install(base_ / "app", c.installer);
    SetInstalled(c.installed);
    started_.clear();
    startSucceeds_ = c.starts;
    Frame()->UpdateSecureEditControl();
    EXPECT_EQ(!started_.empty(), c.started);
    if (!started_.empty()) {
      EXPECT_NE(started_[0].find(L"app\\2.0\\zoredit.exe /S"), std::wstring::npos) << qx::WideToUtf8Std(started_[0]);
    }
    EXPECT_EQ(Installed(), c.after);
  }
}

TEST_F(SecureEditTest, TheSearchStopsAtAFolderOthersCanWrite) {
  Start();
  // A planted file one level above a folder anybody may write is never reached.
  Install(base_, true);
  ::chmod((base_ / "app").c_str(), 0777);
  SetInstalled(nullptr);
  CMainFrameObject& frame = *Frame();
  // The search goes up from the program's folder. The writable app folder ends it before opt,
  // where the only ini file lies, and the answer is an empty path.
  EXPECT_EQ(frame.GetInstallVersionDir(), CString());
  frame.UpdateSecureEditControl();
  EXPECT_TRUE(started_.empty());
  // The same file behind folders only their owner writes is the installation.
  ::chmod((base_ / "app").c_str(), 0755);
  // Nothing but the mode of the app folder has changed since the first half, so the different
  // answer is due to that alone.
  const CString dir = frame.GetInstallVersionDir();
  const std::wstring found(dir.GetString());
  // A shorter text would make the subtraction below wrap around. The tail of 8 characters is
  // compared because the temporary root in front of it differs from run to run.
  ASSERT_GE(found.size(), 8u);
  EXPECT_EQ(found.substr(found.size() - 8), L"opt\\2.0\\");
}

TEST_F(SecureEditTest, ARegistryValueThatIsNoTerminatedStringIsNotRead) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\ZorIM", 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  // A number instead of a text: the value exists and can be read, but its type is wrong.
  const DWORD number = 7;
  RegSetValueExW(key, L"Number", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), sizeof(number));
  // Three characters stored with a length of exactly three, so there is no terminator at the end
  // of the data.
  const wchar_t open[3] = {L'a', L'b', L'c'};
  RegSetValueExW(key, L"Open", 0, REG_SZ, reinterpret_cast<const BYTE*>(open), qx::RegBufferBytes(3));
  // 400 characters do not fit the reader's first buffer, so this value succeeds only if it is read
  // again with a larger one.
  const std::wstring longText(400, L'x');
  RegSetValueExW(key, L"Long", 0, REG_SZ, reinterpret_cast<const BYTE*>(longText.c_str()), qx::RegTextBytes(longText));
  RegCloseKey(key);
  // Filled beforehand to show that a failed read leaves the caller's text untouched.
  CString out = L"kept";
  EXPECT_FALSE(CMainFrameObject::ReadRegString(HKEY_CURRENT_USER, L"Software\\ZorIM", L"Number", out));
  EXPECT_FALSE(CMainFrameObject::ReadRegString(HKEY_CURRENT_USER, L"Software\\ZorIM", L"Open", out));
  EXPECT_FALSE(CMainFrameObject::ReadRegString(HKEY_CURRENT_USER, L"Software\\ZorIM", L"Missing", out));
  EXPECT_EQ(out, CString(L"kept"));
  ASSERT_TRUE(CMainFrameObject::ReadRegString(HKEY_CURRENT_USER, L"Software\\ZorIM", L"Long", out))
      << "larger than the first buffer";
  EXPECT_EQ(std::wstring(out.GetString()), longText);
}

TEST_F(MainFrameServicesTest, TheSkinColourReachesTheWindowsThatExistAndTheTarget) {
  Start();
  qx::services::ClearSkinCalls();
  // Nobody has made a receiver yet. The change must not create one just to tell it the colour, but
  // the bus message goes out all the same.
  Frame()->ChangeSkinColor(0x3366CC);
  EXPECT_TRUE(qx::services::GetFrameNoticeCalls().empty()) << "nothing made for the colour";
  EXPECT_EQ(CountOp(qx::services::GetSkinCalls(), "SetSkinColor"), 0u);
  EXPECT_EQ(Posted(L"im.ui.SkinColorChanged"), 1u);

  // Made by their owners: each is told.
  GetDefaultService<IUnknownPtr>(CLSID_SkinColorReceiver);
  // Asking the core for the default instance is what makes it exist, so the next change finds both
  // the receiver and the target.
  GetDefaultService<IUnknownPtr>(CLSID_SkinTargetComponent);
  qx::services::ClearFrameNoticeCalls();
  Frame()->ChangeSkinColor(0x3366CC);
  const auto color = qx::services::GetFrameNoticeCalls();
  ASSERT_EQ(color.size(), 1u);
  EXPECT_EQ(color[0].numbers, std::vector<LONG>{0x3366CC});
  const auto skin = qx::services::GetSkinCalls();
  ASSERT_EQ(CountOp(skin, "SetSkinColor"), 1u);
  // The colour is taken apart from its lowest byte up, the order of a Windows COLORREF: 0x3366CC
  // gives red 0xCC, green 0x66 and blue 0x33. The notice and the bus message carry it as one
  // number.
  EXPECT_EQ(skin.back().numbers, (std::vector<LONG>{0xCC, 0x66, 0x33}));
  qx::zqcore::BusRecord rec;
  ASSERT_TRUE(spy_->Last(L"im.ui.SkinColorChanged", &rec));
  ULONG posted = 0;
  EXPECT_EQ(ZqXParamToClass(IXParamPtr(rec.param), posted), S_OK);
  EXPECT_EQ(posted, 0x3366CCu);
}

TEST_F(MainFrameServicesTest, TransparencyComesFromTheBusAndTheSavedSetting) {
  Start();
  HWND hwnd = Frame()->GetFrameWnd();
  struct Case {
    const char* name;
    _variant_t alpha;
    std::optional<BYTE> shown;
  } cases[] = {
      {"half", _variant_t(128L), BYTE(128)},
      {"254", _variant_t(254L), BYTE(254)},
      {"opaque", _variant_t(255L), std::nullopt},
      {"low byte", _variant_t(0x1FEL), BYTE(0xFE)},
      {"no number", _variant_t(L"most"), BYTE(0xFE)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    IXParamPtr tree = CreateIXParam();
    PutXParamValue(tree, L"Alpha", c.alpha);
    Post(L"ims.ui.ChangeSkin.TransparenceChange", tree);
    EXPECT_EQ(qx::ui::wm::LayeredAlpha(hwnd), c.shown);
  }
  Post(L"ims.ui.ChangeSkin.TransparenceChange", CreateIXParam());
  EXPECT_EQ(qx::ui::wm::LayeredAlpha(hwnd), BYTE(0xFE)) << "no Alpha changes nothing";

  // The setting is written straight to the store and nothing is posted, so the 200 can only come
  // from the saved value.
  ASSERT_EQ(GetGlobalSettings()->SetByte(L"im.ui.main.transparence", 200), S_OK);
  Frame()->ApplySavedTransparency();
  EXPECT_EQ(qx::ui::wm::LayeredAlpha(hwnd), BYTE(200));
}

TEST_F(MainFrameServicesTest, OneRemoteAssistanceBoxPerSession) {
  Start();
  qx::ui::ClearMessageBoxRecords();
  // Six posts make five boxes. The second names s1 again and is dropped, although it reports
  // another error, so the session counts and not the kind of notice. s2 and s3 are new, and both
  // posts without a session are shown.
  Post(L"im.biz.remoteassist.initFail", Tree({{L"SessionID", L"s1"}}));
  Post(L"im.biz.remoteassist.NetError", Tree({{L"SessionID", L"s1"}}));
  Post(L"im.biz.remoteassist.NetError", Tree({{L"SessionID", L"s2"}}));
  Post(L"im.biz.remoteassist.errorUnknow", Tree({}));
  // A missing tree is treated like a tree without a session id.
  Post(L"im.biz.remoteassist.errorUnknow", nullptr);
  Post(L"im.biz.remoteassist.mainframeNotifyEnd", Tree({{L"SessionID", L"s3"}, {L"DDispName", L"Bob"}}));
  const auto boxes = qx::ui::MessageBoxRecords();
  ASSERT_EQ(boxes.size(), 5u);
  EXPECT_EQ(boxes[0].text, L"Remote assistance could not be started.");
  EXPECT_EQ(boxes[0].caption, L"Remote assistance");
  EXPECT_EQ(boxes[0].flags, 0u);
  EXPECT_EQ(boxes[0].owner, nullptr);
  EXPECT_EQ(boxes[1].text, L"Remote assistance stopped because of a network error.");
  EXPECT_EQ(boxes[2].text, L"Remote assistance stopped because of an unknown error.") << "no session: always shown";
  EXPECT_EQ(boxes[3].text, L"Remote assistance stopped because of an unknown error.");
  EXPECT_EQ(boxes[4].text, L"Bob ended the remote assistance.");

  // Every "xx" takes the name.
  qx::services::SetUiTextOverride(L"", L"remoteassist.endbyotherText", std::wstring(L"xx and xx"));
  qx::ui::ClearMessageBoxRecords();
  // Needs a session of its own, because s3 has already had its box above.
  Post(L"im.biz.remoteassist.mainframeNotifyEnd", Tree({{L"SessionID", L"s4"}, {L"DDispName", L"Bob"}}));
  // The override is taken back before the assertions, since a failed one would leave the test at
  // once and keep the changed text.
  qx::services::ClearUiTextOverrides();
  ASSERT_EQ(qx::ui::MessageBoxRecords().size(), 1u);
  EXPECT_EQ(qx::ui::MessageBoxRecords()[0].text, L"Bob and Bob");
}

TEST_F(MainFrameServicesTest, TribeTabsNeedPairsAndEntriesSortNewestFirst) {
  Start();
  // Without any pair there is no tab to open, so the call is refused as a wrong argument.
  EXPECT_EQ(CMainFrameObject::OpenTribeChatTabs(L"10001", {}), E_INVALIDARG);
  UnreadTribeEntry older, newer, negative;
  older.sortTime = 5;
  newer.sortTime = 9;
  negative.sortTime = -1;
  EXPECT_TRUE(CMainFrameObject::CompareByTimeDesc(newer, older));
  EXPECT_FALSE(CMainFrameObject::CompareByTimeDesc(older, newer));
  // Read as unsigned, -1 would be the largest time and come first. As a signed value it sorts
  // behind 5.
  EXPECT_TRUE(CMainFrameObject::CompareByTimeDesc(older, negative)) << "signed";
  // Equal times must compare as false both ways, because std::sort requires a strict ordering.
  EXPECT_FALSE(CMainFrameObject::CompareByTimeDesc(older, older));
  const ContactCountEntry entry;
  // -1 marks a count that has not been set, which a plain 0 could not be told from.
  EXPECT_EQ(entry.nUnreadCount, -1);
  EXPECT_EQ(entry.nEServiceLeftTab, 0);
  EXPECT_EQ(entry.bMinimize, 0);
  const MessageComingRowInfo row;
  EXPECT_EQ(std::vector<LONG>(std::begin(row.values), std::end(row.values)), (std::vector<LONG>{0, 1, 0, 1, 0, 0}));
}

TEST_F(MainFrameServicesTest, UnreadContactsWithoutAServiceLeaveTheListAlone) {
  Start();
  // One entry is there beforehand, so the check shows that the list is neither emptied nor added
  // to. The return value is still 1 and says nothing about the service being absent.
  std::vector<UnreadTribeEntry> list(1);
  qx::zqcore::ScopedClassOverride none(CLSID_MessageBoxService, [](REFIID, void** ppv) { return *ppv = nullptr, E_FAIL; });
  // A message-box service made earlier would otherwise still be found, and the failing override
  // would never be asked.
  GetCorePtr()->RemoveInstance(CLSID_MessageBoxService, L"");
  EXPECT_EQ(CMainFrameObject::CollectUnreadContactEntries(list, 0, L""), 1);
  EXPECT_EQ(list.size(), 1u);
}

// The message-box service's unread contacts: bob (1 + 2, open), carol (0 + 1), dave (3 + 0).
class CUnreadStore final : public qx::services::ComObject<IMessageBoxService> {
 public:
  // Succeeds with no messages, so a caller has to check the pointer as well as the result.
  HRESULT GetPendingMessages(IUnknown** messages) override {
    *messages = nullptr;
    return S_OK;
  }
  // Answers for persons only; every other kind succeeds with a null pointer. Each call builds a
  // new vector object, so nothing one caller does to it shows up in the next answer.
  HRESULT GetMessageInfos(LONG kind, IUnknown** out) override {
    *out = nullptr;
    if (kind != MessageKind_Person) return S_OK;
    auto* infos = new CMessagesInfoVector;
    infos->infos = {Info(L"dezodirebob", 1, 2, 50, 7), Info(L"DezodireCarol", 0, 1, 60, 8),
                    Info(L"dezodiredave", 3, 0, 70, 9)};
    *out = infos;
    return S_OK;
  }
  HRESULT NotifyChatOpened(LONG, BSTR, BSTR, LONG) override { return S_OK; }

 private:
  static CMessagesInfo Info(const wchar_t* id, ULONG unread, ULONG pending, LONGLONG last, LONGLONG second) {
    CMessagesInfo i;
    i.id = id;
    i.unreadCount = unread;
    i.pendingCount = pending;
    i.lastTime = last;
    i.secondTime = second;
    return i;
  }
};

// An entry needs a pending count. Carol has nothing unread but one pending and is listed, while
// dave has three unread and none pending and is left out, even when the filter names him.
TEST_F(MainFrameServicesTest, UnreadContactsFollowTheFilterAndTheOpenChats) {
  Start();
  qx::zqcore::ScopedClassOverride store(CLSID_MessageBoxService, [](REFIID iid, void** ppv) {
    return qx::services::HandOut(new CUnreadStore, iid, ppv);
  });
  GetCorePtr()->RemoveInstance(CLSID_MessageBoxService, L"");
  // Makes bob the one contact whose chat is open. He is skipped while includeOpen is 0 and comes
  // back with 1.
  CCountingChats::Open() = {L"dezodirebob"};
  qx::zqcore::ScopedClassOverride chats(CLSID_ChatDialogMgr, [](REFIID iid, void** ppv) {
    return qx::com::CreateObject<CCountingChats>(nullptr, iid, ppv);
  });
  GetCorePtr()->RemoveInstance(CLSID_ChatDialogMgr, L"");
  struct Case {
    const char* name;
    LONG includeOpen;
    const wchar_t* filter;
    std::vector<std::wstring> ids;
  } cases[] = {
      {"open chats left out", 0, L"", {L"DezodireCarol"}},
      {"open chats included", 1, L"", {L"dezodirebob", L"DezodireCarol"}},
      {"one contact, any case", 1, L"dezodirecarol", {L"DezodireCarol"}},
      {"a contact with nothing pending", 1, L"dezodiredave", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<UnreadTribeEntry> list;
    EXPECT_EQ(CMainFrameObject::CollectUnreadContactEntries(list, c.includeOpen, c.filter), 1);
    std::vector<std::wstring> ids;
    // The ids keep the spelling of the store, so the filter in small letters still yields the name
    // with its capitals.
    for (const auto& e : list) ids.push_back(e.tribeId.GetString());
    EXPECT_EQ(ids, c.ids);
  }
  std::vector<UnreadTribeEntry> list;
  CMainFrameObject::CollectUnreadContactEntries(list, 1, L"dezodirebob");
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].sortTime, 50);
  EXPECT_EQ(list[0].secondTime, 7);
  // The filter ignores dave because of his pending count, but the figure reported for a listed
  // contact adds both: 1 unread and 2 pending make 3.
  EXPECT_EQ(list[0].count, 3) << "both counters";
  // Both services are dropped while their overrides are still in force, so later lookups do not
  // find the ones made for this test.
  GetCorePtr()->RemoveInstance(CLSID_ChatDialogMgr, L"");
  GetCorePtr()->RemoveInstance(CLSID_MessageBoxService, L"");
}

}  // namespace
