// The notification-area icon for the whole run: its look follows the login state and the user's
// own status; while something waits it flashes with the waiting kind's picture; clicks ask for the
// waiting messages or the main window, a cursor resting on a flashing icon asks for the preview,
// and a right click opens the tray menu. When the taskbar comes back ("TASKBARCREATED") the icon
// is added again.
//
// The frame manager makes one at start-up (new, one reference) and loads its hidden window
// (LoadUIComponent with no parent); the first add runs 500 ms after that window exists.
// GUI thread only: the window's messages and timers, the flash timer's procedure and the bus
// handlers all run there; the process-wide timer map and the flash phase are not locked.
#pragma once
#include <functional>
#include <map>
#include <memory>

#include "core/PopupMenuHelper.h"
#include "core/UIBases.h"

// A window timer with a procedure of its own: the procedure looks the firing id up in one
// process-wide map and calls the callback with the context and the two words.
class SimpleTimer {
 public:
  typedef void (*Callback)(void* context, WPARAM word1, LPARAM word2);
  SimpleTimer(HWND hwnd, UINT_PTR id, void* context, Callback callback, WPARAM word1 = 0, LPARAM word2 = 0);
  ~SimpleTimer();
  SimpleTimer(const SimpleTimer&) = delete;
  SimpleTimer& operator=(const SimpleTimer&) = delete;

  // An id already in the map keeps its entry.
  void Start(UINT period);
  void Stop();
  UINT_PTR Id() const { return m_id; }

 private:
  static void CALLBACK TimerProc(HWND hwnd, UINT msg, UINT_PTR id, DWORD tick);
  static std::map<UINT_PTR, SimpleTimer*>& Timers();

  HWND m_hWnd;
  UINT_PTR m_id;
  void* m_pContext;
  WPARAM m_word1;
  LPARAM m_word2;
  Callback m_fnCallback;
};

// The icon's record and the icons it owns: setting a new icon destroys those held before, Delete
// destroys both. Every Shell_NotifyIconW call is made once more when the first one fails.
class CTrayNotifyIcon {
 public:
  static constexpr UINT kIconId = 1000;
  static constexpr UINT kFirstFlashTimerId = 10001;
  // At most this many UTF-16 units of a tooltip are shown.
  static constexpr size_t kMaxTipUnits = 63;

  explicit CTrayNotifyIcon(UINT callbackMessage);
  ~CTrayNotifyIcon();
  CTrayNotifyIcon(const CTrayNotifyIcon&) = delete;
  CTrayNotifyIcon& operator=(const CTrayNotifyIcon&) = delete;

  // NIM_ADD with the icon (owned from now on); false when the shell refused it twice.
  bool Add(HWND hwnd, HICON icon, UINT id, const CString& tip);
  // The new icon (owned) and tooltip, NIM_MODIFY.
  void SetIconAndTip(HICON icon, const CString& tip);
  // Replaces a running flash timer (the icon untouched) with a new one of the next id.
  void StartFlashTimer(UINT period);
  // A running flash timer stops and the record is sent once unchanged (NIM_MODIFY).
  void StopFlashTimer();
  // The flash timer stops (no NIM_MODIFY), NIM_DELETE, both icons destroyed.
  void Delete();
  bool IsFlashing() const { return static_cast<bool>(m_spFlashTimer); }
  HICON ShownIcon() const { return m_data.hIcon; }
  CString Tip() const { return CString(m_data.szTip); }

  // The tooltip's first kMaxTipUnits UTF-16 units, never ending inside a surrogate pair.
  static CString CutTip(const CString& tip);
  // Tests: the process-wide flash phase starts anew.
  static void ResetFlashPhase();

 private:
  static void FlashTick(void* context, WPARAM, LPARAM);
  BOOL Notify(DWORD message);
  void SetTip(const CString& tip);
  void DestroyIcons();

  NOTIFYICONDATAW m_data{};
  HICON m_hSavedIcon = nullptr;
  HWND m_hWnd = nullptr;
  UINT m_nNextFlashTimerId = kFirstFlashTimerId;
  std::shared_ptr<SimpleTimer> m_spFlashTimer;
};

class CVZSystemTray : public CBusMsgHandler<CVZSystemTray, 1>, public CUIEventImpl<CVZSystemTray> {
 public:
  static void RegisterBusMessages(BusBase& bus);

  static constexpr UINT kCallbackMessage = 5031;
  // MsgPromptKind values the icon has a picture for.
  enum { kPromptAddFriend = 1, kPromptAddTribe = 2, kPromptIm = 8, kPromptTribe = 16, kPromptMsgCenter = 32 };
  // The tray's own timers (the flash timers, from 10001, run through SimpleTimer).
  enum { kTimerCreate = 2000, kTimerPreview = 2001, kTimerClosePreview = 2002, kTimerHover = 2003,
         kTimerClick = 2004, kTimerLateClick = 2005 };

  CVZSystemTray();
  ~CVZSystemTray() override;

  HRESULT DispatchEvent(IUIComponent* component, LONG event, HWND hwnd, WPARAM wParam, LPARAM lParam, LONG* result,
                        BOOL* handled) override;

  // Remembers the kind and flashes for it (kinds without a picture only are remembered).
  void StartFlash(int kind);
  // As StartFlash, for another kind than the remembered one and only while signed in.
  void StartFlashIfChanged(int kind);
  // Forgets the kind and shows the status look.
  void StopFlash();
  // Stops flashing and removes the icon; the kind stays remembered.
  void DeleteTrayIcon();
  // Removes a left icon, adds it with the offline look, then flashes for a remembered kind or
  // shows the status look; true when the shell took it.
  bool CreateTrayIcon();
  void UpdateStatusIcon();

  // The system settings window on page nPage: the sub-page text and the tab only when given; shown
  // as an existing or a new window, then brought forward. The get-or-create result.
  static HRESULT OpenSystemSettingAdapter(int nPage, CString strSubPage, BOOL bLoggedIn, CString strTabId);

  // Whether a re-login is waiting (the login subsystem's timer), set by the frame manager.
  void SetReloginPendingQuery(std::function<bool()> query) { m_fnReloginPending = std::move(query); }

  int PromptKind() const { return m_nPromptKind; }
  bool IsFlashing() const { return m_icon && m_icon->IsFlashing(); }
  bool IsMenuOpen() const { return m_bMenuOpen != 0; }
  const CTrayNotifyIcon* Icon() const { return m_icon.get(); }

  // The resource id of each picture.
  enum { kIconFestive = 202, kIconAway = 203, kIconBusy = 204, kIconInvisible = 205, kIconOffline = 206,
         kIconPlain = 207, kIconOnline = 208, kIconMessage = 209, kIconNotice = 210, kIconRequest = 217 };

 private:
  void OnLoginStateChanged(const _bstr_t& msg, IUnknownPtr param);
  void OnLogoutOrKicked(const _bstr_t& msg, IUnknownPtr param);
  void OnSessionError(const _bstr_t& msg, IUnknownPtr param);

  void RetryCreateTrayIcon();
  void OnTrayNotify(WPARAM id, LPARAM message);
  void OnTrayTimer(UINT_PTR id);
  void ClickAction();
  void ShowTrayMenu();
  void StartPreview();
  void CheckClosePreview();
  bool ReloginPending() const { return m_fnReloginPending && m_fnReloginPending(); }
  bool CursorAtHoverPoint() const;
  void OnMenuAutoReply();
  void OnMenuStatus(const wchar_t* id);
  void OnMenuOpen(const wchar_t* id);
  void OnMenuLogout();
  void OnMenuExit();
  static LRESULT OnMenuDestroyed(IUIComponent* component, UINT message, WPARAM wParam, LPARAM lParam, void* context,
                                 BOOL* handled);

  HWND m_hWnd = nullptr;
  std::unique_ptr<CTrayNotifyIcon> m_icon;
  int m_nAttempts = 0;
  int m_nPromptKind = 0;
  POINT m_ptHover{0, 0};
  UINT m_uTaskbarCreated = 0;
  LONG m_bMenuOpen = 0;
  UINT_PTR m_uPreviewTimer = 0;
  DWORD m_dwFirstClick = 0;
  std::function<bool()> m_fnReloginPending;
  // Kept while shown: the helper destroys its menu when it goes. Last, so it goes first.
  CPopupMenuHelper m_menu;
};

// A picture of the library's own icons; null (and logged) when it does not load.
HICON LoadTrayIcon(int id);
