# JUCE comes from Debian. Every target that uses JUCE links
# sorvane_juce_config (the defines) and one of the precompiled module
# libraries below, so the module sources are compiled once per tree.

find_package(JUCE 7.0.5 CONFIG REQUIRED)

# Audio codecs go only with the audio formats, image codecs only with the
# graphics: a library that reads no image never links libpng or libjpeg.
pkg_check_modules(SORVANE_AUDIO_CODECS REQUIRED IMPORTED_TARGET flac vorbis vorbisfile vorbisenc ogg zlib)
pkg_check_modules(SORVANE_IMAGE_CODECS REQUIRED IMPORTED_TARGET libpng libjpeg)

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

# sorvane_juce_module_library(<name> MODULES ... [LINKS ...])
# Builds only the given JUCE modules' own sources into one static library and
# forwards their include paths and defines; the modules they rest on come
# from the module libraries named in LINKS, so no module is compiled twice.
function(sorvane_juce_module_library name)
  cmake_parse_arguments(ARG "EXCLUDE_FROM_ALL;UI" "" "MODULES;LINKS" ${ARGN})
  sorvane_record_library(${name} juce "${ARG_UI}" "" "${ARG_LINKS}")
  if(ARG_EXCLUDE_FROM_ALL)
    add_library(${name} STATIC EXCLUDE_FROM_ALL)
  else()
    add_library(${name} STATIC)
  endif()
  foreach(module IN LISTS ARG_MODULES)
    get_target_property(sources ${module} INTERFACE_SOURCES)
    list(FILTER sources INCLUDE REGEX "\\.(cpp|mm|c)$")
    target_sources(${name} PRIVATE ${sources})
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
  target_link_libraries(${name} PUBLIC sorvane_juce_config ${ARG_LINKS})
  # JUCE's own sources are not ours to warn about.
  target_compile_options(${name} PRIVATE -w)
endfunction()

# Files, strings, XML, JSON, threads, messages: what a non-audio, non-UI
# library may use.
sorvane_juce_module_library(sorvane_juce_core
  MODULES juce::juce_core juce::juce_events juce::juce_data_structures)

# Audio buffers and the audio file formats with their codecs.
sorvane_juce_module_library(sorvane_juce_audio_formats
  MODULES juce::juce_audio_basics juce::juce_audio_formats
  LINKS sorvane_juce_core PkgConfig::SORVANE_AUDIO_CODECS)
# JUCE's MP3 decoder walks its two-channel spectrum as flat rows past their
# declared bound, which the sanitizer builds' bounds check stops at in JUCE's
# code on crafted frames; AddressSanitizer still watches it.
if(SORVANE_FUZZ OR SORVANE_SANITIZE)
  target_compile_options(sorvane_juce_audio_formats PRIVATE -fno-sanitize=bounds)
endif()

# Audio devices and MIDI ports (ALSA, and JACK loaded at run time): no user
# interface, so the engine may link it.
sorvane_juce_module_library(sorvane_juce_audio_devices
  MODULES juce::juce_audio_devices
  LINKS sorvane_juce_audio_formats sorvane_juce_core)

# Graphics and components with the image codecs: user interface libraries only.
sorvane_juce_module_library(sorvane_juce_gui EXCLUDE_FROM_ALL UI
  MODULES juce::juce_graphics juce::juce_gui_basics juce::juce_gui_extra
  LINKS sorvane_juce_core PkgConfig::SORVANE_IMAGE_CODECS)

# Audio processors and their parameters: the plug-in's base class, a UI
# library as JUCE's processors bring their editors. Built only for the
# plug-in; the VST3 test host compiles its own copy with plug-in hosting on.
sorvane_juce_module_library(sorvane_juce_audio_processors EXCLUDE_FROM_ALL UI
  MODULES juce::juce_audio_processors
  LINKS sorvane_juce_gui sorvane_juce_audio_formats sorvane_juce_core)
