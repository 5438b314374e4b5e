// The role window of the login frame: a prompt, a drop-down list of the user's domains (its first
// entry asks to choose) and one button, which the frame handles. A passive view: it keeps the
// record and the chosen domain; the frame reads the choice and commits it.
#pragma once
#include "core/UIBases.h"
#include "login/LoginRecords.h"
#include "platform/base/cstring.h"

class CVZInitRoleWnd : public CBusMsgHandler<CVZInitRoleWnd, 0>,
                       public CUIEventImpl<CVZInitRoleWnd>,
                       public CUIMessageFilterImpl<CVZInitRoleWnd> {
 public:
  CVZInitRoleWnd();

  HRESULT DispatchEvent(IUIComponent* component, LONG event, HWND hwnd, WPARAM wParam, LPARAM lParam, LONG* result,
                        BOOL* handled) override;

  // 1: the choose prompt and "commit"; 2: the failure prompt and "retry"; others change nothing.
  void SetPromptState(int state);
  // Keeps a copy of the record and lists its domains after the default entry, which is selected.
  // The list is emptied first and the previous choice dropped: the entries of an older record
  // would let a stale choice commit another domain.
  void SetRoleInfo(const InitRoleInfo& info);
  bool HasSelection() const { return m_nSelectedDomain != -1; }
  // A domain is chosen, the record has no post yet and the domain offers posts.
  bool NeedPostInit() const;
  // The chosen domain's id in decimal; empty while none is chosen.
  CString GetSelectedDomainId() const;

  int GetPromptState() const { return m_nPromptState; }
  int GetSelectedDomain() const { return m_nSelectedDomain; }

 private:
  void OnDomainSelect(const UICommandRecord* record);
  // The chosen domain, or null.
  const DomainInfo* SelectedDomain() const;

  IUIComponentPtr m_spDomainCombo;
  int m_nSelectedDomain = -1;
  InitRoleInfo m_roleInfo;
  int m_nPromptState = 0;
};
