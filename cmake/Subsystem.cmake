# One static library and one GoogleTest binary per subsystem folder.
#
# qzv_subsystem(<target> <folder> [EXCLUDE <sub-folders>...] [DEPENDS <targets or libraries>...]
#               [TEST_SHARDS <n>] [TEST_UNITY])
#   Library sources: every .cpp below the folder except tests.
#   EXCLUDE names sub-folders (relative to the folder) that form a library of their own.
#   (a program's main.cpp is left to its executable)
#   (a program's self-test, *_self_test.cpp, is library code)
#   Test sources:    every *_test.cpp and *_test_support.cpp below the folder; they
#                    make up the binary <target>_tests, registered with ctest, with
#                    shared/platform/testing/dying_test_name_test_support.cpp.
#   TEST_UNITY       compiles the test files in batches of eight (a unity build), when
#                    QZV_UNITY_TESTS is on; names private to a test file (its anonymous
#                    namespace) must then differ from those of the other test files.
#   (With QZV_UNITY_LIBRARIES on, the library is compiled in batches of eight too. A
#   file that clashes with another of its batch is listed in cmake/UnityAlone.cmake.)
#   TEST_SHARDS n    registers the binary as n ctest tests, <target>_shard_<i> (label
#                    <target>), each running every n-th test (GoogleTest's sharding), so
#                    that `ctest -j` spreads a slow binary over the processors instead of
#                    waiting for it at the end.
# A folder without sources yet becomes an interface library, so that the layout of the
# programs can stand before every subsystem has code.
#
# qzv_layering_test()
#   Registers the ctest test "layering": every #include "..." below a subsystem's folder
#   names that folder or one declared before it (scripts/check_layering.py). Called after
#   the last qzv_subsystem, whose order of calls is the stack, lowest first.

include(${CMAKE_CURRENT_LIST_DIR}/UnityAlone.cmake)
set(QZV_TEST_CODE_FLAGS "-O1;-g1" CACHE STRING
    "Optimisation and debug flags of the test code (and fuzz replays) in a RelWithDebInfo build")

function(qzv_subsystem target folder)
  cmake_parse_arguments(ARG "TEST_UNITY" "TEST_SHARDS" "DEPENDS;TEST_LINK_OPTIONS;EXCLUDE" ${ARGN})
  set_property(GLOBAL APPEND PROPERTY QZV_LAYERS "${folder}")
  file(GLOB_RECURSE all_sources CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/${folder}/*.cpp")
  foreach(excluded IN LISTS ARG_EXCLUDE)
    list(FILTER all_sources EXCLUDE REGEX "^${CMAKE_SOURCE_DIR}/${folder}/${excluded}/")
  endforeach()
  set(library_sources "")
  set(test_sources "")
  foreach(source IN LISTS all_sources)
    if(source MATCHES "_self_test\\.cpp$")
      # a self-test that the programs run from their command line is library code
      list(APPEND library_sources "${source}")
    elseif(source MATCHES "_test\\.cpp$" OR source MATCHES "_test_support\\.cpp$")
      list(APPEND test_sources "${source}")
    elseif(source MATCHES "/main\\.cpp$")
      # a program's entry point belongs to its executable, not to the library
    else()
      list(APPEND library_sources "${source}")
    endif()
  endforeach()

  foreach(source IN LISTS all_sources)
    file(RELATIVE_PATH relative "${CMAKE_SOURCE_DIR}" "${source}")
    if(relative IN_LIST QZV_UNITY_ALONE)
      set_source_files_properties("${source}" PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endif()
  endforeach()

  if(library_sources)
    add_library(${target} STATIC ${library_sources})
    target_include_directories(${target} PUBLIC "${CMAKE_SOURCE_DIR}")
    target_link_libraries(${target} PUBLIC ${ARG_DEPENDS})
    # As for the tests, most of a library file's compile is the headers every file
    # repeats; eight files to a batch keep a cold build on a small machine in CI's time.
    if(QZV_UNITY_LIBRARIES)
      set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
    endif()
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE "${CMAKE_SOURCE_DIR}")
    target_link_libraries(${target} INTERFACE ${ARG_DEPENDS})
  endif()

  if(test_sources AND QZV_BUILD_TESTS)
    # Every binary names the test it was running when it dies of a signal (the file says
    # why); the platform's binary finds it among its own test sources.
    set(dying_test_name "${CMAKE_SOURCE_DIR}/shared/platform/testing/dying_test_name_test_support.cpp")
    if(NOT dying_test_name IN_LIST test_sources)
      list(APPEND test_sources "${dying_test_name}")
    endif()
    add_executable(${target}_tests ${test_sources})
    target_link_libraries(${target}_tests PRIVATE ${target} GTest::gtest GTest::gmock GTest::gtest_main)
    # Most of a test file's compile goes to what every test file repeats: parsing
    # GoogleTest and the standard headers, and generating the same inline and template
    # code. Compiled eight at a time, a cold build of the tests takes about half as long.
    if(ARG_TEST_UNITY AND QZV_UNITY_TESTS)
      set_target_properties(${target}_tests PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
      # A fixture in a test file's anonymous namespace is private to that file; in a
      # batch, g++ takes the included file for a header shared between files and warns.
      target_compile_options(${target}_tests PRIVATE -Wno-subobject-linkage)
    endif()
    # The test code itself needs no more than -O1 and line tables (a failing test's
    # backtrace still names file and line); the libraries it tests keep the build type's
    # -O2 -g. A batch of eight test files compiles in about 55% of the time of -O2 -g.
    if(CMAKE_BUILD_TYPE STREQUAL "RelWithDebInfo")
      target_compile_options(${target}_tests PRIVATE ${QZV_TEST_CODE_FLAGS})
    endif()
    if(ARG_TEST_LINK_OPTIONS)
      target_link_options(${target}_tests PRIVATE ${ARG_TEST_LINK_OPTIONS})
    endif()
    # One binary holds a whole subsystem's tests; on a small or busy machine the slowest
    # take several minutes, and a kill at the limit tells nothing about the code. A
    # sanitized build runs them several times slower: under ThreadSanitizer on a busy
    # machine the archive index binary took about 2,200 s and a mail-server shard 900 s.
    if(QZV_SANITIZE OR QZV_TSAN)
      set(test_timeout 4500)
    else()
      set(test_timeout 1500)
    endif()
    # The tests, the programs they start and their peers run in one time zone and one
    # locale on every machine: a developer's zone or language must not change a verdict
    # (tests of other zones set their own).
    set(test_environment "TZ=UTC;LC_ALL=C.UTF-8;LANG=C.UTF-8;LANGUAGE=")
    if(ARG_TEST_SHARDS AND ARG_TEST_SHARDS GREATER 1)
      math(EXPR last_shard "${ARG_TEST_SHARDS} - 1")
      foreach(shard RANGE ${last_shard})
        add_test(NAME ${target}_shard_${shard} COMMAND ${target}_tests --gtest_brief=1
                 WORKING_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}")
        set_tests_properties(${target}_shard_${shard} PROPERTIES TIMEOUT ${test_timeout} LABELS ${target}
          ENVIRONMENT "${test_environment};GTEST_TOTAL_SHARDS=${ARG_TEST_SHARDS};GTEST_SHARD_INDEX=${shard}")
      endforeach()
    else()
      add_test(NAME ${target} COMMAND ${target}_tests --gtest_brief=1
               WORKING_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}")
      set_tests_properties(${target} PROPERTIES TIMEOUT ${test_timeout} ENVIRONMENT "${test_environment}")
    endif()
  endif()
endfunction()

function(qzv_layering_test)
  if(NOT QZV_BUILD_TESTS)
    return()
  endif()
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  get_property(layers GLOBAL PROPERTY QZV_LAYERS)
  add_test(NAME layering COMMAND Python3::Interpreter
           "${CMAKE_SOURCE_DIR}/scripts/check_layering.py" "${CMAKE_SOURCE_DIR}" ${layers})
endfunction()
