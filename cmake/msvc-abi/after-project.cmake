# Included right after project() in the Microsoft-ABI Windows build.

# From here on the mingw-w64 headers must not see _MSC_VER (see the toolchain file).
add_compile_options(-U_MSC_VER)
# The build's own <intrin.h>, found before clang's, which without _MSC_VER
# passes on to mingw-w64's (see that header).
include_directories(SYSTEM BEFORE "${VANTREL_MSVC_ABI_DIR}/include")

# Import libraries under the names lld-link looks for (ole32.lib, ...):
# mingw-w64's archives, which lld-link reads as they are. Plus one for the
# ucrtbase.dll functions that mingw-w64's libucrtbase.a holds only as __imp_
# pointers, because mingw links its own versions of them (sin, fmod, ...).
set(_lib "${CMAKE_BINARY_DIR}/msvc-abi-lib")
file(MAKE_DIRECTORY "${_lib}")
foreach(name kernel32 ole32 advapi32 user32 avrt ucrtbase)
  file(CREATE_LINK "${VANTREL_MINGW_ROOT}/lib/lib${name}.a" "${_lib}/${name}.lib" SYMBOLIC)
endforeach()
if(NOT EXISTS "${_lib}/ucrtbase-functions.lib")
  execute_process(COMMAND llvm-nm-${VANTREL_LLVM_VERSION} "${VANTREL_MINGW_ROOT}/lib/libucrtbase.a"
                  OUTPUT_VARIABLE _symbols ERROR_QUIET COMMAND_ERROR_IS_FATAL ANY)
  string(REGEX MATCHALL "[^\n]+" _lines "${_symbols}")
  set(_imports)
  set(_defined)
  foreach(line IN LISTS _lines)
    if(line MATCHES " I __imp_([A-Za-z0-9_]+)$")
      list(APPEND _imports "${CMAKE_MATCH_1}")
    elseif(line MATCHES " T ([A-Za-z0-9_]+)$")
      list(APPEND _defined "${CMAKE_MATCH_1}")
    endif()
  endforeach()
  list(REMOVE_ITEM _imports ${_defined} _mbcasemap)
  list(REMOVE_DUPLICATES _imports)
  list(SORT _imports)
  list(JOIN _imports "\n" _exports)
  file(WRITE "${_lib}/ucrtbase-functions.def" "LIBRARY ucrtbase.dll\nEXPORTS\n${_exports}\n")
  execute_process(COMMAND llvm-dlltool-${VANTREL_LLVM_VERSION} -m i386:x86-64 -d "${_lib}/ucrtbase-functions.def"
                          -l "${_lib}/ucrtbase-functions.lib" COMMAND_ERROR_IS_FATAL ANY)
endif()
add_link_options("-L${_lib}")
