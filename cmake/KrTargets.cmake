# Shared build rules: warnings, sanitizers, and the conventions that turn a
# folder's tests/*_test.cpp files into one test program each.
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
  target_compile_options(kr_options INTERFACE -Wno-maybe-uninitialized -fsanitize=address,undefined
    -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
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

# kr_add_library(NAME) builds src/*.cpp and the Linux platform half
# (src/platform/linux/*.cpp, or platform/linux/*.cpp in app/) of the current
# folder into a static library whose public headers are in include/.
function(kr_add_library name)
  file(GLOB _src CONFIGURE_DEPENDS
    ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/platform/linux/*.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/platform/linux/*.cpp)
  add_library(${name} STATIC ${_src})
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include
    PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC kr_options)
endfunction()

# kr_add_tests(LIB [LIBS extra...]) makes one test program per tests/*_test.cpp,
# linked with LIB, GoogleTest/GoogleMock and the extra libraries.
# Helper sources shared by a folder's tests live in tests/support/*.cpp;
# helpers for every folder's tests are in testing/ (kr_testing).
function(kr_add_tests lib)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  file(GLOB _tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/update/*_test.cpp ${CMAKE_CURRENT_SOURCE_DIR}/tests/platform/linux/*_test.cpp)
  file(GLOB _support CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/support/*.cpp)
  set(_support_lib)
  if(_support)
    # Built once and shared by the folder's test programs.
    set(_support_lib ${lib}_test_support)
    add_library(${_support_lib} STATIC ${_support})
    target_include_directories(${_support_lib} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/tests
      ${CMAKE_CURRENT_SOURCE_DIR}/src)
    target_link_libraries(${_support_lib} PUBLIC ${lib} ${ARG_LIBS} kr_testing GTest::gmock)
    target_compile_definitions(${_support_lib} PUBLIC
      KR_TEST_BIN_DIR="${CMAKE_RUNTIME_OUTPUT_DIRECTORY}"
      KR_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  endif()
  foreach(_t ${_tests})
    get_filename_component(_n ${_t} NAME_WE)
    set(_exe ${lib}_${_n})
    add_executable(${_exe} ${_t})
    target_include_directories(${_exe} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests
      ${CMAKE_CURRENT_SOURCE_DIR}/src)
    target_link_libraries(${_exe} PRIVATE ${_support_lib} ${lib} ${ARG_LIBS} kr_testing GTest::gmock GTest::gtest_main)
    target_compile_definitions(${_exe} PRIVATE
      KR_TEST_BIN_DIR="${CMAKE_RUNTIME_OUTPUT_DIRECTORY}"
      KR_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
    gtest_discover_tests(${_exe} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
      PROPERTIES TIMEOUT 600)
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
