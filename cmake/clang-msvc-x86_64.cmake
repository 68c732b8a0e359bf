# Cross-build for Windows x64 with the Microsoft C++ ABI, the ABI of an engine
# built with MSVC: Microsoft vtable layout (one entry per virtual destructor),
# name mangling and exception tables. clang targets x86_64-pc-windows-msvc and
# links with lld-link; libc++ supplies the C++ headers (header-only, configured
# by msvc-abi/libcxx/__config_site), mingw-w64 the Windows and C headers and
# the import libraries, ucrtbase.dll the C runtime and the exception runtime.
# The few pieces that MSVC's vcruntime would add are the project's target
# vantrel_msvc_runtime (platform/msvc-runtime), linked into every image.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)
set(VANTREL_MSVC_ABI ON CACHE BOOL "Windows build with the Microsoft C++ ABI (clang, lld-link, libc++ headers)" FORCE)

set(VANTREL_LLVM_VERSION 22)
set(VANTREL_MINGW_ROOT /usr/x86_64-w64-mingw32)
set(VANTREL_MSVC_ABI_DIR "${CMAKE_CURRENT_LIST_DIR}/msvc-abi")

set(CMAKE_C_COMPILER clang-${VANTREL_LLVM_VERSION})
set(CMAKE_CXX_COMPILER clang++-${VANTREL_LLVM_VERSION})
set(CMAKE_C_COMPILER_TARGET x86_64-pc-windows-msvc)
set(CMAKE_CXX_COMPILER_TARGET x86_64-pc-windows-msvc)
set(CMAKE_AR llvm-ar-${VANTREL_LLVM_VERSION})
set(CMAKE_RANLIB llvm-ranlib-${VANTREL_LLVM_VERSION})
set(CMAKE_RC_COMPILER llvm-rc-${VANTREL_LLVM_VERSION})
set(CMAKE_MT llvm-mt-${VANTREL_LLVM_VERSION})

# mingw-w64's headers are written for a GCC-like compiler: they must see
# __GNUC__ (given by -fgnuc-version), __MINGW32__/__MINGW64__ and no _MSC_VER,
# or they expect the Windows SDK's __declspec(uuid) and drop their __uuidof
# emulation. _MSC_VER goes after project() (msvc-abi/after-project.cmake),
# since CMake must see it to drive clang as an MSVC-ABI compiler.
# __CRT__NO_INLINE: no inline math bodies that call mingw-only helpers.
# _UCRT: the C runtime is ucrtbase.dll.
set(_vantrel_c_flags "-fgnuc-version=4.2.1 -D__MINGW32__ -D__MINGW64__ -D__CRT__NO_INLINE -D_UCRT -idirafter ${VANTREL_MINGW_ROOT}/include")
set(CMAKE_C_FLAGS_INIT "${_vantrel_c_flags}")
set(CMAKE_CXX_FLAGS_INIT "-nostdinc++ -isystem ${VANTREL_MSVC_ABI_DIR}/libcxx -isystem /usr/lib/llvm-${VANTREL_LLVM_VERSION}/include/c++/v1 ${_vantrel_c_flags}")
set(CMAKE_PROJECT_INCLUDE "${VANTREL_MSVC_ABI_DIR}/after-project.cmake")

# lld-link with none of MSVC's default libraries: every image gets the
# project's runtime pieces, ucrtbase.dll and kernel32.dll.
set(_vantrel_link_flags "-fuse-ld=lld -nostdlib -Xlinker /nodefaultlib")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${_vantrel_link_flags}")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "${_vantrel_link_flags}")
set(CMAKE_EXE_LINKER_FLAGS_INIT "${_vantrel_link_flags}")
set(CMAKE_C_STANDARD_LIBRARIES "-lucrtbase-functions -lucrtbase -lkernel32" CACHE STRING "" FORCE)
set(CMAKE_CXX_STANDARD_LIBRARIES "-lucrtbase-functions -lucrtbase -lkernel32" CACHE STRING "" FORCE)

# The runtime pieces are a target of the project, so CMake's compiler checks
# cannot link a program yet: they build a static library instead.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

set(CMAKE_FIND_ROOT_PATH ${VANTREL_MINGW_ROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
