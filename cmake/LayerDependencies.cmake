# The layer's units and what each may include. A unit is a folder of the layer, or the files of a
# folder named here (QX_LAYER_FILES_<unit>): the rest of the folder is the unit named after it.
# Each unit builds into its own target (qx_<unit>); the build refuses an include of another unit
# that is not declared below (direct use only: seeing a unit through another one does not count)
# beyond the single headers allowed, any cycle among the units, and a layer file that reaches the
# simulator's controls.
#
#   unit        folder      may use
#   idl         idl/        (the platform only)
#   core        core/       idl                                   the foundation
#   TaskPool    TaskPool/   core idl
#   login       login/      core TaskPool idl (+ three single headers, see below)
#   ChatDlgMgr  ChatDlgMgr/ core TaskPool idl
#   recovery    recovery/   core TaskPool idl
#   mainframe   mainframe/  core TaskPool idl (+ one single header, see below)
#   notify      notify/     core TaskPool idl
#   entries     entries/    core TaskPool idl
#   settings    settings/   core TaskPool idl
#   core_root   core/ (the files below)   every unit               the composition root
#
# Every unit may include the platform (platform/dependencies.cmake keeps its own graph), except
# the simulator's controls (QX_LAYER_SIM_INCLUDES). Subsystems (login ... settings) never include
# each other: they meet on the bus, in the core runtime's object table (by class id) and through
# the interfaces of idl/. Only the composition root knows the subsystems' classes. Tests (files
# under tests/) link the whole layer and are not checked.
set(QX_LAYER_UNITS idl core TaskPool login ChatDlgMgr recovery mainframe notify entries settings core_root)

set(QX_LAYER_DEPS_idl "")
set(QX_LAYER_DEPS_core idl)
set(QX_LAYER_DEPS_TaskPool core idl)
set(QX_LAYER_SUBSYSTEMS login ChatDlgMgr recovery mainframe notify entries settings)
foreach(_s ${QX_LAYER_SUBSYSTEMS})
  set(QX_LAYER_DEPS_${_s} core TaskPool idl)
endforeach()
# Crossings between subsystems that are still to be routed through idl/ or the bus, allowed header
# by header (QX_LAYER_ALLOW_<unit>) so that no new one comes unseen; they count as edges for the
# cycle check. login's pages use the main window's help-centre helpers, the about page and the
# web-control script call; the main window's toolbar adapters make the chat float list.
set(QX_LAYER_ALLOW_login mainframe/MainframeHelpers.h settings/HelpAboutPage.h notify/WebkitInvoker.h)
set(QX_LAYER_ALLOW_mainframe ChatDlgMgr/ChatFloatMsgMgr.h)
set(QX_LAYER_DEPS_core_root core TaskPool idl ${QX_LAYER_SUBSYSTEMS})

# The composition root: the object map, the application object, the frame manager (with its idle
# detector), the tray set-up, the download service (a pool user that subsystems reach through
# idl/IDownloadSrvMgr.h) and the shared library's entry points.
set(QX_LAYER_FOLDER_core_root core)
set(QX_LAYER_FILES_core_root
  ComModule.cpp ComModule.h
  ZorQXApplication.cpp ZorQXApplication.h
  UIFrameMgr.cpp UIFrameMgr.h
  IdleDetector.cpp IdleDetector.h
  TraySetup.cpp TraySetup.h
  DownloadSrvMgr.cpp DownloadSrvMgr.h
  DllMain.cpp)

# Headers of the platform that only the simulator's side (host, bench, tests) may include: the
# controls of the stand-ins (platform/services/sim/), kept apart from the interfaces the layer
# uses. Regular expressions on the include path.
set(QX_LAYER_SIM_INCLUDES "^platform/services/sim/")
