// The client utilities' URL matcher over PCRE2: a pattern (UTF-8) and a set of characters that
// may not end a URL; Match finds the first URL at or after a position of a UTF-8 text.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/base/wintypes.h"

class CPCREURLFormat;

// The spans of the last match: index 0 is the whole URL, then the pattern's groups (a group that
// took no part is (0, 0)). Positions are byte offsets from the text handed to Match.
class CPCREURLContext {
 public:
  bool GetMatch(int index, std::pair<DWORD, DWORD>* span) const;
  int GetMatchCount() const { return static_cast<int>(spans_.size()); }

 private:
  friend class CPCREURLFormat;
  std::vector<std::pair<DWORD, DWORD>> spans_;
};

class CPCREURLFormat {
 public:
  CPCREURLFormat();
  ~CPCREURLFormat();
  CPCREURLFormat(const CPCREURLFormat&) = delete;
  CPCREURLFormat& operator=(const CPCREURLFormat&) = delete;

  // 0 on success, else the PCRE2 error code (the matcher then matches nothing). notUrlEnd: UTF-8
  // characters trimmed from the end of a match. The flag is not used.
  int Parse(const char* pattern, const char* notUrlEnd, BOOL flag);
  // Searches text (zero-terminated UTF-8; ill-formed sequences never match) from its start. On a
  // match: the context holds the spans, *next points just after the URL (past the whole raw match
  // when trimming left nothing), and the result is true. May be used from several threads at once
  // once parsed.
  bool Match(const char* text, CPCREURLContext* context, const char** next, BOOL flag) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};
