# kelp_add_library(name SOURCES ... DEPS ...)
#   A subsystem library; its headers are included as "dir/header.h" from src/.
function(kelp_add_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
endfunction()

# kelp_add_test(name SOURCES ... DEPS ... [LABELS ...] [LOCKS ...] [TIMEOUT s] [PORTABLE])
#   A GoogleTest executable whose cases are discovered into CTest.
#   LOCKS names CTest resource locks (e.g. port_1883) for tests binding fixed ports.
#   PORTABLE tests are also built for Windows, where they run under Wine.
function(kelp_add_test name)
  cmake_parse_arguments(ARG "PORTABLE" "TIMEOUT" "SOURCES;DEPS;LABELS;LOCKS" ${ARGN})
  if(NOT KELP_BUILD_TESTS OR (WIN32 AND NOT ARG_PORTABLE))
    return()
  endif()
  if(NOT ARG_LABELS)
    set(ARG_LABELS unit)
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  # A test's own code is not what ships: -O1 compiles it in two thirds of the time of
  # -O2 (the code under test, in the libraries, keeps the build's flags).
  target_compile_options(${name} PRIVATE $<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:-O1>)
  # gtest_discover_tests writes its PROPERTIES unquoted, so a list (several labels or
  # locks) or a value with blanks would come apart there; those are set on the
  # discovered cases by a file of our own, read right after the list of cases.
  set(props "LABELS \"${ARG_LABELS}\"")
  if(KELP_SANITIZE STREQUAL "thread")
    # Child processes (the server, ampsim) inherit it too. The options are those of
    # test.sh, which explains them.
    string(APPEND props " ENVIRONMENT \"TSAN_OPTIONS=halt_on_error=1 second_deadlock_stack=1"
           " ignore_noninstrumented_modules=1 suppressions=${PROJECT_SOURCE_DIR}/scripts/tsan.supp\"")
  endif()
  if(ARG_LOCKS)
    # A high cost makes CTest start these first: run one after another, they are the
    # longest chain of a parallel run, and the other tests fill the remaining slots.
    string(APPEND props " RESOURCE_LOCK \"${ARG_LOCKS}\" COST 1000")
  endif()
  set(discovery)
  if(CMAKE_CROSSCOMPILING)
    # Cases are listed when the tests run, sparing the build a Wine start per program.
    set(discovery DISCOVERY_MODE PRE_TEST)
  endif()
  gtest_discover_tests(${name} PROPERTIES TIMEOUT ${ARG_TIMEOUT} TEST_LIST ${name}_CASES
                       DISCOVERY_TIMEOUT 60 ${discovery})
  set(extra ${CMAKE_CURRENT_BINARY_DIR}/${name}_properties.cmake)
  file(WRITE ${extra} "set_tests_properties(\${${name}_CASES} PROPERTIES ${props})\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${extra})
endfunction()

# kelp_add_fuzzer(name SOURCES ... DEPS ...)
#   A libFuzzer target (only with -DKELP_FUZZ=ON) plus a CTest run of it bounded by
#   KELP_FUZZ_SECONDS. Its corpus stays in the build tree, so later runs go on from it.
function(kelp_add_fuzzer name)
  if(NOT KELP_FUZZ)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  set(ARG_SECONDS ${KELP_FUZZ_SECONDS})
  add_executable(${name} ${ARG_SOURCES})
  add_dependencies(kelp_fuzzers ${name})
  target_link_options(${name} PRIVATE ${KELP_FUZZ_FLAGS})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
  set(corpus ${CMAKE_CURRENT_BINARY_DIR}/${name}_corpus)
  file(MAKE_DIRECTORY ${corpus})
  add_test(NAME ${name}
           COMMAND ${name} -max_total_time=${ARG_SECONDS} -rss_limit_mb=2048 -timeout=10 ${corpus})
  math(EXPR limit "${ARG_SECONDS} * 3 + 60")
  set_tests_properties(${name} PROPERTIES LABELS fuzz TIMEOUT ${limit})
endfunction()

# kelp_program_resources(target description)
#   On Windows, builds the program's application manifest and version information
#   (packaging/windows/program.*) into it; nothing elsewhere.
function(kelp_program_resources target description)
  if(NOT WIN32)
    return()
  endif()
  set(KELP_RESOURCE_TARGET ${target})
  set(KELP_RESOURCE_DESCRIPTION "${description}")
  set(KELP_RESOURCE_MANIFEST ${CMAKE_CURRENT_BINARY_DIR}/${target}.manifest)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/program.manifest
                 ${KELP_RESOURCE_MANIFEST} @ONLY)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/program.rc.in
                 ${CMAKE_CURRENT_BINARY_DIR}/${target}.rc @ONLY)
  target_sources(${target} PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/${target}.rc)
endfunction()
