/*
 * Reduces STF text to a plain summary string. StfToSummaryText walks the text from one backslash
 * code to the next and hands links to ReadStfLinkText and runs to ReplaceMediaUrls, then
 * UnescapeStfText; these helpers append to the same output and return the position where the walk
 * goes on. Media links are found by matching a UTF-8 copy of the run against a URL pattern and
 * then testing each hit against a prefix list that is loaded once per process. The URL matcher is
 * shared between callers under a mutex and handed out as a counted pointer.
 */
#include "ChatDlgMgr/StfReader.h"

#include <cwchar>
#include <cwctype>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "ChatDlgMgr/HtmlToSTF.h"
#include "core/Options.h"
#include "core/ServiceHelpers.h"
#include "core/TextHelpers.h"
#include "core/UiText.h"
#include "core/UrlHelpers.h"
#include "core/XParamHelpers.h"
#include "platform/base/codepage.h"
#include "platform/qxutils/pcreurl.h"
#include "platform/services/emotiontext.h"
#include "platform/win/paths.h"
#include "platform/win/profile.h"
#include "platform/zqcore/xparam.h"

_COM_SMARTPTR_TYPEDEF(IEmotionTextService, __uuidof(IEmotionTextService));

namespace {

constexpr wchar_t kMediaPrefixFile[] = L"rellioMediaUrl.xml";
constexpr wchar_t kMediaPath[] = L"/api/qxfile/downloadQxFile.json?";
constexpr wchar_t kDefaultMediaHost[] = L"qxapi.rellio.com";

// The STF text up to its length or its first zero.
std::wstring_view Text(const CString& stf) {
  // The view points into stf's own buffer, so stf must stay alive and unchanged while it is used;
  // for that reason out must not be the same string as stf in the functions below.
  std::wstring_view s(stf.str());
  size_t zero = s.find(L'\0');
  return zero == std::wstring_view::npos ? s : s.substr(0, zero);
}

int Pos(size_t p) { return static_cast<int>(p); }

// The position of the next single backslash at or after pos (or the end); with out, the text
// before it is appended with "\\" read as one backslash.
size_t ScanRun(std::wstring_view s, size_t pos, size_t stop, std::wstring* out) {
  for (;;) {
    size_t bs = s.find(L'\\', pos);
    if (bs == std::wstring_view::npos || bs >= stop) {
      if (out) out->append(s.substr(pos, stop - pos));
      return stop;
    }
    if (bs + 1 < stop && s[bs + 1] == L'\\') {
      if (out) out->append(s.substr(pos, bs + 1 - pos));
      pos = bs + 2;
      continue;
    }
    if (out) out->append(s.substr(pos, bs - pos));
    return bs;
  }
}

std::vector<std::wstring> ReadPrefixFile() {
  std::vector<std::wstring> prefixes;
  try {
    CString path = GetConfigDir() + kMediaPrefixFile;
    IXParamPtr tree;
    if (FAILED(CreateXParamObject(&tree)) || !tree || FAILED(tree->LoadFromFile(path))) return prefixes;
    IXParamNodePtr root;
    if (FAILED(tree->GetRoot(&root)) || !root) return prefixes;
    IXParamNodePtr list;
    const wchar_t* name = nullptr;
    int length = 0;
    // The list may be the root itself or a child of it; both layouts are accepted.
    if (root->GetName(&name, &length) && std::wstring_view(name, static_cast<size_t>(length)) == L"mediaUrl")
      list = root;
    else if (!root->FindChildByName(&list, L"mediaUrl", -1, 0))
      return prefixes;
    IXParamNodePtr item;
    if (!list->FindChildByName(&item, L"item", -1, 0)) return prefixes;
    while (item) {
      const wchar_t* text = nullptr;
      int n = 0;
      if (item->GetText(&text, &n, nullptr) && text) {
        // A negative length means the text is zero-terminated and has to be measured here.
        CString prefix(std::wstring(text, n < 0 ? std::wcslen(text) : static_cast<size_t>(n)));
        prefix.Trim();
        if (!prefix.IsEmpty()) prefixes.push_back(prefix.str());
      }
      IXParamNodePtr next;
      if (!item->GetNextNamedSibling(&next)) break;
      item = next;
    }
  } catch (const _com_error&) {
    // No configuration folder: the built-in prefix serves.
  }
  return prefixes;
}

// Read once per process.
const std::vector<std::wstring>& MediaPrefixes() {
  static std::once_flag once;
  static std::vector<std::wstring> prefixes;
  // The vector is not changed after this call, so the returned reference can be read from several
  // threads without a lock. A prefix file edited later has no effect until the process restarts.
  std::call_once(once, [] {
    prefixes = ReadPrefixFile();
    if (prefixes.empty()) {
      wchar_t host[256] = {0};
      GetPrivateProfileStringW(L"MediaService", L"InterfaceHost", kDefaultMediaHost, host, 256,
                               (qx::GetExecutableDir() + L"DedUdiderivo.ini").c_str());
      prefixes.push_back(std::wstring(L"http://") + host + kMediaPath);
    }
  });
  return prefixes;
}

// The URL matcher of the UI texts "CheckUrlRegular" and "NotUrlEndChat", parsed again only when
// those texts change; null when the pattern does not parse.
std::shared_ptr<const CPCREURLFormat> UrlMatcher() {
  static std::mutex mu;
  static std::wstring pattern, notEnd;
  static std::shared_ptr<const CPCREURLFormat> matcher;
  static bool made = false;
  CString p, e;
  try {
    p = LoadUiTextString(L"CheckUrlRegular");
    e = LoadUiTextString(L"NotUrlEndChat");
  } catch (const _com_error&) {
    return nullptr;
  }
  std::lock_guard<std::mutex> lock(mu);
  // made tells the first call apart from texts that are both empty. A pattern that failed to parse
  // is remembered as well: null is returned without another parse until one of the texts changes.
  // Callers hold their own counted pointer, so replacing the matcher here does not pull it away
  // from a match in progress.
  if (!made || p.str() != pattern || e.str() != notEnd) {
    auto fresh = std::make_shared<CPCREURLFormat>();
    bool ok = fresh->Parse(qx::WideToUtf8Std(p.str()).c_str(), qx::WideToUtf8Std(e.str()).c_str(), FALSE) == 0;
    matcher = ok ? std::move(fresh) : nullptr;
    pattern = p.str();
    notEnd = e.str();
    made = true;
  }
  return matcher;
}

}  // namespace

int UnescapeStfText(const CString& stf, int pos, CString& out) {
  std::wstring_view s = Text(stf);
  // A position outside the text, negative ones included, yields the end, whereas ReadStfLinkText
  // and ReplaceMediaUrls give such a position back unchanged.
  if (pos < 0 || static_cast<size_t>(pos) >= s.size()) return Pos(s.size());
  return Pos(ScanRun(s, static_cast<size_t>(pos), s.size(), &out.str()));
}

int ReadStfLinkText(const CString& stf, int pos, CString& out) {
  std::wstring_view s = Text(stf);
  if (pos < 0 || static_cast<size_t>(pos) >= s.size()) return pos;
  size_t start = static_cast<size_t>(pos);
  // Link text is copied as it stands, without unescaping, so even a doubled backslash ends it. For
  // \Lhttp$shop\T and pos 2, the dollar is at 6 and the end at 11, which appends "shop" and
  // returns 11.
  size_t end = s.find(L'\\', start);
  if (end == std::wstring_view::npos) end = s.size();
  // Only this link's own "$" counts.
  size_t dollar = s.find(L'$', start);
  if (dollar == std::wstring_view::npos || dollar >= end) return pos;
  out.str().append(s.substr(dollar + 1, end - dollar - 1));
  return Pos(end);
}

bool IsMediaUrl(const CString& url) {
  if (url.Find(L'.') < 0 || url.Find(L'/') < 0) return false;
  CString lower = url;
  lower.MakeLower();
  for (const std::wstring& prefix : MediaPrefixes()) {
    // The parameter names are sought in the lowered copy, so "fileId=" counts as well as
    // "fileid=".
    if (stf::StartsWithNoCase(url.str(), prefix) && lower.Find(L"fileid=") > 0 && lower.Find(L"suffix=") > 0 &&
        lower.Find(L"type=") > 0)
      return true;
  }
  return false;
}

int ReplaceMediaUrls(const CString& stf, int pos, CString& out, const CString& pictureText, const CString& mediaText) {
  std::wstring_view s = Text(stf);
  if (pos < 0 || static_cast<size_t>(pos) >= s.size()) return pos;
  const size_t start = static_cast<size_t>(pos);
  // Only this run is searched.
  const size_t end = ScanRun(s, start, s.size(), nullptr);
  std::wstring_view run = s.substr(start, end - start);
  if (run.size() < 4 || run.find(L'.') == std::wstring_view::npos) return pos;
  std::shared_ptr<const CPCREURLFormat> matcher = UrlMatcher();
  if (!matcher) return pos;

  // UTF-8 form of the run, with the run index of the character each byte begins.
  std::string utf8;
  std::vector<size_t> charAt;  // per byte: index in run of its character; SIZE_MAX inside one
  for (size_t i = 0; i < run.size();) {
    size_t first = i;
    char32_t c = qx::NextWideChar(run.data(), run.size(), &i);
    qx::AppendUtf8(utf8, c);
    // For the run é.x the é takes two bytes, so charAt becomes 0, SIZE_MAX, 1, 2 and then 3 from
    // the closing entry: byte 2 leads back to run index 1.
    charAt.push_back(first);
    charAt.resize(utf8.size(), SIZE_MAX);
  }
  // This extra entry lets a match that ends at the last byte be mapped to the end of the run.
  charAt.push_back(run.size());
  auto runIndex = [&](size_t byte) {
    while (byte < utf8.size() && charAt[byte] == SIZE_MAX) ++byte;
    return charAt[byte];
  };

  size_t taken = 0;  // run index up to which the run's text has been given out
  const char* base = utf8.c_str();
  const char* cursor = base;
  CPCREURLContext context;
  while (static_cast<size_t>(cursor - base) < utf8.size()) {
    const char* next = nullptr;
    if (!matcher->Match(cursor, &context, &next, FALSE)) break;
    std::pair<DWORD, DWORD> span;
    if (!context.GetMatch(0, &span)) break;
    // Match offsets count from cursor, not from the start of the run, so cursor's own offset is
    // added. This must happen before cursor moves on.
    size_t b0 = static_cast<size_t>(cursor - base) + span.first;
    size_t b1 = static_cast<size_t>(cursor - base) + span.second;
    // Without progress the loop would match the same place forever.
    if (!next || next <= cursor) break;
    cursor = next;
    if (b1 <= b0) continue;
    CString wide;
    Utf8ToWide(utf8.substr(b0, b1 - b0).c_str(), wide);
    CString url;
    HtmlEncodeText(url, wide, wide.GetLength());
    if (!IsMediaUrl(url)) continue;
    // The type is read with "&amp;" taken as the "&" it stands for: runs keep the HTML's own
    // references, and a parameter starts only after "?", "&" or "#".
    CString plain = wide;
    // Repeated until nothing changes, because a reference may be encoded more than once:
    // &amp;amp;type=1 becomes &amp;type=1 and then &type=1.
    while (plain.Replace(L"&amp;", L"&") > 0) {
    }
    CString type;
    GetUrlParamValue(type, plain, L"type=");
    // A missing or non-numeric type reads as 0 and is refused by the next test, which leaves the
    // link in the text.
    long kind = std::wcstol(type, nullptr, 10);
    if (kind != 1 && kind != 2) continue;
    size_t w0 = runIndex(b0), w1 = runIndex(b1);
    // Gives out the unescaped text between the previous replaced link and this one. Links skipped
    // by the continues above lie in this stretch and so appear as ordinary text.
    ScanRun(run, taken, w0, &out.str());
    out += kind == 1 ? pictureText : mediaText;
    taken = w1;
  }
  // Text after the last replaced link has not been appended; the caller has to go on from this
  // position.
  return Pos(start + taken);
}

void StfToSummaryText(const CString& stf, CString& out, const CString& pictureText, const CString& emotionText,
                      const CString& mediaText) {
  std::wstring_view s = Text(stf);
  // A text that does not begin with a code is read as one plain run, up to its first single
  // backslash.
  if (s.empty() || s[0] != L'\\') {
    UnescapeStfText(stf, 0, out);
    return;
  }
  IEmotionTextServicePtr emotions;
  ZqGetInstanceIidFBEA(&emotions, CLSID_EmotionTextService, _bstr_t(L""));
  const wchar_t* whole = stf.GetString();
  size_t pos = 0;
  while (pos < s.size()) {
    // Passes over what a step left unread, such as the text of an emotion whose placeholder was
    // already given out, the data after a picture code or a link without "$".
    if (s[pos] != L'\\') {
      ++pos;
      continue;
    }
    if (pos + 1 >= s.size()) break;
    switch (s[pos + 1]) {
      case L'L':
        pos = static_cast<size_t>(ReadStfLinkText(stf, Pos(pos + 2), out));
        break;
      case L'P':
        out += pictureText;
        pos += 2;
        break;
      case L'T': {
        pos += 2;
        VARIANT_BOOL isEmotion = VARIANT_FALSE;
        // The service is given everything from pos on, not just this run. Without the service, or
        // when the call fails, the run is treated as ordinary text.
        if (emotions && FAILED(emotions->IsEmotionText(whole + pos, &isEmotion))) isEmotion = VARIANT_FALSE;
        if (isEmotion == VARIANT_TRUE) {
          out += emotionText;
        } else if (s.substr(pos, 2) == L"\\P") {
          out += pictureText;
          pos += 2;
        } else {
          // A run that begins with an escaped backslash ("\\o/") is text all the same; only the
          // media-link step wants a run that does not begin with one.
          if (pos < s.size() && s[pos] != L'\\')
            pos = static_cast<size_t>(ReplaceMediaUrls(stf, Pos(pos), out, pictureText, mediaText));
          // Appends the rest of the run. When no media link was replaced pos has not moved, so
          // this is the whole run.
          pos = static_cast<size_t>(UnescapeStfText(stf, Pos(pos), out));
        }
        break;
      }
      default:
        pos += 2;
        break;
    }
  }
}
