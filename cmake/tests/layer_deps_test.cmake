# Runs the layer dependency check on small trees, each with one fault or none, and expects it to
# pass or to name the fault. cmake -DQX_CHECK=<LayerDeps.cmake> -DQX_WORK=<dir> -P this file
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/check_runner.cmake)
set(failures "")

# Writes one tree: `units` are "unit:dep,dep" items, `extra` is more text for the declaration file,
# `files` are "path|include" items (each file holds the one include line, or none when the include
# part is empty). Every unit's folder is made; platform/ always exists.
function(write_tree dir units extra files)
  file(REMOVE_RECURSE ${dir})
  set(names "")
  set(text "")
  foreach(item ${units})
    string(REPLACE ":" ";" parts "${item}")
    list(GET parts 0 unit)
    list(LENGTH parts n)
    set(dlist "")
    if(n GREATER 1)
      list(GET parts 1 dlist)
      string(REPLACE "," " " dlist "${dlist}")
    endif()
    list(APPEND names ${unit})
    string(APPEND text "set(QX_LAYER_DEPS_${unit} ${dlist})\n")
    file(MAKE_DIRECTORY ${dir}/${unit})
  endforeach()
  file(MAKE_DIRECTORY ${dir}/platform/base ${dir}/cmake)
  list(JOIN names " " nlist)
  file(WRITE ${dir}/cmake/LayerDependencies.cmake "set(QX_LAYER_UNITS ${nlist})\n${text}${extra}\n")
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
function(check_case name expect units extra files)
  set(dir ${QX_WORK}/${name})
  write_tree(${dir} "${units}" "${extra}" "${files}")
  qx_expect_check(${name} "${expect}" ${dir})
  set(failures ${failures} PARENT_SCOPE)
endfunction()

# A core folder split into the foundation and a composition root of two files.
set(split "set(QX_LAYER_FOLDER_root core)\nset(QX_LAYER_FILES_root Map.cpp Map.h)\nset(QX_LAYER_SIM_INCLUDES \"^platform/services/sim/\")")
set(graph "core:idl;idl;login:core,idl;chat:core,idl;root:core,login,chat")
set(files_ok "core/Log.h|platform/base/a.h;core/Log.cpp|core/Log.h;idl/IChat.h|platform/base/a.h")

# Declared includes, an include relative to the file, the root using a subsystem, tests that include
# anything: all accepted.
check_case(clean ok "${graph}" "${split}"
  "${files_ok};login/Page.cpp|idl/IChat.h;chat/Chat.h|core/Log.h;core/Map.cpp|login/Page.h;core/Map.h|chat/Chat.h;login/Page.h|;chat/detail/d.h|;chat/Chat.cpp|detail/d.h;login/tests/t.cpp|chat/Chat.h;core/tests/t.cpp|platform/services/sim/c.h")
check_case(subsystem_to_subsystem "login/Page.cpp (login) includes chat/Chat.h (chat), which login does not declare"
  "${graph}" "${split}" "${files_ok};login/Page.cpp|chat/Chat.h;chat/Chat.h|")
check_case(subsystem_header_to_subsystem "chat/Chat.h (chat) includes login/Page.h (login), which chat does not declare"
  "${graph}" "${split}" "${files_ok};chat/Chat.h|login/Page.h;login/Page.h|")
# The foundation shares the folder of the composition root but not its right to see the subsystems,
# nor the root's own headers.
check_case(foundation_to_subsystem "core/Log.cpp (core) includes login/Page.h (login), which core does not declare"
  "${graph}" "${split}" "core/Log.cpp|login/Page.h;login/Page.h|")
check_case(foundation_to_root "core/Log.cpp (core) includes core/Map.h (root), which core does not declare"
  "${graph}" "${split}" "core/Log.cpp|core/Map.h;core/Map.h|;core/Map.cpp|")
check_case(subsystem_to_root "login/Page.cpp (login) includes core/Map.h (root), which login does not declare"
  "${graph}" "${split}" "login/Page.cpp|core/Map.h;core/Map.h|;core/Map.cpp|")
check_case(indirect_only "login/Page.cpp (login) includes idl/IChat.h (idl), which login does not declare"
  "core:idl;idl;login:core;root:core,login" "${split}" "login/Page.cpp|idl/IChat.h;idl/IChat.h|;core/Map.cpp|;core/Map.h|")
check_case(simulator_control "login/Page.cpp (login) includes platform/services/sim/controls.h, a control of the simulator"
  "${graph}" "${split}" "${files_ok};login/Page.cpp|platform/services/sim/controls.h;core/Map.cpp|;core/Map.h|")
check_case(outside_include "chat/Chat.cpp (chat) includes host/, outside the layer and the platform"
  "${graph}" "${split}" "${files_ok};chat/Chat.cpp|host/driver.h;core/Map.cpp|;core/Map.h|;host/driver.h|")
# A crossing allowed header by header: that header passes, another one of the same unit does not,
# and the allowed header counts as an edge for the cycle check.
set(allow "${split}\nset(QX_LAYER_ALLOW_login chat/Float.h)")
check_case(allowed_header ok "${graph}" "${allow}" "${files_ok};login/Page.cpp|chat/Float.h;chat/Float.h|;core/Map.cpp|;core/Map.h|")
check_case(allowed_header_only "login/Page.cpp (login) includes chat/Chat.h (chat), which login does not declare"
  "${graph}" "${allow}" "${files_ok};login/Page.cpp|chat/Chat.h;chat/Chat.h|;chat/Float.h|;core/Map.cpp|;core/Map.h|")
check_case(cycle_through_allowed_header "cycle: login -> chat -> login"
  "core;login:core;chat:core,login" "set(QX_LAYER_ALLOW_login chat/Float.h)" "core/a.h|;chat/Float.h|")
check_case(allowed_header_missing "unit login may include chat/Gone.h, which does not exist"
  "core;login:core;chat:core" "set(QX_LAYER_ALLOW_login chat/Gone.h)" "core/a.h|")
check_case(two_cycle "cycle: login -> chat -> login" "core;login:core,chat;chat:core,login" "" "core/a.h|")
check_case(three_cycle "cycle: login -> chat -> notify -> login"
  "core;login:core,chat;chat:core,notify;notify:core,login" "" "core/a.h|")
check_case(missing_root_file "core/Map.h, declared in unit root, does not exist" "${graph}" "${split}" "${files_ok};core/Map.cpp|")
check_case(unknown_dependency "unit login depends on gui, which is not a declared layer unit"
  "core;login:core,gui" "" "core/a.h|")

if(failures)
  list(JOIN failures "\n  " text)
  message(FATAL_ERROR "layer dependency check cases failed:\n  ${text}")
endif()
message(STATUS "all layer dependency check cases behaved")
