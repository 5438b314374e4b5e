// Layout files: the windows the framework builds, one XML file per layout under the layout
// folders (install/uiresources/ next to the executable; the skin folders given to the skin
// manager's AddMultiSkins come first). A layer path "mainframe\VZLoginFrame.xml" is the file
// mainframe/VZLoginFrame.xml of a folder; letter case of the path is not significant.
//
//   <?xml version="1.0" encoding="utf-8"?>
//   <layout>
//     <window id="ID_SOME_DLG" Caption="Some title" Width="380" Height="320">
//       <button id="ID_OK_BUTTON" Caption="OK" Left="200" Top="280"/>
//       <edit id="ID_NAME_INPUT" Caption="" p.552="4869706"/>
//       <combo id="ID_KIND_COMBOBOX"><entry>first</entry><entry>second</entry></combo>
//       <panel id="ID_HIDDEN_PANE" Visible="0"> ... </panel>
//     </window>
//   </layout>
//
// The element name is the control kind (window, dialog, panel, button, label, link, image, edit,
// secureedit, checkbox, radio, list, combo, menu, menuitem, web, slider, compoundedit (an edit
// with decorations: its "Caption" is the text of its inner edit child), ... any other name is a
// plain control). "id" is the control id; every other attribute is an initial property by name,
// "p.N" a property by numeric id N. Known numeric properties ("Left", "Top", "Width", "Height",
// "Visible", "Enable", "Check", "Alpha", "SliderPos", "TopMost") hold integers, everything else
// text. A control with the attribute Library="NAME" (a control that library registers) is built
// only while a library of that name is loaded (GetModuleHandleW). A layout file may hold several
// roots; a component is loaded from a file and a root id, and an id that the file lacks fails
// (E_FAIL) as a missing control does.
#pragma once
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/wintypes.h"

namespace qx::ui {

struct LayoutNode {
  std::wstring kind;
  std::wstring id;
  std::vector<std::pair<std::wstring, std::wstring>> props;  // by name, file order
  std::vector<std::pair<LONG, std::wstring>> idProps;        // by numeric id
  std::vector<std::wstring> entries;                         // <entry> texts of lists and combos
  std::vector<LayoutNode> children;
};

struct LayoutFile {
  std::wstring path;  // as asked for
  std::vector<LayoutNode> roots;
  // The node with that id (case-insensitive) anywhere in the file, or null.
  const LayoutNode* Find(const wchar_t* id) const;
};

// HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) when no folder has the file, E_FAIL for a file that is
// not a layout (bad XML, no <layout> element). Parsed files are kept until their file changes.
HRESULT LoadLayout(const wchar_t* path, std::shared_ptr<const LayoutFile>* out);
// Parses layout XML given as text (the same rules).
HRESULT ParseLayout(const std::wstring& path, const std::string& xmlUtf8, std::shared_ptr<const LayoutFile>* out);

// Who is told when a layout cannot be loaded for a window (no file, damaged XML, no such root):
// the path as asked for and why, in words. Called on the loading thread; one listener (empty: none).
using LayoutErrorListener = std::function<void(const std::wstring& path, const std::wstring& reason)>;
void SetLayoutErrorListener(LayoutErrorListener listener);
void ReportLayoutError(const std::wstring& path, const std::wstring& reason);

// Folders searched before the default one, most recently added first.
void AddLayoutFolder(const std::wstring& folder);

// The file of a resource of the layout folders (same search as a layout); empty when none.
std::wstring FindLayoutResource(const std::wstring& path);

// Tests: the layout of that path is this text instead of any file; an empty text removes it.
void SetLayoutOverride(const std::wstring& path, const std::string& xmlUtf8);
// Tests: back to the default folder only, no overrides, nothing cached.
void ResetLayoutsForTesting();

}  // namespace qx::ui
