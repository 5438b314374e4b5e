include(GoogleTest)

# qx_add_test(NAME SOURCES a.cpp b.cpp LIBS x y [LABELS tsan ...])
# Tests run with their own machine root (QX_ROOT) under the build tree.
function(qx_add_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  if(QX_FUZZ)
    return()
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gmock GTest::gtest_main Threads::Threads)
  add_dependencies(${name} qx_install_files)
  if("tsan" IN_LIST T_LABELS)
    set_property(GLOBAL APPEND PROPERTY QX_TSAN_TESTS ${name})
  endif()
  set(_labels "")
  if(T_LABELS)
    set(_labels LABELS "${T_LABELS}")
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    WORKING_DIRECTORY ${QX_BIN_DIR}
    PROPERTIES ${_labels} TIMEOUT 300 ENVIRONMENT "QX_TEST_TMP=${CMAKE_BINARY_DIR}/test-tmp;QX_ROOT=${CMAKE_BINARY_DIR}/test-root")
endfunction()

# qx_add_fuzzer(NAME SOURCES a.cpp LIBS x y): only in the QX_FUZZ (clang) build.
function(qx_add_fuzzer name)
  cmake_parse_arguments(F "" "" "SOURCES;LIBS" ${ARGN})
  if(NOT QX_FUZZ)
    return()
  endif()
  add_executable(${name} ${F_SOURCES})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_libraries(${name} PRIVATE ${F_LIBS})
  set_property(GLOBAL APPEND PROPERTY QX_FUZZERS ${name})
endfunction()
