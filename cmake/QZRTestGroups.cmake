# Run by ctest, before it runs any test, whenever a test executable is newer than its list of ctest tests
# (see qzr_discover_test_groups): lists the executable's cases and writes one ctest test for each long case
# and one for the other cases of each test suite.

# exe: the test executable; out: the ctest file to write; costs: the seeded times, whose cases with a dot in
# their names are the long ones; workdir: where the tests run; env: their environment, as a list.
function(qzr_write_test_groups exe out costs workdir env)
  # ctest reads this with no policies of the project set.
  cmake_policy(VERSION 3.20)
  # ctest has no cmake command at hand to set the environment of one process with; the tests have the same
  # platform in their own.
  set(ENV{QT_QPA_PLATFORM} offscreen)
  execute_process(COMMAND "${exe}" --gtest_list_tests
    WORKING_DIRECTORY "${workdir}" OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE rc
    TIMEOUT 120)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${exe} could not list its tests (${rc}):\n${listing}\n${errors}")
  endif()

  set(long)
  if(EXISTS "${costs}")
    file(STRINGS "${costs}" seeded)
    foreach(line IN LISTS seeded)
      if(line MATCHES "^([^ ]+\\.[^ ]+) ")
        list(APPEND long "${CMAKE_MATCH_1}")
      endif()
    endforeach()
  endif()

  # A parameter's value in a comment may hold anything, brackets and semicolons among them: the comments go
  # before the listing becomes a list. Names hold neither.
  string(REGEX REPLACE " *#[^\n]*" "" listing "${listing}")
  string(REPLACE ";" "" listing "${listing}")
  string(REPLACE "\n" ";" lines "${listing}")

  set(script "")
  set(suite "")
  set(suites)
  foreach(line IN LISTS lines)
    if(line MATCHES "^([^ ]+)\\.$")
      set(suite "${CMAKE_MATCH_1}")
      list(APPEND suites "${suite}")
      set(short_${suite})
      set(long_${suite})
    elseif(line MATCHES "^  ([^ ]+)$" AND NOT suite STREQUAL "")
      set(name "${suite}.${CMAKE_MATCH_1}")
      if(name IN_LIST long)
        list(APPEND long_${suite} "${name}")
      else()
        list(APPEND short_${suite} "${name}")
      endif()
    endif()
  endforeach()

  set(skip [=[\[  SKIPPED \]]=])
  foreach(suite IN LISTS suites)
    set(alone ${long_${suite}})
    list(LENGTH short_${suite} shorts)
    if(shorts EQUAL 1)
      list(APPEND alone ${short_${suite}})
    endif()
    foreach(name IN LISTS alone)
      string(APPEND script "add_test([==[${name}]==] [==[${exe}]==] [==[--gtest_filter=${name}]==])\n")
      string(APPEND script "set_tests_properties([==[${name}]==] PROPERTIES WORKING_DIRECTORY [==[${workdir}]==]"
        " ENVIRONMENT [==[${env}]==] SKIP_REGULAR_EXPRESSION [==[${skip}]==])\n")
    endforeach()
    if(shorts GREATER 1)
      # A group whose every case skips passes: ctest cannot tell from the output alone that a case that
      # skipped did not also fail, so the skips stay in the group's output.
      set(filter "${suite}.*")
      if(long_${suite})
        list(JOIN long_${suite} ":" but)
        string(APPEND filter "-${but}")
      endif()
      string(APPEND script "add_test([==[${suite}]==] [==[${exe}]==] [==[--gtest_filter=${filter}]==])\n")
      string(APPEND script "set_tests_properties([==[${suite}]==] PROPERTIES WORKING_DIRECTORY [==[${workdir}]==]"
        " ENVIRONMENT [==[${env}]==])\n")
    endif()
  endforeach()
  file(WRITE "${out}" "${script}")
endfunction()
