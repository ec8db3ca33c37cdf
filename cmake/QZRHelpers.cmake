# Collects the .cpp files of the given folders (relative to the source root), re-globbing on each build
# so that adding a unit needs no edit here.
function(qzr_glob_sources out)
  set(result)
  foreach(dir ${ARGN})
    file(GLOB found CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${dir}/*.cpp)
    list(APPEND result ${found})
  endforeach()
  set(${out} ${result} PARENT_SCOPE)
endfunction()

# The tests' own code needs none of the fuzzers' coverage counters and compare hooks, which the code under
# test keeps for the fuzz targets; without them a test file compiles in two thirds of the time.
function(qzr_plain_test_code target)
  if(QZR_FUZZ)
    target_compile_options(${target} PRIVATE -fno-sanitize=fuzzer-no-link)
  endif()
endfunction()

# One test executable per test folder: fewer, larger executables link much faster than one per file.
# Name: the folder below tests/ with '/' turned into '_' (tests/engine/storage/base -> test_engine_storage_base).
# ctest runs its cases as qzr_discover_test_groups below lists them.
function(qzr_add_tests dir)
  cmake_parse_arguments(T "AUTOMOC" "" "LIBS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*_test.cpp)
  if(NOT sources)
    return()
  endif()
  string(REPLACE "/" "_" name ${dir})
  set(target test_${name})
  add_executable(${target} ${sources})
  target_link_libraries(${target} PRIVATE ${T_LIBS} qzr_testsupport GTest::gtest GTest::gmock)
  # Every test file parses the test framework and much of the standard library: one header image serves every
  # test executable, built once with the first. The Qt tests compile position-independent code, which a
  # compiler takes only with an image built the same way, so they share one of their own.
  set(pch_kind plain)
  if(T_AUTOMOC)
    set(pch_kind qt)
  endif()
  get_property(pch_owner GLOBAL PROPERTY QZR_TEST_PCH_${pch_kind})
  if(pch_owner)
    target_precompile_headers(${target} REUSE_FROM ${pch_owner})
  else()
    target_precompile_headers(${target} PRIVATE
      <gtest/gtest.h> <gmock/gmock.h> <algorithm> <cstdint> <cstring> <functional> <map> <memory> <set>
      <string> <vector>)
    set_property(GLOBAL PROPERTY QZR_TEST_PCH_${pch_kind} ${target})
  endif()
  # The header image carries the build folder's absolute paths, which a compiler cache that keys on paths made
  # relative to the checkout cannot see: a clone in a folder of another length was handed another clone's image,
  # which the compiler then read as garbage. Naming the folder in a define keeps each image to its own folder.
  target_compile_definitions(${target} PRIVATE QZR_PCH_FOLDER="${CMAKE_CURRENT_BINARY_DIR}")
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    # Without a time stamp in the header image a compiler cache can reuse what was built from it.
    target_compile_options(${target} PRIVATE -Xclang -fno-pch-timestamp)
  endif()
  # The code under test is built as users build it (or, sanitized, at the optimiser's first level); the
  # tests' own code runs the same without the optimiser, and compiling it without one is most of an
  # optimised build's time.
  if(CMAKE_BUILD_TYPE MATCHES "^(Release|RelWithDebInfo)$" OR QZR_SANITIZE)
    target_compile_options(${target} PRIVATE -O0)
  endif()
  qzr_plain_test_code(${target})
  # A test file spends most of its compile on the headers and templates it shares with the files beside it:
  # eight compiled as one unit take about a third of their time alone. A file whose helpers would meet
  # another file's keeps them in a namespace of its own.
  if(QZR_TEST_UNITY GREATER 1)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${QZR_TEST_UNITY})
    # The warning is about headers, whose types with internal linkage differ in every file including them;
    # a unit's test files are included once each.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
    endif()
  endif()
  if(T_AUTOMOC)
    set_target_properties(${target} PROPERTIES AUTOMOC ON)
  endif()
  qzr_discover_test_groups(${target} ENVIRONMENT "QZR_SOURCE_DIR=${CMAKE_SOURCE_DIR};QT_QPA_PLATFORM=offscreen")
endfunction()

# The tests of an executable for ctest: each long case (one with a seeded time in tests/ctest-costs.txt) in a
# process of its own, and the other cases of each test suite together in one. A sanitized test executable
# takes a fifth of a second to start and to check for leaks at its end, which 2,500 cases in processes of
# their own spent again and again; a suite's cases share its fixtures in one process as they do anywhere
# else. The list is made when ctest starts, from the executable as it stands.
function(qzr_discover_test_groups target)
  cmake_parse_arguments(G "" "" "ENVIRONMENT" ${ARGN})
  set(base ${CMAKE_CURRENT_BINARY_DIR}/${target})
  set(costs ${CMAKE_SOURCE_DIR}/tests/ctest-costs.txt)
  file(GENERATE OUTPUT ${base}_groups_include.cmake CONTENT
"set(qzr_exe [==[$<TARGET_FILE:${target}>]==])
set(qzr_tests [==[${base}_groups.cmake]==])
if(NOT EXISTS \"\${qzr_tests}\" OR \"\${qzr_exe}\" IS_NEWER_THAN \"\${qzr_tests}\"
    OR \"${costs}\" IS_NEWER_THAN \"\${qzr_tests}\")
  include([==[${CMAKE_SOURCE_DIR}/cmake/QZRTestGroups.cmake]==])
  qzr_write_test_groups(\"\${qzr_exe}\" \"\${qzr_tests}\" [==[${costs}]==] [==[${CMAKE_CURRENT_BINARY_DIR}]==]
    [==[${G_ENVIRONMENT}]==])
endif()
include(\"\${qzr_tests}\")
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${base}_groups_include.cmake)
endfunction()
