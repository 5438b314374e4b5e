// The Internet zone-map entries of the client's own sites, which a secure-input login page removes
// so that no site keeps a zone assignment of its own. Shared by the account pages of both login
// frames.
#pragma once
#include <vector>

#include "platform/base/cstring.h"
#include "platform/base/wintypes.h"

// The domains of a comma-separated list, blanks trimmed; an empty entry or one holding "\" is left
// out, as it would name the whole zone-map tree or a key outside the domain's own.
std::vector<CString> ParseZoneMapDomains(const CString& list);
// [ZoneMap] "Domains" of "DedUdiderivo.ini" in the executable directory, parsed as above.
std::vector<CString> GetZoneMapDomains();
// Deletes "Software\Microsoft\Windows\CurrentVersion\Internet Settings\ZoneMap\Domains\<domain>"
// with its sub-keys under HKEY_CURRENT_USER and HKEY_LOCAL_MACHINE for every configured domain;
// the sum of the return codes (0 when every key was there and went).
LONG DeleteZoneMapDomains();
