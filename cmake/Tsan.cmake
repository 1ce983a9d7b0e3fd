# What a ThreadSanitizer build (-DQZV_TSAN=ON, `make test-tsan`) gives the tests ctest runs.
#
# qzv_tsan_tests()
#   For every test registered in the calling folder:
#   - TSAN_OPTIONS gains suppressions=cmake/tsan.supp, the reports that come from installed
#     libraries we cannot change (one reason per entry there); what the caller put in
#     TSAN_OPTIONS (e.g. second_deadlock_stack=1) stays;
#   - GTEST_FILTER gains the negative patterns of cmake/tsan_excluded_tests.txt: the
#     GoogleTest cases that cannot run under ThreadSanitizer, one "Suite.Case  # reason" a
#     line. A filter the caller set (GTEST_FILTER='Thread*' make test-tsan) still narrows
#     the run.
#   Call it at the end of each CMakeLists.txt that registers tests.
#
# Nothing here hides a race in our code: such a report is mended where it happens.

function(qzv_tsan_tests)
  if(NOT QZV_TSAN OR NOT QZV_BUILD_TESTS)
    return()
  endif()
  set(suppressions "${CMAKE_SOURCE_DIR}/cmake/tsan.supp")
  set(excluded_list "${CMAKE_SOURCE_DIR}/cmake/tsan_excluded_tests.txt")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${excluded_list}")
  file(STRINGS "${excluded_list}" lines)
  set(excluded "")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "#.*" "" line "${line}")
    string(STRIP "${line}" line)
    if(line)
      list(APPEND excluded "${line}")
    endif()
  endforeach()
  string(JOIN ":" negative ${excluded})

  get_property(tests DIRECTORY PROPERTY TESTS)
  foreach(test IN LISTS tests)
    set(changes "TSAN_OPTIONS=string_append: suppressions=${suppressions}")
    if(negative)
      list(APPEND changes "GTEST_FILTER=string_append:-${negative}")
    endif()
    set_property(TEST ${test} APPEND PROPERTY ENVIRONMENT_MODIFICATION ${changes})
  endforeach()
endfunction()
