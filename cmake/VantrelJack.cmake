# The Linux library: libVantrel.so, the shell and the JACK sources, linked with
# libjack (which reaches a JACK server, or PipeWire through its JACK
# interface). It shows the engine only g_pAKPluginList. The same sources also
# make a static library for the tests and benchmarks, which run them against a
# real JACK server.
if(NOT CMAKE_SYSTEM_NAME STREQUAL "Linux")
  return()
endif()

find_package(PkgConfig REQUIRED)
pkg_check_modules(JACK REQUIRED IMPORTED_TARGET jack)

set(VANTREL_JACK_SOURCES
  ${PROJECT_SOURCE_DIR}/SoundEnginePlugin/JackPortCatalogue.cpp
  ${PROJECT_SOURCE_DIR}/SoundEnginePlugin/VantrelSinkJack.cpp
)

get_target_property(vantrel_shell_sources vantrel_shell SOURCES)
list(TRANSFORM vantrel_shell_sources PREPEND "${PROJECT_SOURCE_DIR}/")
add_library(Vantrel SHARED ${vantrel_shell_sources} ${VANTREL_JACK_SOURCES})
target_link_libraries(Vantrel PRIVATE vantrel_engine_sdk PkgConfig::JACK)
vantrel_compile_options(Vantrel)
set(vantrel_export_map "${PROJECT_SOURCE_DIR}/cmake/libVantrel.map")
target_link_options(Vantrel PRIVATE "-Wl,--version-script=${vantrel_export_map}" -Wl,-Bsymbolic)
set_target_properties(Vantrel PROPERTIES LINK_DEPENDS "${vantrel_export_map}")

add_library(vantrel_jack_static STATIC ${VANTREL_JACK_SOURCES})
target_include_directories(vantrel_jack_static PUBLIC ${PROJECT_SOURCE_DIR}/SoundEnginePlugin)
target_link_libraries(vantrel_jack_static PUBLIC vantrel_shell PkgConfig::JACK)
vantrel_compile_options(vantrel_jack_static)

# The tests' JACK server and capture client.
if((VANTREL_BUILD_TESTS OR VANTREL_BUILD_BENCH) AND EXISTS "${PROJECT_SOURCE_DIR}/platform/jack/CMakeLists.txt")
  add_subdirectory(${PROJECT_SOURCE_DIR}/platform/jack ${PROJECT_BINARY_DIR}/platform/jack)
endif()
