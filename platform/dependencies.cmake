# Which folders the code of each platform folder may include ("platform/<folder>/..." lines).
# Each folder's targets see only the headers of these folders (and of what they depend on in
# turn), and the build refuses an include outside them and any cycle among the folders.
set(QX_PLATFORM_FOLDERS base com win crypt atl zqcore qxutils modules json services ui litehtml)

set(QX_PLATFORM_DEPS_base "")
set(QX_PLATFORM_DEPS_com base)
set(QX_PLATFORM_DEPS_win base com)
set(QX_PLATFORM_DEPS_crypt base)
set(QX_PLATFORM_DEPS_atl base)
set(QX_PLATFORM_DEPS_zqcore base com win)
set(QX_PLATFORM_DEPS_qxutils base com zqcore)
set(QX_PLATFORM_DEPS_modules base win com zqcore ui)
set(QX_PLATFORM_DEPS_json base)
set(QX_PLATFORM_DEPS_ui base com win zqcore)
set(QX_PLATFORM_DEPS_services base com win crypt json zqcore ui)
set(QX_PLATFORM_DEPS_litehtml base)

# Folders of the repository root outside platform/ that a platform folder may include: the
# stand-in chat dialog objects implement interfaces the layer defines.
set(QX_PLATFORM_OUTSIDE_services idl)
