/*
 * Reads a domain list from the ini file, filters it and deletes the matching registry keys in both
 * trees.
 */
#include "login/ZoneMapCleanup.h"

#include "platform/win/paths.h"
#include "platform/win/profile.h"
#include "platform/win/registry.h"

std::vector<CString> ParseZoneMapDomains(const CString& list) {
  std::vector<CString> domains;
  int start = 0;
  for (;;) {
    CString domain = list.Tokenize(L",", start);
    // Tokenize sets start to -1 when no token is left; "a.com, ,b\c, d.com" yields "a.com" and
    // "d.com".
    if (start < 0) break;
    domain.Trim();
    if (domain.IsEmpty() || domain.Find(L'\\') >= 0) continue;
    domains.push_back(domain);
  }
  return domains;
}

std::vector<CString> GetZoneMapDomains() {
  const std::wstring ini = qx::GetExecutableDir() + L"DedUdiderivo.ini";
  wchar_t value[1024] = {};
  GetPrivateProfileStringW(L"ZoneMap", L"Domains", L"", value, 1024, ini.c_str());
  return ParseZoneMapDomains(CString(value));
}

LONG DeleteZoneMapDomains() {
  static const wchar_t kDomains[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\ZoneMap\\Domains\\";
  LONG sum = 0;
  const std::vector<CString> domains = GetZoneMapDomains();
  // A missing key adds its error code, 2, and the loop goes on to the others.
  for (HKEY tree : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE})
    for (const CString& domain : domains) sum += SHDeleteKeyW(tree, CString(kDomains) + domain);
  return sum;
}
