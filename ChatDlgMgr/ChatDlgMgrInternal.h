// What the chat dialog manager's source files share: the process-wide dialog list and rebuild
// queue, the loggers and small dialog helpers.
#pragma once
#include <list>
#include <map>

#include "ChatDlgMgr/ChatDlgMgr.h"
#include "core/Logging.h"

namespace chatdlg {
// Every walk and change under the manager's m_csChatDlgList.
std::list<IChatDialogPtr>& Dialogs();
// GUI thread only.
std::map<CString, RecoveryMsgInfo>& RebuildQueue();
LogChannel& Log();     // "ChatDlgMgr"
LogChannel& MsgLog();  // "qxmsglog"

IUIAdapterPtr AdapterOf(IUnknown* dialog);
IChatDialogPtr ChatDialogOf(IUnknown* object);
// A failed call counts as not hosting.
bool HostsContact(IChatDialog* dialog, const CString& contactId);
CString ActiveContactOf(IChatDialog* dialog, bool* ok);
HRESULT CallNamed(IUIAdapter* adapter, const wchar_t* method, IUnknown* param);
// On the default bus, flag 1, no sender; a failure raises.
void PostOnBus(const wchar_t* name, IUnknown* param);
// A MsgPromptItem of type 8 and nothing else.
void PostPromptType8(const wchar_t* name);
// Stops the offline batching and drops its queued batches.
void KillOfflineBatches();
size_t OfflineBatchCount();
}  // namespace chatdlg
