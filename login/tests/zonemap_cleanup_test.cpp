// The zone-map clean-up of the secure-input login pages: only the configured domains go, from both
// trees, and a list entry that would reach beyond a domain's own key is never used.
#include "login/ZoneMapCleanup.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/win/registry.h"
#include "platform/win/tests/test_root.h"

namespace {

// Ends in a backslash, so a sub-key name is appended as it stands, and an empty name means the
// Domains key itself.
const wchar_t kBase[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\ZoneMap\\Domains\\";

std::vector<std::wstring> Texts(const std::vector<CString>& list) {
  std::vector<std::wstring> out;
  for (const CString& s : list) out.emplace_back(s.GetString());
  return out;
}

TEST(ZoneMapDomains, ListEntriesThatNameMoreThanOneDomainAreLeftOut) {
  struct Case {
    const wchar_t* list;
    std::vector<std::wstring> domains;
  } cases[] = {
      {L"a.com,b.com", {L"a.com", L"b.com"}},
      {L" a.com , b.com ", {L"a.com", L"b.com"}},
      {L"a.com,,b.com,", {L"a.com", L"b.com"}},
      {L"", {}},
      {L" , ", {}},  // a blank entry would delete every domain's assignment
      {L"a.com,x\\..\\..,b.com", {L"a.com", L"b.com"}},
      {L"\\", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.list);
    // Order counts as well as content: L" a.com , b.com " must give a.com, then b.com, both
    // without blanks.
    EXPECT_EQ(Texts(ParseZoneMapDomains(c.list)), c.domains);
  }
}

class ZoneMapCleanupTest : public qxtest::RootTest {
 protected:
  void SetUp() override {
    RootTest::SetUp();
    // The reload follows the base set-up, and in TearDown it comes before the base tear-down, so
    // both reloads run while the base fixture is in force.
    qx::ReloadRegistry();
  }
  void TearDown() override {
    qx::ReloadRegistry();
    RootTest::TearDown();
  }
  // RegCreateKeyExW also makes missing parent keys, so "a.com\www" gives "a.com" as well. A failed
  // ASSERT leaves only this helper; the calling test goes on.
  static void Make(HKEY tree, const std::wstring& sub) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(tree, (kBase + sub).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(key);
  }
  // Every failure to open counts as absent, not just a missing key.
  static bool Exists(HKEY tree, const std::wstring& sub) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(tree, (kBase + sub).c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    RegCloseKey(key);
    return true;
  }
};

TEST_F(ZoneMapCleanupTest, TheConfiguredDomainsGoFromBothTreesAndOthersStay) {
  const std::vector<CString> domains = GetZoneMapDomains();
  ASSERT_GE(domains.size(), 2u) << "the installation's ini names the client's sites";
  for (const CString& d : domains) {
    // The child key matters: RegDeleteKey refuses a key that has subkeys, so the domain goes only
    // if its whole subtree is deleted. The machine tree covers the plain key.
    Make(HKEY_CURRENT_USER, std::wstring(d.GetString()) + L"\\www");
    Make(HKEY_LOCAL_MACHINE, d.GetString());
  }
  Make(HKEY_CURRENT_USER, L"example.org");
  EXPECT_EQ(DeleteZoneMapDomains(), 0) << "every key was there and went";
  for (const CString& d : domains) {
    EXPECT_FALSE(Exists(HKEY_CURRENT_USER, d.GetString())) << d.GetString();
    EXPECT_FALSE(Exists(HKEY_LOCAL_MACHINE, d.GetString())) << d.GetString();
  }
  EXPECT_TRUE(Exists(HKEY_CURRENT_USER, L"example.org"));
  // The empty name opens the Domains key itself, which must outlive its children.
  EXPECT_TRUE(Exists(HKEY_CURRENT_USER, L"")) << "the domains key itself stays";
}

TEST_F(ZoneMapCleanupTest, EachMissingKeyAddsItsCodeToTheSum) {
  const std::vector<CString> domains = GetZoneMapDomains();
  // Also guards domains[0] below against an empty list.
  ASSERT_GE(domains.size(), 2u);
  Make(HKEY_CURRENT_USER, domains[0].GetString());
  // One of the 2 x n keys is there.
  const LONG missing = static_cast<LONG>(2 * domains.size() - 1);
  // With two domains there are 4 keys, 3 of them missing; ERROR_FILE_NOT_FOUND is 2, so the sum is
  // 6.
  EXPECT_EQ(DeleteZoneMapDomains(), missing * ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(Exists(HKEY_CURRENT_USER, domains[0].GetString()));
}

}  // namespace
