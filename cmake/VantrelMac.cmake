# The macOS library. On a Mac: libVantrel.dylib against Apple's frameworks, for
# the architectures and the oldest macOS that the top-level file sets.
# On Linux: the same sources against our stand-in of Core Audio, CoreFoundation
# and AudioToolbox (platform/macos), whose fake world is a shared library of
# its own, as the frameworks are, so that a test and the plug-in library see
# the same devices.

set(VANTREL_MAC_SOURCES
  ${PROJECT_SOURCE_DIR}/SoundEnginePlugin/CoreAudioCatalogue.cpp
  ${PROJECT_SOURCE_DIR}/SoundEnginePlugin/VantrelSinkMac.cpp
)

# A shared library of the shell and the macOS sources. The macOS library
# exports every global symbol with default visibility.
function(vantrel_mac_library target)
  get_target_property(shell_sources vantrel_shell SOURCES)
  list(TRANSFORM shell_sources PREPEND "${PROJECT_SOURCE_DIR}/")
  add_library(${target} SHARED ${shell_sources} ${VANTREL_MAC_SOURCES})
  target_link_libraries(${target} PRIVATE vantrel_engine_sdk)
  vantrel_compile_options(${target})
  target_compile_options(${target} PRIVATE -fvisibility=default -fno-visibility-inlines-hidden)
endfunction()

if(APPLE)
  vantrel_mac_library(Vantrel)
  # Found by a game through its run-path search list, wherever it bundles the library.
  set_target_properties(Vantrel PROPERTIES OUTPUT_NAME Vantrel INSTALL_NAME_DIR "@rpath" BUILD_WITH_INSTALL_NAME_DIR ON)
  target_link_libraries(Vantrel PRIVATE
    "-framework CoreAudio" "-framework AudioToolbox" "-framework AudioUnit" "-framework CoreFoundation")
elseif(CMAKE_SYSTEM_NAME STREQUAL "Linux")
  find_package(Threads REQUIRED)

  # Apple's names, as system headers like the real frameworks.
  add_library(vantrel_macos_headers INTERFACE)
  target_include_directories(vantrel_macos_headers SYSTEM INTERFACE ${PROJECT_SOURCE_DIR}/platform/macos/include)

  # The fake Core Audio world behind those names, with its control interface for tests.
  add_library(vantrel_macos_standin SHARED
    platform/macos/fake/FakeCoreAudio.cpp
    platform/macos/fake/FakeAudioToolbox.cpp
  )
  target_include_directories(vantrel_macos_standin PUBLIC ${PROJECT_SOURCE_DIR}/platform/macos/testing)
  target_link_libraries(vantrel_macos_standin PUBLIC vantrel_macos_headers Threads::Threads)
  vantrel_compile_options(vantrel_macos_standin)
  target_compile_options(vantrel_macos_standin PRIVATE -fvisibility=default)

  # The macOS library as built here, for loading tests.
  vantrel_mac_library(vantrel_mac)
  target_link_libraries(vantrel_mac PRIVATE vantrel_macos_headers vantrel_macos_standin)
  target_link_options(vantrel_mac PRIVATE -Wl,-Bsymbolic)

  # The same sources linked into test programs and benchmarks.
  add_library(vantrel_mac_static STATIC ${VANTREL_MAC_SOURCES})
  target_link_libraries(vantrel_mac_static PUBLIC vantrel_shell vantrel_macos_headers vantrel_macos_standin)
  vantrel_compile_options(vantrel_mac_static)
endif()
