// The first-run introduction of the login frame: slides about a new version, shown once per
// version (major or minor), with a skip button and a next button that becomes the start button on
// the last slide. Its end is posted as "UI.NewIntroduce.Complete" for the frame.
#pragma once
#include "core/UIBases.h"
#include "core/XParamHelpers.h"
#include "platform/base/cstring.h"

struct VersionTriple {
  unsigned major = 0;
  unsigned minor = 0;
  unsigned build = 0;
};

// "a.b.c": the leading digits of each of the first three parts (0 when there are none); further
// parts are ignored.
VersionTriple ParseVersionTriple(const CString& text);

// The slide configuration: "count" slides; "imgName" is the slides' own business.
struct IntroduceSlidesInfo {
  int count = 0;
  _bstr_t imgName;
  void Serialize(XParamNodeWriter& w) const;
  void Serialize(const XParamNodeReader& r);
};

class CVZNewIntroduceWnd : public CBusMsgHandler<CVZNewIntroduceWnd, 0>,
                           public CUIEventImpl<CVZNewIntroduceWnd>,
                           public CUIMessageFilterImpl<CVZNewIntroduceWnd> {
 public:
  static constexpr LONG kSlideNext = 1213;

  CVZNewIntroduceWnd();

  // The installation asks for the introduction and the last one shown was for an older major or
  // minor version (or none was shown).
  static bool ShouldShow();
  // A record (the version last introduced; empty: none) against the running version.
  static bool IsDue(const CString& record, const CString& current);
  // Tests: another slide file (null: the installation's).
  static void SetSlideFileForTesting(const wchar_t* path);

  HRESULT DispatchEvent(IUIComponent* component, LONG event, HWND hwnd, WPARAM wParam, LPARAM lParam, LONG* result,
                        BOOL* handled) override;

  bool IsLastSlide() const { return m_bLastSlide; }

 private:
  void OnCreateFinish();
  void LoadSlides();
  void SetLastSlide();
  void OnNext();
  void OnSlideChanged(const UICommandRecord* record);

  IUIComponentPtr m_spSlides;
  IUIComponentPtr m_spSkip;
  IUIComponentPtr m_spNext;
  bool m_bLastSlide = false;
};
