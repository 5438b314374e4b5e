// The message-box and modal-dialog service.
#include "platform/ui/msgbox.h"

#include <algorithm>
#include <deque>
#include <mutex>

#include "platform/ui/internal.h"
#include "platform/ui/nocase.h"
#include "platform/ui/winuser.h"

namespace qx::ui {
namespace {

// Settles the answer of message boxes and modal dialogs, from answers queued beforehand, a default
// button or a later call, and tracks what is open. ShowMessageBox takes a queued answer or the
// default at once, or lists an entry and blocks in a nested message loop until AnswerOpen or
// CloseAllMessageBoxes stores an answer and exits that loop. Dialogs run their own loop elsewhere:
// DialogOpened lists them and applies what was queued for their id, and DialogClosed must follow
// to drop the entry. All of this shares one mutex-guarded state, and loops are run and ended with
// the mutex released.
struct Open {
  bool dialog = false;
  detail::Component* root = nullptr;  // dialogs
  qx::gui::MessageLoop* loop = nullptr;  // boxes
  std::wstring title;
  std::wstring text;
  UINT flags = 0;
  int answer = 0;
  bool answered = false;
  bool closed = false;
};

struct State {
  // Recursive because ShowMessageBox calls Record, which locks again, while already holding it.
  std::recursive_mutex mu;
  std::deque<int> script;
  std::vector<std::pair<std::wstring, int>> dialogScript;
  std::vector<std::pair<std::wstring, std::function<void()>>> dialogActions;
  bool interactive = false;
  std::function<void(const std::wstring&)> unanswered;
  std::vector<MessageBoxRecord> records;
  // Entries of boxes live on the stack of their ShowMessageBox call, those of dialogs on the heap
  // until DialogClosed deletes them.
  std::vector<Open*> open;  // innermost last
};

// Allocated once and never deleted, so the state stays usable during static destruction at exit.
State& S() {
  static State* s = new State();
  return *s;
}

void Record(HWND owner, const wchar_t* text, const wchar_t* caption, UINT flags, int answer, bool scripted,
            bool closed) {
  std::lock_guard<std::recursive_mutex> lock(S().mu);
  S().records.push_back(MessageBoxRecord{owner, text ? text : L"", caption ? caption : L"", flags, answer, scripted, closed});
}

}  // namespace

std::vector<int> MessageBoxButtons(UINT flags) {
  switch (flags & MB_TYPEMASK) {
    case MB_OKCANCEL: return {IDOK, IDCANCEL};
    case MB_ABORTRETRYIGNORE: return {IDABORT, IDRETRY, IDIGNORE};
    case MB_YESNOCANCEL: return {IDYES, IDNO, IDCANCEL};
    case MB_YESNO: return {IDYES, IDNO};
    case MB_RETRYCANCEL: return {IDRETRY, IDCANCEL};
    case MB_CANCELTRYCONTINUE: return {IDCANCEL, IDTRYAGAIN, IDCONTINUE};
    // MB_OK and any unlisted type end here, so the list is never empty and callers may read its
    // first element.
    default: return {IDOK};
  }
}

int MessageBoxDefaultAnswer(UINT flags) {
  std::vector<int> b = MessageBoxButtons(flags);
  // The MB_DEFBUTTON values step by 0x100, so the shift gives a zero-based index. MB_YESNO with
  // MB_DEFBUTTON2 gives 1, hence IDNO; with MB_DEFBUTTON3 it gives 2, past the two buttons, hence
  // IDYES.
  size_t i = (flags & MB_DEFMASK) >> 8;
  return i < b.size() ? b[i] : b[0];
}

int MessageBoxCloseAnswer(UINT flags) {
  std::vector<int> b = MessageBoxButtons(flags);
  for (int a : b)
    if (a == IDCANCEL) return IDCANCEL;
  // A yes/no box has no Cancel button, and falling through to the first button would turn closing
  // it into IDYES.
  if ((flags & MB_TYPEMASK) == MB_YESNO) return IDNO;
  return b[0];
}

int ShowMessageBox(HWND owner, const wchar_t* text, const wchar_t* caption, UINT flags) {
  State& s = S();
  bool interactive;
  {
    std::lock_guard<std::recursive_mutex> lock(s.mu);
    // A queued answer is used up even in interactive mode, and no open entry is made for it.
    if (!s.script.empty()) {
      int answer = s.script.front();
      s.script.pop_front();
      Record(owner, text, caption, flags, answer, true, false);
      return answer;
    }
    interactive = s.interactive;
  }
  if (!interactive) {
    int answer = MessageBoxDefaultAnswer(flags);
    Record(owner, text, caption, flags, answer, false, false);
    return answer;
  }
  Open entry;
  entry.title = caption ? caption : L"";
  entry.text = text ? text : L"";
  entry.flags = flags;
  qx::gui::MessageLoop loop;
  entry.loop = &loop;
  {
    std::lock_guard<std::recursive_mutex> lock(s.mu);
    s.open.push_back(&entry);
  }
  // Blocks here while other tasks of the thread run, among them further boxes, which then sit
  // after this entry in the open list.
  loop.Run();
  {
    std::lock_guard<std::recursive_mutex> lock(s.mu);
    // The entry is a local, so its pointer must leave the list before this function returns. It is
    // found by address, not popped, so its position does not matter.
    s.open.erase(std::remove(s.open.begin(), s.open.end(), &entry), s.open.end());
  }
  // The loop can also end with no answer stored; the box then counts as closed, both in its result
  // and in its record.
  int answer = entry.answered ? entry.answer : MessageBoxCloseAnswer(flags);
  Record(owner, text, caption, flags, answer, false, entry.closed || !entry.answered);
  return answer;
}

void ScriptAnswer(int answer) {
  std::lock_guard<std::recursive_mutex> lock(S().mu);
  S().script.push_back(answer);
}

void ScriptDialogAnswer(const std::wstring& windowId, int answer) {
  std::lock_guard<std::recursive_mutex> lock(S().mu);
  S().dialogScript.emplace_back(windowId, answer);
}

void ScriptDialogAction(const std::wstring& windowId, std::function<void()> action) {
  std::lock_guard<std::recursive_mutex> lock(S().mu);
  S().dialogActions.emplace_back(windowId, std::move(action));
}

void SetInteractive(bool interactive) {
  std::lock_guard<std::recursive_mutex> lock(S().mu);
  S().interactive = interactive;
}

void SetUnansweredDialogListener(std::function<void(const std::wstring& windowId)> listener) {
  std::lock_guard<std::recursive_mutex> lock(S().mu);
  S().unanswered = std::move(listener);
}

bool AnswerOpen(int answer) {
  Open* top = nullptr;
  {
    std::lock_guard<std::recursive_mutex> lock(S().mu);
    if (S().open.empty()) return false;
    top = S().open.back();
  }
  // A dialog is only asked to end; its entry stays listed until DialogClosed. A box that has its
  // answer but is not yet off the list keeps the first one, and the call still returns true.
  if (top->dialog) {
    top->root->EndModal(answer);
  } else if (!top->answered) {
    top->answer = answer;
    top->answered = true;
    top->loop->Exit(answer);
  }
  return true;
}

void CloseAllMessageBoxes() {
  // Collected under the lock first, so the loops are ended without holding it. Dialogs are left
  // open.
  std::vector<Open*> boxes;
  {
    std::lock_guard<std::recursive_mutex> lock(S().mu);
    for (Open* o : S().open)
      if (!o->dialog) boxes.push_back(o);
  }
  for (Open* o : boxes) {
    if (o->answered) continue;
    o->answer = MessageBoxCloseAnswer(o->flags);
    o->answered = true;
    o->closed = true;
    o->loop->Exit(o->answer);
  }
}

int OpenMessageBoxCount() {
  std::lock_guard<std::recursive_mutex> lock(S().mu);
  int n = 0;
  // A box already answered but still leaving its loop is not counted here, though OpenItems still
  // lists it.
  for (Open* o : S().open)
    if (!o->dialog && !o->answered) ++n;
  return n;
}

std::vector<OpenItem> OpenItems() {
  std::lock_guard<std::recursive_mutex> lock(S().mu);
  std::vector<OpenItem> out;
  for (Open* o : S().open) out.push_back(OpenItem{o->dialog, o->title, o->text, o->flags});
  return out;
}

std::vector<MessageBoxRecord> MessageBoxRecords() {
  std::lock_guard<std::recursive_mutex> lock(S().mu);
  return S().records;
}

void ClearMessageBoxRecords() {
  std::lock_guard<std::recursive_mutex> lock(S().mu);
  S().records.clear();
}

// The open list is left alone, since its entries belong to calls and dialogs still running.
void ResetMessageBoxesForTesting() {
  std::lock_guard<std::recursive_mutex> lock(S().mu);
  S().script.clear();
  S().dialogScript.clear();
  S().dialogActions.clear();
  S().interactive = false;
  S().unanswered = nullptr;
  S().records.clear();
}

namespace detail {

void DialogOpened(Component* root) {
  auto* entry = new Open();
  entry->dialog = true;
  entry->root = root;
  entry->title = root->Id();
  int answer = 0;
  bool scripted = false;
  std::function<void()> action;
  std::function<void(const std::wstring&)> unanswered;
  {
    std::lock_guard<std::recursive_mutex> lock(S().mu);
    S().open.push_back(entry);
    if (!S().interactive) unanswered = S().unanswered;
    auto& ds = S().dialogScript;
    for (auto it = ds.begin(); it != ds.end(); ++it) {
      // The first match in queue order wins, so a "*" queued ahead of an exact id takes the
      // dialog. Each entry serves one dialog.
      if (it->first == L"*" || SameNoCase(it->first, root->Id())) {
        answer = it->second;
        scripted = true;
        ds.erase(it);
        break;
      }
    }
    auto& da = S().dialogActions;
    for (auto it = da.begin(); it != da.end(); ++it) {
      // Actions need a matching id; "*" has no special meaning here. A dialog that matches both
      // queues uses up both entries, and the answer takes precedence.
      if (SameNoCase(it->first, root->Id())) {
        action = std::move(it->second);
        da.erase(it);
        break;
      }
    }
  }
  if (scripted) {
    root->EndModal(answer);
  } else if (action) {
    // Queued rather than called, so that it runs from the dialog's loop and not in the middle of
    // its opening.
    qx::gui::QueueTask(std::move(action));
  } else if (unanswered) {
    // The id is copied into the task, which therefore does not depend on the component still
    // existing when it runs.
    qx::gui::QueueTask([unanswered, id = root->Id()] { unanswered(id); });
  }
}

void DialogClosed(Component* root) {
  std::lock_guard<std::recursive_mutex> lock(S().mu);
  auto& open = S().open;
  // Does nothing for a root that has no entry.
  for (auto it = open.begin(); it != open.end(); ++it) {
    if ((*it)->dialog && (*it)->root == root) {
      delete *it;
      open.erase(it);
      return;
    }
  }
}

}  // namespace detail
}  // namespace qx::ui

int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT flags) {
  return qx::ui::ShowMessageBox(owner, text, caption, flags);
}
