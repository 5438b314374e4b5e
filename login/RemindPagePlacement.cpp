/*
 * Moves a page so that its right and bottom edges meet those of the work area, and prefixes its
 * caption.
 */
#include "login/RemindPagePlacement.h"

#include "core/TextHelpers.h"
#include "core/UIBases.h"
#include "platform/ui/winuser.h"

void PlaceRemindPage(IUIComponent* root) {
  RECT work{};
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  CUICallHelper page(root);
  page.put_Left(work.right - page.get_Width());
  page.put_Top(work.bottom - page.get_Height());
  // Each call adds the prefix again, so call this once per page.
  page.put_Caption(MakeCaptionPrefix() + page.get_Caption());
}
