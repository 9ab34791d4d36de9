# Shared build rules: warnings, sanitizers, and the conventions that turn a
# folder's tests/**/*_test.cpp files into one test program each.
include_guard(GLOBAL)

add_library(kr_options INTERFACE)
target_compile_options(kr_options INTERFACE -Wall -Wextra -Wpedantic -Wshadow
  -Wnon-virtual-dtor -Wcast-align -Woverloaded-virtual -Wformat=2)
if(KR_WERROR)
  target_compile_options(kr_options INTERFACE -Werror)
endif()
if(KR_SANITIZE)
  # GCC 12's flow analysis reports false maybe-uninitialized warnings in the
  # standard library (std::regex, std::function, std::variant) under the
  # sanitizers (here and for KR_TSAN below).
  # No vptr check: the standard library's templates in our programs take
  # precedence over WebKit's own copies, so the check would run on WebKit's
  # objects, whose type information it cannot read, and abort the window.
  target_compile_options(kr_options INTERFACE -Wno-maybe-uninitialized -fsanitize=address,undefined
    -fno-sanitize=vptr -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  target_link_options(kr_options INTERFACE -fsanitize=address,undefined)
endif()
if(KR_TSAN)
  target_compile_options(kr_options INTERFACE -Wno-maybe-uninitialized -fsanitize=thread -fno-omit-frame-pointer)
  target_link_options(kr_options INTERFACE -fsanitize=thread)
endif()
if(KR_FUZZ)
  # libstdc++ 12 enables <expected> only at the concepts level GCC reports;
  # clang 16 implements what it needs but reports an older level.
  target_compile_options(kr_options INTERFACE -Wno-macro-redefined -D__cpp_concepts=202002L
    -fsanitize=fuzzer-no-link,address,undefined)
  target_link_options(kr_options INTERFACE -fsanitize=address,undefined)
endif()

include(GoogleTest)

# The platform folder built on this machine (src/platform/<os>/, tests/platform/<os>/).
set(KR_PLATFORM_OS linux)

# kr_glob_portable_and_own_os(OUT DIR PATTERN): every file under DIR matching
# PATTERN, in any sub-folder, except those under DIR/.../platform/<os>/ for
# another OS than this machine's.
function(kr_glob_portable_and_own_os out dir pattern)
  file(GLOB_RECURSE _all CONFIGURE_DEPENDS ${dir}/${pattern})
  set(_kept)
  foreach(_f ${_all})
    file(RELATIVE_PATH _rel ${dir} ${_f})
    if(_rel MATCHES "(^|/)platform/([^/]+)/" AND NOT CMAKE_MATCH_2 STREQUAL KR_PLATFORM_OS)
      continue()
    endif()
    list(APPEND _kept ${_f})
  endforeach()
  set(${out} ${_kept} PARENT_SCOPE)
endfunction()

# kr_add_library(NAME) builds src/**/*.cpp of the current folder, of the
# platform folders only src/platform/linux/**, into a static library whose
# public headers are in include/.
function(kr_add_library name)
  kr_glob_portable_and_own_os(_src ${CMAKE_CURRENT_SOURCE_DIR}/src *.cpp)
  add_library(${name} STATIC ${_src})
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include
    PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC kr_options)
endfunction()

# kr_add_test(LIB FILE [LIBS extra...]) makes the test program LIB_<file name>
# from FILE, linked with LIB, the folder's test support library (if any),
# GoogleTest/GoogleMock and the extra libraries.
function(kr_add_test lib file)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  set(_support_lib)
  if(TARGET ${lib}_test_support)
    set(_support_lib ${lib}_test_support)
  endif()
  get_filename_component(_n ${file} NAME_WE)
  set(_exe ${lib}_${_n})
  add_executable(${_exe} ${file})
  target_include_directories(${_exe} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests
    ${CMAKE_CURRENT_SOURCE_DIR}/src)
  target_link_libraries(${_exe} PRIVATE ${_support_lib} ${lib} ${ARG_LIBS} kr_testing GTest::gmock GTest::gtest_main)
  target_compile_definitions(${_exe} PRIVATE
    KR_TEST_BIN_DIR="${CMAKE_RUNTIME_OUTPUT_DIRECTORY}"
    KR_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  gtest_discover_tests(${_exe} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT 600)
endfunction()

# kr_add_tests(LIB [LIBS extra...]) makes one test program per tests/**/*_test.cpp
# (of the platform folders only tests/platform/linux/), named LIB_<file name>.
# Tests of other platforms' logic are registered with kr_add_test by their folder.
# Helper sources shared by a folder's tests live in tests/support/**/*.cpp;
# helpers for every folder's tests are in testing/ (kr_testing).
function(kr_add_tests lib)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  kr_glob_portable_and_own_os(_tests ${CMAKE_CURRENT_SOURCE_DIR}/tests *_test.cpp)
  kr_glob_portable_and_own_os(_support ${CMAKE_CURRENT_SOURCE_DIR}/tests/support *.cpp)
  if(_support)
    # Built once and shared by the folder's test programs.
    add_library(${lib}_test_support STATIC ${_support})
    target_include_directories(${lib}_test_support PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/tests
      ${CMAKE_CURRENT_SOURCE_DIR}/src)
    target_link_libraries(${lib}_test_support PUBLIC ${lib} ${ARG_LIBS} kr_testing GTest::gmock)
    target_compile_definitions(${lib}_test_support PUBLIC
      KR_TEST_BIN_DIR="${CMAKE_RUNTIME_OUTPUT_DIRECTORY}"
      KR_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  endif()
  foreach(_t ${_tests})
    kr_add_test(${lib} ${_t} LIBS ${ARG_LIBS})
  endforeach()
endfunction()

# kr_add_fuzzers(LIB) builds fuzz/*_fuzz.cpp as libFuzzer programs (KR_FUZZ only).
if(KR_FUZZ AND NOT TARGET kr_fuzzers)
  add_custom_target(kr_fuzzers)  # `make test-fuzz` builds only these
endif()
function(kr_add_fuzzers lib)
  if(NOT KR_FUZZ)
    return()
  endif()
  file(GLOB _fuzz CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/*_fuzz.cpp)
  foreach(_f ${_fuzz})
    get_filename_component(_n ${_f} NAME_WE)
    add_executable(${_n} ${_f})
    target_link_libraries(${_n} PRIVATE ${lib} ${ARGN})
    target_link_options(${_n} PRIVATE -fsanitize=fuzzer)
    add_dependencies(kr_fuzzers ${_n})
  endforeach()
endfunction()
