# Build helpers shared by every folder.

# inspex_library(<name> [DEPS <targets>...])
# One static library per folder; every .cpp and .h file of the folder (and its sub-folders) is part of
# it, except a program's main.cpp and the files of a sub-folder with a CMakeLists.txt (and so a library)
# of its own.
function(inspex_library name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  list(FILTER sources EXCLUDE REGEX "/main\\.cpp$")
  file(GLOB_RECURSE own_lists CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*/CMakeLists.txt)
  foreach(lists ${own_lists})
    get_filename_component(own_dir ${lists} DIRECTORY)
    foreach(src ${sources})
      string(FIND "${src}" "${own_dir}/" at)
      if(at EQUAL 0)
        list(REMOVE_ITEM sources ${src})
      endif()
    endforeach()
  endforeach()
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
endfunction()

# inspex_test_suite(<folder> [SHARDS <n>] [ALONE <cases>...] [DEPS <targets>...])
# One GoogleTest binary per tested library, made of every .cpp file in tests/<folder>/. CTest runs it
# whole, or in <n> shards (GoogleTest's own sharding: every n-th case, each shard a CTest entry
# test_<folder>_<i>), or each case in a process of its own with -DINSPEX_TEST_PER_CASE=ON (for
# "ctest -R <case>"). The cases named ALONE (<Suite>.<case>, as GoogleTest names them), which take long
# on a loaded machine, run each in a CTest entry of its own, test_<folder>_<Suite>.<case>, and in no
# shard. The folder supplies its own main (it runs the start-up initialisation the library needs).
function(inspex_test_suite folder)
  cmake_parse_arguments(ARG "" "SHARDS" "ALONE;DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/*.h)
  if(NOT sources)
    return()
  endif()
  set(target test_${folder})
  add_executable(${target} ${sources})
  target_link_libraries(${target} PRIVATE ${ARG_DEPS} inspex_testsupport GTest::gtest GTest::gmock)
  # The children of the tests may run under the file fault shim (tests/support/fileshim.h).
  if(TARGET inspex_fileshim)
    add_dependencies(${target} inspex_fileshim)
  endif()
  # CTest starts the binary once per test. A position-dependent executable starts without applying the
  # hundreds of thousands of relocations that the sanitizers' instrumented data needs in a PIE.
  if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang" AND CMAKE_SYSTEM_NAME STREQUAL "Linux")
    target_link_options(${target} PRIVATE -no-pie)
  endif()
  if(INSPEX_TEST_PER_CASE)
    gtest_discover_tests(${target}
      DISCOVERY_MODE PRE_TEST
      PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen"
      DISCOVERY_TIMEOUT 60)
    return()
  endif()
  # The time limit of each test program, as scripts/test.sh gives it to CTest: the waits of a test for
  # its child processes end shortly before it (tests/support/childprocess.cpp).
  set(time_limit "INSPEX_TEST_TIMEOUT=600")
  # The cases of their own. Each fails when its name matches no case, so that a renamed case cannot
  # drop out of the run unseen.
  set(others "")
  foreach(case ${ARG_ALONE})
    string(REPLACE "/" "_" file ${case})
    add_test(NAME ${target}_${case}
             COMMAND ${target} --gtest_filter=${case}
                     --gtest_output=xml:${CMAKE_BINARY_DIR}/test-results/${target}_${file}.xml)
    set_tests_properties(${target}_${case} PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen;${time_limit}"
                         FAIL_REGULAR_EXPRESSION "Running 0 tests")
  endforeach()
  if(ARG_ALONE)
    list(JOIN ARG_ALONE ":" alone)
    set(others "--gtest_filter=-${alone}")
  endif()
  if(ARG_SHARDS GREATER 1)
    # The large suites run as several processes, so that CTest spreads them over the cores and no one
    # program comes near the time limit on a loaded machine. Each shard writes its own XML file.
    math(EXPR last "${ARG_SHARDS} - 1")
    foreach(shard RANGE ${last})
      add_test(NAME ${target}_${shard}
               COMMAND ${target} ${others}
                       --gtest_output=xml:${CMAKE_BINARY_DIR}/test-results/${target}_${shard}.xml)
      set_tests_properties(${target}_${shard} PROPERTIES ENVIRONMENT
        "QT_QPA_PLATFORM=offscreen;GTEST_TOTAL_SHARDS=${ARG_SHARDS};GTEST_SHARD_INDEX=${shard};${time_limit}")
    endforeach()
  else()
    # One run of the whole binary: a process (and, with the sanitizers, its start-up) per suite rather
    # than per case. The cases' results go to an XML file that scripts/test.sh counts.
    add_test(NAME ${target}
             COMMAND ${target} ${others} --gtest_output=xml:${CMAKE_BINARY_DIR}/test-results/${target}.xml)
    set_tests_properties(${target} PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen;${time_limit}")
  endif()
endfunction()
