/*
 * Checks the helpers that wrap the directory provider, the URL configuration and the user id
 * objects: the values they return and the error they throw when a call fails. Failures come from
 * overriding a class factory for the rest of a test, or from passing a null smart pointer.
 * Registered services, the current user and the URL file are shared by the process, so the fixture
 * resets them around each test. Services are kept once made, so a test that changes what a factory
 * answers must reset the core before the factory is asked again.
 */
#include "core/ServiceHelpers.h"

#include <functional>
#include <string>

#include "core/Directories.h"
#include "core/tests/module_test_env.h"
#include "platform/services/comobject.h"
#include "platform/services/configdb.h"
#include "platform/zqcore/zqcore.h"

namespace {

using qxtest::fs::path;
using qxtest::W;

class ServiceHelpers : public qxtest::ModuleEnv {
 protected:
  void SetUp() override {
    ModuleEnv::SetUp();
    qx::zqcore::ResetForTesting();
    // Tests start without a current user; those that need one set it themselves.
    qx::services::SetConfigUser(L"");
  }
  void TearDown() override {
    qx::zqcore::ResetForTesting();
    qx::services::SetConfigUser(L"");
    qx::services::SetUrlConfigFile(L"");
    ModuleEnv::TearDown();
  }
  static bool IsDir(const CString& dir) { return qxtest::fs::is_directory(qx::NativePath(dir.str())); }
};

// Runs f and turns its outcome into one comparable code. A ComErrEx gives its own code, a plain
// _com_error gives its code with an extra bit set, and no exception gives S_OK. The ComErrEx
// handler stands first, so such an error never gets the extra bit, whatever its base class is.
template <class F>
HRESULT ThrownBy(F f) {
  try {
    f();
  } catch (const zq::ComErrEx& e) {
    return e.Error();
  } catch (const _com_error& e) {
    return e.Error() | 0x10000000;  // marks a plain _com_error
  }
  return S_OK;
}
// What ThrownBy gives for a call through a null smart pointer: 0x80004003 with the mark becomes
// 0x90004003.
constexpr HRESULT kPlainPointer = E_POINTER | 0x10000000;

TEST_F(ServiceHelpers, ProviderFoldersAreCreatedAsAsked) {
  IDirProviderPtr provider = GetDirProvider();
  CString config = GetConfigDir(provider);
  EXPECT_EQ(qx::NativePath(config.str()), qx::services::ConfigDir());
  EXPECT_TRUE(IsDir(config));
  // The overload without a provider must give the same folder as the one that is handed a
  // provider.
  EXPECT_EQ(GetConfigDir(), config);

  EXPECT_EQ(GetGlobalDataDir(provider).str(), qx::WidePath(qx::services::GlobalDataDir()));
  EXPECT_EQ(GetGlobalDataDir(), GetGlobalDataDir(provider));

  // An empty name or id means the temporary folder of the version.
  EXPECT_EQ(GetUserSubDir(provider, L"", true), GetTempSubDir());
  EXPECT_EQ(GetUserSubDir(L"", false), GetTempSubDir());
  EXPECT_EQ(GetUserDir(provider, L""), GetTempSubDir());
  EXPECT_EQ(GetUserDir(L""), GetTempSubDir());

  // GetUserSubDir takes no user id and works for the current user, so one has to be set first.
  qx::services::SetConfigUser(L"dodaveroalice");
  // With false the path is only worked out. The same request with true, further down, returns an
  // equal path and makes the folder.
  CString notMade = GetUserSubDir(provider, L"LoginTimeBiz", false);
  EXPECT_EQ(notMade.str(), qx::WidePath(qx::services::UserDataDir(L"dodaveroalice")) + L"LoginTimeBiz/");
  EXPECT_FALSE(IsDir(notMade));
  EXPECT_EQ(GetUserSubDir(L"LoginTimeBiz", true), notMade);
  EXPECT_TRUE(IsDir(notMade));

  // This id is not the current user, which shows that GetUserDir goes by its argument.
  CString bob = GetUserDir(provider, L"dodaverobob");
  EXPECT_EQ(bob.str(), qx::WidePath(qx::services::UserDataDir(L"dodaverobob")));
  EXPECT_TRUE(IsDir(bob));
  EXPECT_EQ(GetUserDir(L"dodaverobob"), bob);
}

TEST_F(ServiceHelpers, DataPathChosenThroughTheProviderIsTheNextSystemDataDir) {
  IDirProviderPtr provider = GetDirProvider();
  // The chosen path ends in a backslash, and the System folder name is expected directly after it.
  const std::wstring chosen = W(root_ / "data") + L"\\";
  ASSERT_EQ(provider->SetDataPath(_bstr_t(chosen.c_str())), S_OK);
  VARIANT_BOOL has = VARIANT_FALSE;
  ASSERT_EQ(provider->HasDataPath(&has), S_OK);
  EXPECT_EQ(has, VARIANT_TRUE);
  SetExecutablePathForTesting(W(exeDir_ / "dedudiderivo").c_str());  // a new run
  EXPECT_EQ(GetSystemDataDir().str(), chosen + L"System\\");
  EXPECT_TRUE(qxtest::fs::is_directory(root_ / "data" / "System"));
}

// A provider whose every operation fails with one code, or answers S_OK with a null path.
class FailingProvider final : public qx::services::ComObject<IDirProvider> {
 public:
  explicit FailingProvider(HRESULT hr) : hr_(hr) {}
  HRESULT GetConfigDir(BSTR* p) override { return Answer(p); }
  HRESULT GetGlobalDataDir(BSTR* p) override { return Answer(p); }
  HRESULT GetUserSubDir(BSTR, BSTR* p) override { return Answer(p); }
  HRESULT GetUserDir(BSTR, BSTR* p) override { return Answer(p); }
  HRESULT GetDataPath(BSTR* p) override { return Answer(p); }
  HRESULT HasDataPath(VARIANT_BOOL*) override { return hr_; }
  HRESULT SetDataPath(BSTR) override { return hr_; }

 private:
  // Clears the output before returning, so a caller finds null and not an old pointer, whichever
  // code was chosen.
  HRESULT Answer(BSTR* p) {
    *p = nullptr;
    return hr_;
  }
  HRESULT hr_;
};

TEST_F(ServiceHelpers, ProviderFailuresAreRaised) {
  // Captured by reference: the factory first refuses, and after the change to S_OK it hands out
  // failing providers.
  HRESULT factoryAnswer = REGDB_E_CLASSNOTREG;
  qx::zqcore::ScopedClassOverride override(CLSID_DirProvider, [&](REFIID iid, void** ppv) -> HRESULT {
    if (FAILED(factoryAnswer)) return factoryAnswer;
    return qx::services::HandOut(new FailingProvider(E_ACCESSDENIED), iid, ppv);
  });
  EXPECT_EQ(ThrownBy([] { GetDirProvider(); }), REGDB_E_CLASSNOTREG);
  EXPECT_EQ(ThrownBy([] { GetConfigDir(); }), REGDB_E_CLASSNOTREG);

  factoryAnswer = S_OK;
  // The override survives this reset, so the next request goes to the factory again and gets a
  // FailingProvider.
  qx::zqcore::ResetForTesting();
  IDirProviderPtr failing = GetDirProvider();
  // Each entry takes the provider as an argument, so the same call can run with a failing provider
  // and with a null one.
  const std::function<void(const IDirProviderPtr&)> calls[] = {
      [](const IDirProviderPtr& p) { GetConfigDir(p); },
      [](const IDirProviderPtr& p) { GetUserSubDir(p, L"x", true); },
      [](const IDirProviderPtr& p) { GetUserDir(p, L"dodaveroalice"); },
      [](const IDirProviderPtr& p) { GetGlobalDataDir(p); },
  };
  for (const auto& call : calls) {
    // A code returned by the provider is raised as ComErrEx, while a null provider already fails
    // in the smart pointer with the marked code.
    EXPECT_EQ(ThrownBy([&] { call(failing); }), E_ACCESSDENIED);
    EXPECT_EQ(ThrownBy([&] { call(IDirProviderPtr()); }), kPlainPointer);
  }
  // The empty name and id never reach the provider.
  EXPECT_EQ(ThrownBy([&] { GetUserSubDir(failing, L"", true); }), S_OK);
  EXPECT_EQ(ThrownBy([&] { GetUserDir(IDirProviderPtr(), L""); }), S_OK);
}

TEST_F(ServiceHelpers, UrlConfiguration) {
  path file = root_ / "urlconfig.ini";
  // One key has an empty value. It reads as an empty text, just like a key that does not exist.
  qxtest::WriteText(file, "[default]\r\nPellumServerUrl=https://pellum.example\r\nactivate.mervik=\r\n"
                          "[dodavero]\r\ndailynews=https://news.example/%s\r\n");
  qx::services::SetUrlConfigFile(W(file));
  EXPECT_EQ(GetConfiguredUrl(L"PellumServerUrl").str(), L"https://pellum.example");
  EXPECT_EQ(GetUrlConfigValue(L"PellumServerUrl").str(), L"https://pellum.example");
  EXPECT_EQ(GetConfiguredUrl(L"activate.mervik").str(), L"");
  EXPECT_EQ(GetConfiguredUrl(L"no.such.key").str(), L"");
  // The instance name selects the section of the file, and an empty name selects the default one.
  // The %s in the value comes back unchanged.
  IUrlConfigObjectPtr site = GetUrlConfig(L"dodavero");
  EXPECT_EQ(GetUrlConfigValue(site, L"dailynews").str(), L"https://news.example/%s");
  EXPECT_EQ(GetUrlConfigValue(GetUrlConfig(_bstr_t()), L"PellumServerUrl").str(), L"https://pellum.example");
  EXPECT_EQ(ThrownBy([] { GetUrlConfigValue(IUrlConfigObjectPtr(), L"x"); }), kPlainPointer);

  // The typed getter hands out the one service per instance name.
  IUrlConfig* a = nullptr;
  IUrlConfig* b = nullptr;
  ASSERT_EQ(ZqGetInstanceIid9582(&a, CLSID_UrlConfig, _bstr_t(L"")), S_OK);
  ASSERT_EQ(ZqGetInstanceIid9582(&b, CLSID_UrlConfig, _bstr_t(L"")), S_OK);
  EXPECT_EQ(a, b);
  ASSERT_EQ(ZqGetInstanceIid9582(&a, CLSID_UrlConfig, _bstr_t(L"Temp")), S_OK);  // releases the default first
  // The reference in b keeps the default service alive, so the new one cannot have taken over its
  // address and the comparison means something.
  EXPECT_NE(a, b);
  a->Release();
  b->Release();

  qx::zqcore::ScopedClassOverride gone(CLSID_UrlConfig, [](REFIID, void**) { return E_NOINTERFACE; });
  // Without the reset a service made earlier could be handed out again and the failing factory
  // would not be asked.
  qx::zqcore::ResetForTesting();
  EXPECT_EQ(ThrownBy([] { GetConfiguredUrl(L"PellumServerUrl"); }), E_NOINTERFACE);
}

TEST_F(ServiceHelpers, UserIdObjects) {
  // The id splits into a known site prefix and the rest: dodavero and alice. A part after a colon
  // stays in the nick, and an id without a known prefix has an empty site and is all nick.
  IUserIdObjectPtr alice = CreateUserIdObject(L"dodaveroalice");
  EXPECT_EQ(GetUserIdSite(alice).str(), L"dodavero");
  EXPECT_EQ(GetUserIdNick(alice).str(), L"alice");
  IUserIdObjectPtr sub = CreateUserIdObject(L"dezodirebob:helper");
  EXPECT_NE(sub.GetInterfacePtr(), alice.GetInterfacePtr());
  EXPECT_EQ(GetUserIdSite(sub).str(), L"dezodire");
  EXPECT_EQ(GetUserIdNick(sub).str(), L"bob:helper");
  EXPECT_EQ(GetUserIdSite(alice).str(), L"dodavero");  // each object keeps its own id
  IUserIdObjectPtr bare = CreateUserIdObject(L"alice");
  EXPECT_EQ(GetUserIdSite(bare).str(), L"");
  EXPECT_EQ(GetUserIdNick(bare).str(), L"alice");
  EXPECT_EQ(ThrownBy([] { GetUserIdSite(IUserIdObjectPtr()); }), kPlainPointer);
  EXPECT_EQ(ThrownBy([] { GetUserIdNick(IUserIdObjectPtr()); }), kPlainPointer);

  // The typed creator releases the old object first.
  IUserIdObject* p = alice.GetInterfacePtr();
  // This extra reference belongs to slot and is the one the creator releases. Without it the
  // creator would use up the reference held by alice.
  p->AddRef();
  IUserIdObject* slot = p;
  ASSERT_EQ(CreateNewCoreObjectIid8E3F(&slot, CLSID_UserIdObject), S_OK);
  EXPECT_NE(slot, p);
  // The count goes from 1 to 2 by the AddRef above, back to 1 in the creator, and to 2 here. The
  // Release that follows undoes this probe.
  EXPECT_EQ(p->AddRef(), 2u);  // only alice's reference and this one
  p->Release();
  slot->Release();

  // The class is overridden as one that makes a new instance for every request, so the factory is
  // asked here without a reset.
  qx::zqcore::ScopedClassOverride gone(CLSID_UserIdObject, [](REFIID, void**) { return E_OUTOFMEMORY; },
                                       qx::zqcore::kNewInstanceEveryRequest);
  EXPECT_EQ(ThrownBy([] { CreateUserIdObject(L"dodaveroalice"); }), E_OUTOFMEMORY);
}

}  // namespace
