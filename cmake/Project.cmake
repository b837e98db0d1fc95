# Shared build settings and test helpers for every component.

set(PROJECT_WARNINGS -Wall -Wextra -Wshadow -Wformat=2 -Wcast-align -Wnull-dereference)

if(SANITIZE STREQUAL "thread")
  # ThreadSanitizer, for the tests of threads (ctest -L threads).
  set(SANITIZER_FLAGS -fsanitize=thread -fno-omit-frame-pointer)
  add_compile_options(${SANITIZER_FLAGS})
  add_link_options(${SANITIZER_FLAGS})
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libtsan.so
                  OUTPUT_VARIABLE TSAN_RUNTIME OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libclang_rt.tsan-x86_64.so
                    OUTPUT_VARIABLE TSAN_RUNTIME OUTPUT_STRIP_TRAILING_WHITESPACE)
  endif()
  set(REGINA_SANITIZER_PRELOAD "${TSAN_RUNTIME}")
elseif(SANITIZE)
  set(SANITIZER_FLAGS -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_compile_options(${SANITIZER_FLAGS})
  add_link_options(${SANITIZER_FLAGS})
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    # C programs that load our C++ libraries (the C ABI tests) need UBSan's
    # C++ half, which clang links only into C++ programs unless asked.
    add_link_options("$<$<LINK_LANGUAGE:C>:-fsanitize-link-c++-runtime;-lstdc++>")
  endif()
  # A library built with ASan and loaded by the uninstrumented regina needs
  # the runtime to come first in the process.
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libasan.so
                  OUTPUT_VARIABLE ASAN_RUNTIME OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libclang_rt.asan-x86_64.so
                    OUTPUT_VARIABLE ASAN_RUNTIME OUTPUT_STRIP_TRAILING_WHITESPACE)
  endif()
  # regina is a C program: without the C++ runtime loaded up front, ASan's
  # interception of __cxa_throw finds nothing and the first exception thrown
  # (and caught) inside one of our libraries aborts the process.
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libstdc++.so
                  OUTPUT_VARIABLE CXX_RUNTIME OUTPUT_STRIP_TRAILING_WHITESPACE)
  get_filename_component(CXX_RUNTIME ${CXX_RUNTIME} REALPATH)
  set(REGINA_SANITIZER_PRELOAD "${ASAN_RUNTIME}:${CXX_RUNTIME}")
endif()

if(FUZZ AND CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  # Coverage instrumentation for everything, so libFuzzer sees the edges of the
  # libraries a harness calls and not only the harness itself.
  add_compile_options(-fsanitize=fuzzer-no-link)
  # Programs that are not fuzz targets (the tests) still need the coverage
  # runtime that instrumented code calls into.
  add_link_options(-fsanitize=fuzzer-no-link)
endif()

# project_target_defaults(target): warnings for our own code.
function(project_target_defaults target)
  target_compile_options(${target} PRIVATE
    $<$<COMPILE_LANGUAGE:CXX>:${PROJECT_WARNINGS}>
    $<$<COMPILE_LANGUAGE:C>:-Wall -Wextra>)
endfunction()

# Environment for any test that runs our programs or loads our libraries.
set(PROJECT_TEST_ENV
  "LD_LIBRARY_PATH=${CMAKE_BINARY_DIR}/lib"
  "PROJECT_BUILD_DIR=${CMAKE_BINARY_DIR}"
  "PROJECT_SOURCE_DIR=${CMAKE_SOURCE_DIR}"
  "SAMPLES_DIR=${CMAKE_SOURCE_DIR}/../shared/samples"
  "LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tests/support/lsan.supp:print_suppressions=0"
  "TSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tests/support/tsan.supp")

# add_rexx_test(NAME name SCRIPT file.rexx [ARGS ...] [ENV VAR=value ...]
#               [LABELS ...] [TIMEOUT seconds] [LOCALE name])
# Runs the script with regina (not rexx, which cannot load libraries) in the
# script's own folder, with the build's lib/ on the library path. The script
# fails the test by exiting non-zero. With LOCALE, regina runs in that
# locale (-lNAME); tests/support/with_locale.sh builds it in a temporary
# folder where the system lacks it, or skips the test (77).
function(add_rexx_test)
  cmake_parse_arguments(RT "" "NAME;SCRIPT;TIMEOUT;LOCALE" "ARGS;ENV;LABELS" ${ARGN})
  get_filename_component(script_abs ${RT_SCRIPT} ABSOLUTE)
  get_filename_component(script_dir ${script_abs} DIRECTORY)
  get_filename_component(script_name ${script_abs} NAME)
  set(command regina ./${script_name} ${RT_ARGS})
  if(RT_LOCALE)
    set(command bash ${CMAKE_SOURCE_DIR}/tests/support/with_locale.sh ${RT_LOCALE}
                regina -l${RT_LOCALE} ./${script_name} ${RT_ARGS})
  endif()
  add_test(NAME ${RT_NAME} COMMAND ${command}
           WORKING_DIRECTORY ${script_dir})
  set(env ${PROJECT_TEST_ENV} ${RT_ENV})
  if(SANITIZE STREQUAL "thread")
    list(APPEND env "LD_PRELOAD=${REGINA_SANITIZER_PRELOAD}")
  elseif(SANITIZE)
    # regina itself leaks at exit; leaks of our code are checked in-process.
    list(APPEND env "LD_PRELOAD=${REGINA_SANITIZER_PRELOAD}" "ASAN_OPTIONS=detect_leaks=0")
  endif()
  if(NOT RT_TIMEOUT)
    set(RT_TIMEOUT 120)
  endif()
  set_tests_properties(${RT_NAME} PROPERTIES ENVIRONMENT "${env}" TIMEOUT ${RT_TIMEOUT}
                       LABELS "rexx;${RT_LABELS}")
  if(RT_LOCALE)
    set_tests_properties(${RT_NAME} PROPERTIES SKIP_RETURN_CODE 77)
  endif()
endfunction()

# add_project_gtest(name SOURCES ... [LIBS ...] [LABELS ...] [TIMEOUT s]
#                   [PREFIX text])
# One GoogleTest binary; its cases are discovered and registered with CTest,
# as PREFIX<Suite>.<Case> when a prefix is given.
function(add_project_gtest name)
  cmake_parse_arguments(GT "" "TIMEOUT;PREFIX" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${GT_SOURCES})
  project_target_defaults(${name})
  target_link_libraries(${name} PRIVATE GTest::gtest GTest::gtest_main GTest::gmock ${GT_LIBS})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  if(NOT GT_TIMEOUT)
    set(GT_TIMEOUT 300)
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 TEST_LIST ${name}_TESTS TEST_PREFIX "${GT_PREFIX}"
    PROPERTIES TIMEOUT ${GT_TIMEOUT})
  # gtest_discover_tests flattens list-valued properties, so a discovered test
  # would see only the first variable of the environment (and the first
  # label). Set both afterwards from a file that CTest reads once the tests
  # are known.
  set(env_file ${CMAKE_CURRENT_BINARY_DIR}/${name}_environment.cmake)
  file(WRITE ${env_file}
    "foreach(t IN LISTS ${name}_TESTS)\n"
    "  set_tests_properties(\"\${t}\" PROPERTIES ENVIRONMENT [==[${PROJECT_TEST_ENV}]==]\n"
    "                      LABELS [==[${name};${GT_LABELS}]==])\n"
    "endforeach()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${env_file})
endfunction()

# add_fuzz_target(name SOURCES ... [LIBS ...] CORPUS dir ...)
# With -DFUZZ=ON and clang the target is a libFuzzer binary. Otherwise it is
# linked with a small driver that replays files, and a CTest test replays the
# corpus folders (seeds and every input that once crashed) through it, which
# the sanitizer build turns into a crash check.
function(add_fuzz_target name)
  cmake_parse_arguments(FZ "" "" "SOURCES;LIBS;CORPUS" ${ARGN})
  add_executable(${name} ${FZ_SOURCES})
  project_target_defaults(${name})
  target_link_libraries(${name} PRIVATE ${FZ_LIBS})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
  if(FUZZ AND CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  else()
    target_sources(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests/support/fuzz_replay_main.cpp)
  endif()
  if(BUILD_TESTING)
    set(dirs)
    foreach(d IN LISTS FZ_CORPUS)
      get_filename_component(d_abs ${d} ABSOLUTE)
      list(APPEND dirs ${d_abs})
    endforeach()
    if(FUZZ AND CMAKE_CXX_COMPILER_ID MATCHES "Clang")
      # libFuzzer runs the corpus once and stops with -runs=0.
      add_test(NAME fuzz_replay_${name} COMMAND ${name} -runs=0 ${dirs})
    else()
      add_test(NAME fuzz_replay_${name} COMMAND ${name} ${dirs})
    endif()
    set_tests_properties(fuzz_replay_${name} PROPERTIES ENVIRONMENT "${PROJECT_TEST_ENV}"
                         TIMEOUT 300 LABELS "fuzz")
  endif()
endfunction()
