# JUCE comes from Debian. Every target that uses JUCE links
# sorvane_juce_config (the defines) and one of the precompiled module
# libraries below, so the module sources are compiled once per tree.

find_package(JUCE 7.0.5 CONFIG REQUIRED)

pkg_check_modules(SORVANE_CODECS REQUIRED IMPORTED_TARGET
  flac vorbis vorbisfile vorbisenc ogg libpng libjpeg zlib)

add_library(sorvane_juce_config INTERFACE)
target_compile_definitions(sorvane_juce_config INTERFACE
  JUCE_INCLUDE_FLAC_CODE=0
  JUCE_INCLUDE_OGGVORBIS_CODE=0
  JUCE_INCLUDE_PNGLIB_CODE=0
  JUCE_INCLUDE_JPEGLIB_CODE=0
  JUCE_INCLUDE_ZLIB_CODE=0
  JUCE_USE_MP3AUDIOFORMAT=1
  JUCE_USE_FLAC=1
  JUCE_USE_OGGVORBIS=1
  JUCE_ALSA=1
  JUCE_JACK=1
  JUCE_WEB_BROWSER=0
  JUCE_USE_CURL=0
  JUCE_DISPLAY_SPLASH_SCREEN=0
  JUCE_VST3_CAN_REPLACE_VST2=0
  JUCE_STRICT_REFCOUNTEDPOINTER=1
  JUCE_GLOBAL_MODULE_SETTINGS_INCLUDED=1)
# Product code never runs a modal loop; test targets turn it on.
target_compile_definitions(sorvane_juce_config INTERFACE
  $<IF:$<BOOL:$<TARGET_PROPERTY:SORVANE_TEST_TARGET>>,JUCE_MODAL_LOOPS_PERMITTED=1,JUCE_MODAL_LOOPS_PERMITTED=0>)
target_link_libraries(sorvane_juce_config INTERFACE PkgConfig::SORVANE_CODECS)

# Builds the given JUCE modules into one static library and forwards only
# their include paths and defines, never their sources.
function(sorvane_juce_module_library name)
  add_library(${name} STATIC)
  target_link_libraries(${name} PRIVATE ${ARGN})
  foreach(module IN LISTS ARGN)
    target_include_directories(${name} SYSTEM PUBLIC
      $<TARGET_PROPERTY:${module},INTERFACE_INCLUDE_DIRECTORIES>)
    target_compile_definitions(${name} PUBLIC
      $<TARGET_PROPERTY:${module},INTERFACE_COMPILE_DEFINITIONS>)
    # Forward system libraries only: another module's target would carry
    # its sources into every consumer.
    get_target_property(libs ${module} INTERFACE_LINK_LIBRARIES)
    foreach(lib IN LISTS libs)
      if(NOT lib MATCHES "^(juce::)?juce_[a-z]" OR lib MATCHES "atomic_wrapper")
        target_link_libraries(${name} PUBLIC ${lib})
      endif()
    endforeach()
  endforeach()
  target_link_libraries(${name} PUBLIC sorvane_juce_config)
  # JUCE's own sources are not ours to warn about.
  target_compile_options(${name} PRIVATE -w)
endfunction()

# Core, events and audio formats: no GUI.
sorvane_juce_module_library(sorvane_juce_core
  juce::juce_core juce::juce_events juce::juce_data_structures
  juce::juce_audio_basics juce::juce_audio_formats)

# Builds only the given modules' own sources on top of a module library that
# already holds their dependencies, so no module is compiled twice in a
# program that links both.
function(sorvane_juce_module_addon name base)
  add_library(${name} STATIC)
  foreach(module IN LISTS ARGN)
    string(REPLACE "juce::" "" plain ${module})
    get_target_property(sources ${plain} INTERFACE_SOURCES)
    target_sources(${name} PRIVATE ${sources})
    target_include_directories(${name} SYSTEM PUBLIC
      $<TARGET_PROPERTY:${plain},INTERFACE_INCLUDE_DIRECTORIES>)
    target_compile_definitions(${name} PUBLIC
      $<TARGET_PROPERTY:${plain},INTERFACE_COMPILE_DEFINITIONS>)
    get_target_property(libs ${plain} INTERFACE_LINK_LIBRARIES)
    foreach(lib IN LISTS libs)
      if(NOT lib MATCHES "^(juce::)?juce_[a-z]" OR lib MATCHES "atomic_wrapper")
        target_link_libraries(${name} PUBLIC ${lib})
      endif()
    endforeach()
  endforeach()
  target_link_libraries(${name} PUBLIC ${base})
  target_compile_options(${name} PRIVATE -w)
endfunction()

# Graphics and the basic GUI classes, for the user-interface libraries only.
sorvane_juce_module_addon(sorvane_juce_gui sorvane_juce_core juce::juce_graphics juce::juce_gui_basics)
