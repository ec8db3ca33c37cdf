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

# One test executable per test source, so that a test file is built and run on its own.
# Name: the path below tests/ with '/' turned into '_' and the "_test" suffix dropped.
function(qzr_add_tests dir)
  cmake_parse_arguments(T "AUTOMOC" "" "LIBS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*_test.cpp)
  foreach(src ${sources})
    file(RELATIVE_PATH rel ${CMAKE_CURRENT_SOURCE_DIR} ${src})
    string(REGEX REPLACE "_test\\.cpp$" "" name ${rel})
    string(REPLACE "/" "_" name ${name})
    set(target test_${name})
    add_executable(${target} ${src})
    target_link_libraries(${target} PRIVATE ${T_LIBS} qzr_testsupport GTest::gtest GTest::gmock)
    if(T_AUTOMOC)
      set_target_properties(${target} PROPERTIES AUTOMOC ON)
    endif()
    gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST
      PROPERTIES ENVIRONMENT "QZR_SOURCE_DIR=${CMAKE_SOURCE_DIR};QT_QPA_PLATFORM=offscreen"
      DISCOVERY_TIMEOUT 60)
  endforeach()
endfunction()
