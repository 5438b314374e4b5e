// Which browser opens a web address, and opening it.
#pragma once
#include <vector>

#include "platform/base/cstring.h"
#include "platform/com/com.h"
#include "platform/services/browserservice.h"
#include "platform/services/loginservice.h"

_COM_SMARTPTR_TYPEDEF(IBrowserService, __uuidof(IBrowserService));
_COM_SMARTPTR_TYPEDEF(ILoginService, __uuidof(ILoginService));

// The default browser's command line, lower-cased, from the registry's http association (the
// user's choice from Vista on, the classes root's "HTTP\shell" verbs before), checked against the
// file system; at worst the Internet Explorer path on the Windows drive. `candidates` (cleared
// first) receives every lower-cased command seen.
CString GetDefaultBrowserCommand(std::vector<CString>& candidates);

// The executable a command line names: the first text up to a ".exe" (any case; a leading
// quotation mark dropped) that FileExists accepts; empty when none does.
CString FindBrowserExecutable(const CString& command);

// Opens the URL in the user's browser (setting "curbrowser", else the default browser) or through
// the shell. Only http, https and zorres addresses are opened (after normalisation), and the URL
// is handed over as one argument. Never fails: S_OK.
HRESULT OpenUrlInBrowser(const CString& url);
// The browser service's address for the URL, opened with OpenUrlInBrowser. Always S_OK.
HRESULT OpenUrl(const CString& url);
