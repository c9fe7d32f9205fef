# Helpers that give tests, fuzzers and benchmarks one shape everywhere.

if(SORVANE_BUILD_TESTS)
  enable_testing()
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()
if(SORVANE_BUILD_BENCH)
  find_package(benchmark REQUIRED)
endif()

define_property(TARGET PROPERTY SORVANE_TEST_TARGET
  BRIEF_DOCS "Target is a test, fuzzer or benchmark"
  FULL_DOCS "Turns on test-only switches such as JUCE modal loops")

# sorvane_add_library(<name> SOURCES ... [LINKS ...] [PRIVATE_LINKS ...]
#                     [LAYER <folder>] [UI])
# A static library of one folder (a folder may hold more than one where one
# half must not see the other); includes are rooted at the repository, so
# headers are named "kit/PadAddress.h". LAYER places a library at another
# folder's layer (non-UI DSP that a lower folder may link); UI marks the
# libraries that may link the JUCE GUI modules. scripts/check-layers reads
# what is recorded here.
function(sorvane_add_library name)
  cmake_parse_arguments(ARG "UI" "LAYER" "SOURCES;LINKS;PRIVATE_LINKS" ${ARGN})
  file(RELATIVE_PATH folder ${SORVANE_ROOT} ${CMAKE_CURRENT_SOURCE_DIR})
  if(NOT ARG_LAYER)
    string(REGEX REPLACE "/.*" "" ARG_LAYER "${folder}")
  endif()
  sorvane_record_library(${name} ${ARG_LAYER} "${ARG_UI}" "${ARG_SOURCES}"
                         "${ARG_LINKS};${ARG_PRIVATE_LINKS}")
  if(NOT ARG_SOURCES)
    # A folder whose sources have not arrived yet still gives its headers.
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${SORVANE_ROOT})
    target_link_libraries(${name} INTERFACE ${ARG_LINKS})
    return()
  endif()
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${SORVANE_ROOT})
  target_link_libraries(${name} PUBLIC ${ARG_LINKS} PRIVATE ${ARG_PRIVATE_LINKS})
endfunction()

# One line per library for the layering check: name, layer, UI flag, the
# folders of its sources and what it links directly.
function(sorvane_record_library name layer ui sources links)
  # A library claims the folders its sources are in; one without sources yet
  # claims none.
  set(dirs)
  foreach(source IN LISTS sources)
    get_filename_component(dir ${source} DIRECTORY)
    file(RELATIVE_PATH dir ${SORVANE_ROOT} ${dir})
    list(APPEND dirs ${dir})
  endforeach()
  list(REMOVE_DUPLICATES dirs)
  list(REMOVE_ITEM links "")
  if(ui)
    set(ui UI)
  else()
    set(ui -)
  endif()
  list(JOIN dirs " " dirs)
  list(JOIN links " " links)
  set_property(GLOBAL APPEND PROPERTY SORVANE_LIBRARY_RECORDS "${name}\t${layer}\t${ui}\t${dirs}\t${links}")
  get_property(records GLOBAL PROPERTY SORVANE_LIBRARY_RECORDS)
  list(JOIN records "\n" text)
  file(WRITE ${CMAKE_BINARY_DIR}/sorvane-libraries.txt "${text}\n")
endfunction()

# sorvane_add_test(<name> SOURCES ... LINKS ... [GUI] [LABELS <label>] [SERIAL <gtest filter>]
#                  [HEADLESS <gtest filter>] [COST <n>])
# GUI tests are listed and run under Xvfb, labelled gui (gui-serial for the
# SERIAL ones, which run alone: they load the machine on purpose). The
# HEADLESS ones of a GUI program open no window and take no display of the
# pool. COST puts a test earlier in a parallel run.
function(sorvane_add_test name)
  if(NOT SORVANE_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "GUI" "TIMEOUT;SERIAL;HEADLESS;COST" "SOURCES;LINKS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  set_target_properties(${name} PROPERTIES SORVANE_TEST_TARGET ON)
  target_link_libraries(${name} PRIVATE ${ARG_LINKS} sorvane_test_support GTest::gmock)
  set(ARG_EXPLICIT_TIMEOUT ${ARG_TIMEOUT})
  # Window tests that play through JACK take turns on a few servers
  # machine-wide, and their time runs while they wait for one.
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 900)
  endif()
  if(ARG_GUI)
    # A display has no window manager: keyboard focus and stacking are the
    # display's, so two window tests on one take them from each other. Each
    # takes one display of the pool scripts/test starts (a CTest resource);
    # the launcher points it there, or makes tests on a single display take
    # turns.
    set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR ${SORVANE_ROOT}/tests/support/slot-launcher)
    # gtest_discover_tests spreads a property's list into words of its own,
    # which set_tests_properties reads as property names: one label each, and
    # labels stay out of the list.
    set(properties TIMEOUT ${ARG_TIMEOUT} RESOURCE_GROUPS displays:1)
    if(ARG_COST)
      list(APPEND properties COST ${ARG_COST})
    endif()
    set(others)
    foreach(filter IN ITEMS "${ARG_SERIAL}" "${ARG_HEADLESS}")
      if(filter)
        list(APPEND others "${filter}")
      endif()
    endforeach()
    if(others)
      list(JOIN others ":" others)
      gtest_discover_tests(${name}
        DISCOVERY_MODE PRE_TEST TEST_FILTER "-${others}"
        PROPERTIES LABELS gui ${properties})
    else()
      gtest_discover_tests(${name}
        DISCOVERY_MODE PRE_TEST
        PROPERTIES LABELS gui ${properties})
    endif()
    if(ARG_SERIAL)
      gtest_discover_tests(${name}
        DISCOVERY_MODE PRE_TEST TEST_FILTER "${ARG_SERIAL}"
        PROPERTIES LABELS gui-serial ${properties} RUN_SERIAL TRUE)
    endif()
    # The launcher runs these at once, on whatever display the run has.
    if(ARG_HEADLESS)
      gtest_discover_tests(${name}
        DISCOVERY_MODE PRE_TEST TEST_FILTER "${ARG_HEADLESS}"
        PROPERTIES TIMEOUT ${ARG_TIMEOUT} ENVIRONMENT SORVANE_TEST_HEADLESS=1)
    endif()
  else()
    # Without a time limit of their own they take the run's. An empty label
    # list would swallow the next property name.
    set(properties)
    if(ARG_EXPLICIT_TIMEOUT)
      list(APPEND properties TIMEOUT ${ARG_TIMEOUT})
    endif()
    if(ARG_LABELS)
      list(APPEND properties LABELS "${ARG_LABELS}")
    endif()
    gtest_discover_tests(${name}
      DISCOVERY_TIMEOUT 60
      PROPERTIES ${properties})
  endif()
endfunction()

# sorvane_add_fuzzer(<name> SOURCES ... LINKS ...)
# The fuzz script runs every target listed in fuzz-targets.txt.
function(sorvane_add_fuzzer name)
  if(NOT SORVANE_FUZZ)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;LINKS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  set_target_properties(${name} PROPERTIES SORVANE_TEST_TARGET ON)
  target_link_libraries(${name} PRIVATE ${ARG_LINKS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  set_property(GLOBAL APPEND PROPERTY SORVANE_FUZZERS ${name})
  get_property(all GLOBAL PROPERTY SORVANE_FUZZERS)
  list(JOIN all "\n" text)
  file(WRITE ${CMAKE_BINARY_DIR}/fuzz-targets.txt "${text}\n")
endfunction()

# sorvane_add_benchmark(<name> SOURCES ... LINKS ...)
function(sorvane_add_benchmark name)
  if(NOT SORVANE_BUILD_BENCH)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;LINKS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  set_target_properties(${name} PROPERTIES SORVANE_TEST_TARGET ON)
  target_link_libraries(${name} PRIVATE ${ARG_LINKS} benchmark::benchmark)
  set_property(GLOBAL APPEND PROPERTY SORVANE_BENCHMARKS ${name})
  get_property(all GLOBAL PROPERTY SORVANE_BENCHMARKS)
  list(JOIN all "\n" text)
  file(WRITE ${CMAKE_BINARY_DIR}/bench-targets.txt "${text}\n")
endfunction()

# The given targets that exist: a folder whose main library has not arrived
# yet still tests, fuzzes and benchmarks its services.
function(sorvane_existing_targets out)
  set(found)
  foreach(lib IN LISTS ARGN)
    if(TARGET ${lib})
      list(APPEND found ${lib})
    endif()
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# One test program for a folder: every .cpp below the calling folder joins it.
function(sorvane_folder_tests name)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  sorvane_existing_targets(links ${ARGN})
  if(sources)
    sorvane_add_test(${name} SOURCES ${sources} LINKS ${links})
  endif()
endfunction()

# The same for a folder whose tests open windows: they run under Xvfb.
function(sorvane_folder_gui_tests name)
  cmake_parse_arguments(ARG "" "SERIAL;HEADLESS" "" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  sorvane_existing_targets(links ${ARG_UNPARSED_ARGUMENTS})
  set(filters)
  foreach(kind IN ITEMS SERIAL HEADLESS)
    if(ARG_${kind})
      list(APPEND filters ${kind} "${ARG_${kind}}")
    endif()
  endforeach()
  if(sources)
    sorvane_add_test(${name} GUI SOURCES ${sources} LINKS ${links} ${filters})
  endif()
endfunction()

# Every .cpp in the calling folder is one libFuzzer target fuzz_<file stem>.
function(sorvane_folder_fuzzers)
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  sorvane_existing_targets(links ${ARGN})
  foreach(source IN LISTS sources)
    get_filename_component(stem ${source} NAME_WE)
    sorvane_add_fuzzer(fuzz_${stem} SOURCES ${source} LINKS ${links})
  endforeach()
endfunction()

# Every .cpp in the calling folder is one benchmark program bench_<file stem>.
function(sorvane_folder_benchmarks)
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  sorvane_existing_targets(links ${ARGN})
  foreach(source IN LISTS sources)
    get_filename_component(stem ${source} NAME_WE)
    sorvane_add_benchmark(bench_${stem} SOURCES ${source} LINKS ${links} sorvane_bench_support)
  endforeach()
endfunction()
