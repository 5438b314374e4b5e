// Parameter sets that many components share: the simple web window, toolbar items, hyperlink
// labels, list-item rectangles, and the requests to the tool-window manager.
#pragma once
#include "core/XParamHelpers.h"

// Positions and arrow offsets the caller did not set (0xFFFF0001; neither -1 nor 0).
inline constexpr int kXParamUnsetPosition = -65535;

struct SimpleWebAdapterParam {
  _bstr_t instanceId;
  _bstr_t msgbusId;
  _bstr_t title;
  _bstr_t url;
  int inactivecloseorhide = 0;
  _bstr_t resfile = L"common\\SimpleWebAdapterFixBorder.xml";
  _bstr_t resnode = L"ID_SIMPLE_WEB_ADAPTER";
  int wndleft = kXParamUnsetPosition;
  int wndtop = kXParamUnsetPosition;
  int pagewidth = 0;
  int pageheight = 0;
  int arrowleft_default = kXParamUnsetPosition;
  int arrowleft = kXParamUnsetPosition;
  int arrowtop = kXParamUnsetPosition;
  bool enablesdk = false;
  bool hasMaximizeBox = false;
  bool fixborder = true;
  bool hooknewwindow = false;
  bool bUseLoadingWindow = false;
  bool setFocus = false;
  bool disableF12 = false;
  bool refreshExisting = false;

  void Serialize(XParamNodeWriter& w) const;
  // Every field of the writer, so that a window file or node chosen by the sender arrives too.
  void Deserialize(const XParamNodeReader& r);
};

// A failure is raised as zq::ComErrEx.
IXParamPtr MakeSimpleWebAdapterXParam(const SimpleWebAdapterParam& param);
// Posts "vz.ui.vztoolwndmgr.opensimplewebadapter" on the default bus with the record's tree, no
// sender, flag 1; a failure is raised.
void PostOpenSimpleWebAdapter(const SimpleWebAdapterParam& param);

// Posts "vz.ui.vztoolwndmgr.opensystemsettings" with the keyed "TabIndex", "TabID" (ints) and
// "IsLogin" (VARIANT_BOOL); a failure is raised.
void OpenSystemSettings(int tabIndex, int tabId, bool isLogin);
// Posts "vz.ui.vztoolwndmgr.openhismsgmgr" without parameter; a failure is raised.
void OpenHisMsgMgr();

// The keyed values of the tree one toolbar item is created with. Each setter raises
// zq::ComErrEx(E_POINTER) for an empty bag and ignores the set's own result.
class ToolbarItemXParam {
 public:
  explicit ToolbarItemXParam(IXParam* tree) : tree_(tree) {}
  IXParam* GetXParam() const { return tree_; }

  void SetXParamDwMask(DWORD mask);
  void SetXParamItemType(const _bstr_t& type);  // "PushButton" or "RadioBox"
  void SetStrItemID(const _bstr_t& id);
  void SetXParamText(const _bstr_t& text);
  void SetXParamTextAlign(int value);
  void SetXParamXTextOffset(int value);
  void SetXParamYTextOffset(int value);
  void SetXParamToolTip(const _bstr_t& text);
  void SetXParamIcon(const _bstr_t& icon);
  void SetXParamXIconOffset(int value);
  void SetXParamYIconOffset(int value);
  void SetXParamIconAlign(int value);
  void SetXParamEnable(int value);
  void SetXParamVisible(int value);
  void SetXParamChecked(int value);
  void SetXParamDragable(int value);
  // "dwMask" as unsigned (absent: 0); a value that cannot be converted raises.
  DWORD GetXParamDwMask() const;

 private:
  IXParamPtr tree_;
};

// The keyed values of a hyperlink label run; setters as ToolbarItemXParam's.
class HyperLinkXParam {
 public:
  explicit HyperLinkXParam(IXParam* tree) : tree_(tree) {}
  IXParam* GetXParam() const { return tree_; }

  void SetXParamHyperLink(const _bstr_t& link);
  void SetXParamColor(LONG color);
  void SetXParamHotColor(LONG color);
  void SetXParamBold(int value);
  void SetXParamHotFontUnderline(int value);
  void SetXParamUnderline(int value);
  void SetXParamWrap(int value);
  // "HyperLink" as text (absent: empty); a value that cannot be converted raises.
  _bstr_t GetXParamHyperLink() const;

 private:
  IXParamPtr tree_;
};

// "nItemLeft", "nItemTop", "nItemRight", "nItemBottom" as integers (absent: 0); a null tree or a
// value that cannot be converted raises zq::ComErrEx.
int GetItemLeft(IXParam* tree);
int GetItemTop(IXParam* tree);
int GetItemRight(IXParam* tree);
int GetItemBottom(IXParam* tree);
