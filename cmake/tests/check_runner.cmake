# The part of a dependency-check case that both checks' tests share: runs the check script
# (QX_CHECK) on the tree in dir and appends to the caller's failures when the outcome differs
# from expect ("ok", or a text the failure message must contain).
function(qx_expect_check name expect dir)
  execute_process(COMMAND ${CMAKE_COMMAND} -DQX_SOURCE_ROOT=${dir} -P ${QX_CHECK}
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  string(REPLACE "\n" " " err_flat "${err}")
  string(REGEX REPLACE " +" " " err_flat "${err_flat}")
  if(expect STREQUAL "ok")
    if(NOT rc EQUAL 0)
      list(APPEND failures "${name}: expected to pass, failed with: ${err}")
    endif()
  elseif(rc EQUAL 0)
    list(APPEND failures "${name}: expected to fail with \"${expect}\", passed")
  else()
    string(FIND "${err_flat}" "${expect}" at)
    if(at LESS 0)
      list(APPEND failures "${name}: expected \"${expect}\" in: ${err}")
    endif()
  endif()
  set(failures ${failures} PARENT_SCOPE)
endfunction()
