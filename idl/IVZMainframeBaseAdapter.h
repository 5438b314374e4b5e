// The visible main window of the workbench edition: the horizontal and the vertical toolbar
// adapters (coclasses VZMainframeToolbarAdapter and VZMainframeToolbarVerticalAdapter), which also
// answer IUIAdapter.
#pragma once
#include "platform/com/unknwn.h"

struct IUIComponent;

struct IVZMainframeBaseAdapter : IUnknown {
  // The toolbar window's UI component (one reference); null before the window exists.
  virtual HRESULT GetUIComponent(IUIComponent** component) = 0;  // 1
  // Called before the window is shown again, and before it is hidden.
  virtual HRESULT PreShow() = 0;  // 2
  virtual HRESULT PreHide() = 0;  // 3
};
QX_DEFINE_IID(IVZMainframeBaseAdapter, "5E86D7F0-81CA-42D1-A1B3-F5876DFF0BD3");
#define IID_IVZMainframeBaseAdapter __uuidof(IVZMainframeBaseAdapter)

struct VZMainframeToolbarAdapter;
QX_DEFINE_IID(VZMainframeToolbarAdapter, "36074131-1C25-499F-B8B7-A9F2819A554D");
#define CLSID_VZMainframeToolbarAdapter __uuidof(VZMainframeToolbarAdapter)

struct VZMainframeToolbarVerticalAdapter;
QX_DEFINE_IID(VZMainframeToolbarVerticalAdapter, "87A2C064-A8E8-4520-80D1-CC596DF88702");
#define CLSID_VZMainframeToolbarVerticalAdapter __uuidof(VZMainframeToolbarVerticalAdapter)
