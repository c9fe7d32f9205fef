# Compiler and linker settings shared by every target.

set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
set(CMAKE_EXPORT_COMPILE_COMMANDS ON)

if(NOT CMAKE_BUILD_TYPE AND NOT CMAKE_CONFIGURATION_TYPES)
  set(CMAKE_BUILD_TYPE RelWithDebInfo CACHE STRING "Build type" FORCE)
endif()

find_program(SORVANE_CCACHE ccache)
if(SORVANE_CCACHE)
  set(CMAKE_C_COMPILER_LAUNCHER ${SORVANE_CCACHE})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${SORVANE_CCACHE})
endif()

# Every test program links most of the tree, so its size is mostly debug
# information; a whole test run builds four trees. Archives only point at
# their objects instead of holding a second copy, and linked debug sections
# are compressed (gdb, addr2line and the sanitizers' symbolizer read them).
foreach(lang C CXX)
  set(CMAKE_${lang}_ARCHIVE_CREATE "<CMAKE_AR> qcT <TARGET> <LINK_FLAGS> <OBJECTS>")
  set(CMAKE_${lang}_ARCHIVE_APPEND "<CMAKE_AR> qT <TARGET> <LINK_FLAGS> <OBJECTS>")
endforeach()
add_link_options(-Wl,--compress-debug-sections=zlib)

# Releases run on other machines and the DSP relies on exact IEEE arithmetic:
# baseline x86-64, no contraction into FMA, never fast-math.
add_compile_options(-march=x86-64 -mtune=generic -ffp-contract=off -fno-fast-math)
add_compile_options(
  $<$<COMPILE_LANGUAGE:CXX>:-Wall>
  $<$<COMPILE_LANGUAGE:CXX>:-Wextra>)
# CI fails on a new warning in the project's sources; JUCE's module libraries
# are built with -w and its headers are system headers, so only ours count.
# Off by default: a developer's newer compiler may warn where CI's does not.
option(SORVANE_WARNINGS_AS_ERRORS "Treat warnings in the project's sources as errors" OFF)
if(SORVANE_WARNINGS_AS_ERRORS)
  add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-Werror>)
endif()

if(SORVANE_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "SORVANE_FUZZ needs clang (CC=clang CXX=clang++)")
  endif()
  add_compile_options(-fsanitize=address,undefined -fsanitize=fuzzer-no-link
                      -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

# The sanitizer build of the tests: AddressSanitizer and
# UndefinedBehaviorSanitizer in every target, frame pointers kept for reports.
option(SORVANE_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
if(SORVANE_SANITIZE AND NOT SORVANE_FUZZ)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
  # The sanitizers' metadata needs a run-time relocation per entry in a
  # position-independent executable: a fifth of each test program.
  add_link_options($<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>:-no-pie>)
endif()

set(SORVANE_ROOT ${CMAKE_CURRENT_SOURCE_DIR})

find_package(PkgConfig REQUIRED)

# The ThreadSanitizer build of the tests that share state between threads
# (scripts/tsan runs the suites listed in tests/tsan-suites.txt).
option(SORVANE_TSAN "Build with ThreadSanitizer" OFF)
if(SORVANE_TSAN)
  add_compile_options(-fsanitize=thread -g -O1)
  add_link_options(-fsanitize=thread)
endif()
