// The emotion-text service stand-in: knows the built-in emotion codes of "sim/emotions.txt" beside
// the executable (one code a line, "#" starts a comment line) and tells whether a text is an
// emotion, that is begins with one of them.
#pragma once
#include "platform/com/oleauto.h"
#include "platform/com/unknwn.h"

struct IEmotionTextService : IUnknown {
  // *isEmotion = VARIANT_TRUE when the text begins with a known emotion code. E_POINTER for a null
  // out pointer; a null text is no emotion.
  virtual HRESULT IsEmotionText(LPCOLESTR text, VARIANT_BOOL* isEmotion) = 0;
};
QX_DEFINE_IID(IEmotionTextService, "FBEAC62A-7D34-4BDC-85DD-CF8969AEF01B");

struct EmotionTextService;
QX_DEFINE_IID(EmotionTextService, "FB45B62D-C113-4CD2-93D1-FD425B1D6EF5");
#define CLSID_EmotionTextService __uuidof(EmotionTextService)
