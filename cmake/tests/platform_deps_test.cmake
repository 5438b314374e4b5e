# Runs the platform dependency check on small trees, each with one fault or none, and expects it to
# pass or to name the fault. cmake -DQX_CHECK=<PlatformDeps.cmake> -DQX_WORK=<dir> -P this file
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/check_runner.cmake)
set(failures "")

# Writes one tree: `deps` are "folder:dep,dep" items, `files` are "path|include" items (each file
# holds the one include line, or none when the include part is empty).
function(write_tree dir deps files)
  file(REMOVE_RECURSE ${dir})
  set(folders "")
  set(text "")
  foreach(item ${deps})
    string(REPLACE ":" ";" parts "${item}")
    list(GET parts 0 folder)
    list(LENGTH parts n)
    set(dlist "")
    if(n GREATER 1)
      list(GET parts 1 dlist)
      string(REPLACE "," " " dlist "${dlist}")
    endif()
    list(APPEND folders ${folder})
    string(APPEND text "set(QX_PLATFORM_DEPS_${folder} ${dlist})\n")
    file(MAKE_DIRECTORY ${dir}/platform/${folder})
  endforeach()
  list(JOIN folders " " flist)
  file(WRITE ${dir}/platform/dependencies.cmake "set(QX_PLATFORM_FOLDERS ${flist})\n${text}")
  foreach(item ${files})
    string(REPLACE "|" ";" parts "${item}")
    list(GET parts 0 path)
    list(GET parts 1 inc)
    if(inc STREQUAL "")
      file(WRITE ${dir}/${path} "// empty\n")
    else()
      file(WRITE ${dir}/${path} "#pragma once\n#include \"${inc}\"\nint x;\n")
    endif()
  endforeach()
endfunction()

# expect: "ok" or a text the failure message must contain.
function(check_case name expect deps files)
  set(dir ${QX_WORK}/${name})
  write_tree(${dir} "${deps}" "${files}")
  qx_expect_check(${name} "${expect}" ${dir})
  set(failures ${failures} PARENT_SCOPE)
endfunction()

set(base_ok "platform/base/a.h|" "platform/base/b.cpp|platform/base/a.h")

# Declared includes, an include relative to the file, tests that include anything: all accepted.
check_case(clean ok "base;com:base;win:base,com"
  "${base_ok};platform/win/f.cpp|platform/com/c.h;platform/com/c.h|platform/base/a.h;platform/base/detail/d.h|;platform/base/e.cpp|detail/d.h;platform/base/tests/t.cpp|platform/win/f.h")
check_case(back_edge_include "platform/base/event.cpp includes platform/win, which platform/base does not declare"
  "base;win:base" "${base_ok};platform/base/event.cpp|platform/win/handles.h")
check_case(back_edge_in_header "platform/base/h.h includes platform/com, which platform/base does not declare"
  "base;com:base" "platform/base/h.h|platform/com/c.h")
check_case(indirect_only "platform/win/f.cpp includes platform/base, which platform/win does not declare"
  "base;com:base;win:com" "platform/win/f.cpp|platform/base/a.h")
check_case(two_cycle "cycle: base -> win -> base" "base:win;win:base" "${base_ok}")
check_case(three_cycle "cycle: base -> win -> com -> base" "base:win;com:base;win:com" "${base_ok}")
check_case(self_cycle "cycle: win -> win" "base;win:win" "${base_ok}")
check_case(cycle_behind_acyclic "cycle: com -> win -> com" "base;ui:base,com;com:win;win:com" "${base_ok}")
check_case(layer_include "platform/base/b.cpp includes core/, outside the platform and not declared"
  "base" "platform/base/b.cpp|core/Logging.h;core/Logging.h|")
check_case(undeclared_folder "platform/extra has no declared dependencies" "base" "${base_ok};platform/extra/x.cpp|")
check_case(unknown_dependency "platform/win depends on gui, which is not a declared platform folder"
  "base;win:base,gui" "${base_ok}")

if(failures)
  list(JOIN failures "\n  " text)
  message(FATAL_ERROR "platform dependency check cases failed:\n  ${text}")
endif()
message(STATUS "all platform dependency check cases behaved")
