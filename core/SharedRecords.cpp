/*
 * Translates shared parameter sets to and from keyed XParam trees, and posts requests to the
 * tool-window manager. A web-window record is serialized into a tree and then posted on the
 * default bus; the settings request fills its tree directly, and the message-manager request sends
 * none. The toolbar and hyperlink classes hold a reference to a caller's tree and write each value
 * straight into it, so there is no final commit step. The key texts and variant types are the
 * contract with whoever reads the trees.
 */
#include "core/SharedRecords.h"

#include "core/BusMessages.h"

namespace {

// Tags the value VT_INT; the setters that need another type, such as the mask and the colours,
// build their variant themselves.
void PutInt(IXParam* tree, const wchar_t* name, int value) { PutXParamValue(tree, name, _variant_t(value, VT_INT)); }
void PutText(IXParam* tree, const wchar_t* name, const _bstr_t& text) { PutXParamValue(tree, name, _variant_t(text)); }

}  // namespace

// Each field is handed over without a test for its default, so an unset position goes to the
// writer as -65535 and stays distinct from a real 0 or -1. The key texts must match those in
// Deserialize letter for letter, since the compiler cannot check them; a new field needs a line in
// both methods.
void SimpleWebAdapterParam::Serialize(XParamNodeWriter& w) const {
  WriteBstrField(w, {L"instanceId", &instanceId});
  WriteBstrField(w, {L"msgbusId", &msgbusId});
  WriteBstrField(w, {L"title", &title});
  WriteBstrField(w, {L"url", &url});
  WriteIntField(w, {L"inactivecloseorhide", &inactivecloseorhide});
  WriteBstrField(w, {L"resfile", &resfile});
  WriteBstrField(w, {L"resnode", &resnode});
  WriteIntField(w, {L"wndleft", &wndleft});
  WriteIntField(w, {L"wndtop", &wndtop});
  WriteIntField(w, {L"pagewidth", &pagewidth});
  WriteIntField(w, {L"pageheight", &pageheight});
  WriteIntField(w, {L"arrowleft_default", &arrowleft_default});
  WriteIntField(w, {L"arrowleft", &arrowleft});
  WriteIntField(w, {L"arrowtop", &arrowtop});
  WriteBoolField(w, {L"enablesdk", &enablesdk});
  WriteBoolField(w, {L"hasMaximizeBox", &hasMaximizeBox});
  WriteBoolField(w, {L"fixborder", &fixborder});
  WriteBoolField(w, {L"hooknewwindow", &hooknewwindow});
  WriteBoolField(w, {L"bUseLoadingWindow", &bUseLoadingWindow});
  WriteBoolField(w, {L"setFocus", &setFocus});
  WriteBoolField(w, {L"disableF12", &disableF12});
  WriteBoolField(w, {L"refreshExisting", &refreshExisting});
}

// Reads straight into the members, with the same keys and field kinds as Serialize. There is no
// check across fields, such as a page size against a position.
void SimpleWebAdapterParam::Deserialize(const XParamNodeReader& r) {
  ReadBstrField(r, {L"instanceId", &instanceId});
  ReadBstrField(r, {L"msgbusId", &msgbusId});
  ReadBstrField(r, {L"title", &title});
  ReadBstrField(r, {L"url", &url});
  ReadIntField(r, {L"inactivecloseorhide", &inactivecloseorhide});
  ReadBstrField(r, {L"resfile", &resfile});
  ReadBstrField(r, {L"resnode", &resnode});
  ReadIntField(r, {L"wndleft", &wndleft});
  ReadIntField(r, {L"wndtop", &wndtop});
  ReadIntField(r, {L"pagewidth", &pagewidth});
  ReadIntField(r, {L"pageheight", &pageheight});
  ReadIntField(r, {L"arrowleft_default", &arrowleft_default});
  ReadIntField(r, {L"arrowleft", &arrowleft});
  ReadIntField(r, {L"arrowtop", &arrowtop});
  ReadBoolField(r, {L"enablesdk", &enablesdk});
  ReadBoolField(r, {L"hasMaximizeBox", &hasMaximizeBox});
  ReadBoolField(r, {L"fixborder", &fixborder});
  ReadBoolField(r, {L"hooknewwindow", &hooknewwindow});
  ReadBoolField(r, {L"bUseLoadingWindow", &bUseLoadingWindow});
  ReadBoolField(r, {L"setFocus", &setFocus});
  ReadBoolField(r, {L"disableF12", &disableF12});
  ReadBoolField(r, {L"refreshExisting", &refreshExisting});
}

IXParamPtr MakeSimpleWebAdapterXParam(const SimpleWebAdapterParam& param) { return MakeXParamFrom(param); }

void PostOpenSimpleWebAdapter(const SimpleWebAdapterParam& param) {
  // The local reference keeps the tree alive until the post call has returned.
  IXParamPtr tree = MakeSimpleWebAdapterXParam(param);
  PostOnDefaultBus(L"vz.ui.vztoolwndmgr.opensimplewebadapter", tree);
}

void OpenSystemSettings(int tabIndex, int tabId, bool isLogin) {
  IXParamPtr tree = NewXParamPtr();
  tree->SetIntByName(L"TabIndex", tabIndex);
  tree->SetIntByName(L"TabID", tabId);
  // VARIANT_TRUE is -1, so the flag is converted explicitly; a plain C++ true would arrive as 1.
  tree->SetBoolByName(L"IsLogin", isLogin ? VARIANT_TRUE : VARIANT_FALSE);
  PostOnDefaultBus(L"vz.ui.vztoolwndmgr.opensystemsettings", tree);
}

void OpenHisMsgMgr() { PostOnDefaultBus(L"vz.ui.vztoolwndmgr.openhismsgmgr", nullptr); }

// Unsigned, so a mask with the top bit set, such as 0x80000000, does not turn negative. No other
// setter here updates the mask, so the caller has to set it itself.
void ToolbarItemXParam::SetXParamDwMask(DWORD mask) { PutXParamValue(tree_, L"dwMask", _variant_t(mask, VT_UI4)); }
void ToolbarItemXParam::SetXParamItemType(const _bstr_t& type) { PutText(tree_, L"strItemType", type); }
void ToolbarItemXParam::SetStrItemID(const _bstr_t& id) { PutText(tree_, L"strItemID", id); }
void ToolbarItemXParam::SetXParamText(const _bstr_t& text) { PutText(tree_, L"strText", text); }
void ToolbarItemXParam::SetXParamTextAlign(int value) { PutInt(tree_, L"nTextAlign", value); }
void ToolbarItemXParam::SetXParamXTextOffset(int value) { PutInt(tree_, L"xTextOffset", value); }
void ToolbarItemXParam::SetXParamYTextOffset(int value) { PutInt(tree_, L"yTextOffset", value); }
void ToolbarItemXParam::SetXParamToolTip(const _bstr_t& text) { PutText(tree_, L"strToolTip", text); }
void ToolbarItemXParam::SetXParamIcon(const _bstr_t& icon) { PutText(tree_, L"strIcon", icon); }
void ToolbarItemXParam::SetXParamXIconOffset(int value) { PutInt(tree_, L"xIconOffset", value); }
void ToolbarItemXParam::SetXParamYIconOffset(int value) { PutInt(tree_, L"yIconOffset", value); }
void ToolbarItemXParam::SetXParamIconAlign(int value) { PutInt(tree_, L"nIconAlign", value); }
// The keys starting with "b" carry a VT_INT holding the caller's number, not a VARIANT_BOOL: 1 is
// sent as 1.
void ToolbarItemXParam::SetXParamEnable(int value) { PutInt(tree_, L"bEnable", value); }
void ToolbarItemXParam::SetXParamVisible(int value) { PutInt(tree_, L"bVisible", value); }
void ToolbarItemXParam::SetXParamChecked(int value) { PutInt(tree_, L"bChecked", value); }
void ToolbarItemXParam::SetXParamDragable(int value) { PutInt(tree_, L"bDragable", value); }
// Asking for VT_UI4 is what makes ulVal the right member to read; the two must be changed
// together.
DWORD ToolbarItemXParam::GetXParamDwMask() const { return GetXParamValueAs(tree_, L"dwMask", VT_UI4).ulVal; }

void HyperLinkXParam::SetXParamHyperLink(const _bstr_t& link) { PutText(tree_, L"HyperLink", link); }
// Colours are tagged VT_I4, not the VT_INT that PutInt would give.
void HyperLinkXParam::SetXParamColor(LONG color) {
  PutXParamValue(tree_, L"Color", _variant_t(static_cast<int>(color), VT_I4));
}
void HyperLinkXParam::SetXParamHotColor(LONG color) {
  PutXParamValue(tree_, L"HotColor", _variant_t(static_cast<int>(color), VT_I4));
}
void HyperLinkXParam::SetXParamBold(int value) { PutInt(tree_, L"Bold", value); }
void HyperLinkXParam::SetXParamHotFontUnderline(int value) { PutInt(tree_, L"HotFontUnderline", value); }
void HyperLinkXParam::SetXParamUnderline(int value) { PutInt(tree_, L"Underline", value); }
void HyperLinkXParam::SetXParamWrap(int value) { PutInt(tree_, L"Wrap", value); }
_bstr_t HyperLinkXParam::GetXParamHyperLink() const {
  _variant_t v = GetXParamValueAs(tree_, L"HyperLink", VT_BSTR);
  // The variant owns its BSTR and frees it on return, so the text is copied into the result. A
  // null BSTR is a valid empty string in COM and is turned into real empty text, so callers do not
  // get a null pointer.
  return _bstr_t(v.bstrVal ? v.bstrVal : L"");
}

// The four edges are read separately, each with its own lookup and conversion, so one absent edge
// gives 0 without affecting the others. A caller that works out a width or height should expect
// such a mix.
int GetItemLeft(IXParam* tree) { return GetXParamValueAs(tree, L"nItemLeft", VT_INT).intVal; }
int GetItemTop(IXParam* tree) { return GetXParamValueAs(tree, L"nItemTop", VT_INT).intVal; }
int GetItemRight(IXParam* tree) { return GetXParamValueAs(tree, L"nItemRight", VT_INT).intVal; }
int GetItemBottom(IXParam* tree) { return GetXParamValueAs(tree, L"nItemBottom", VT_INT).intVal; }
