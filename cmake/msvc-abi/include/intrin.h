// <intrin.h> of the Microsoft-ABI Windows build: what an MSVC-target clang's
// own intrin.h gives, clang's x86 intrinsics and the Microsoft-specific ones.
//
// clang's intrin.h provides that only when it sees _MSC_VER, which this build
// hides from the mingw-w64 headers (see clang-msvc-x86_64.cmake). Without it,
// clang's intrin.h passes on to mingw-w64's, which (as Debian 12 ships it)
// includes <mm3dnow.h> for clang: a header that clang 19 and later deprecate
// with a #warning, its 3DNow! intrinsics being gone. Nor can clang's own
// Microsoft-specific intrinsics stand beside the mingw-w64 headers: winnt.h
// defines part of them from mingw-w64's psdk_inc/intrin-impl.h, and the two
// definitions collide. So this header takes each half from where the build
// already gets it: the x86 intrinsics from clang (<x86intrin.h>, as clang's
// intrin.h does) and all the Microsoft-specific ones from intrin-impl.h, as
// mingw-w64's intrin.h defines them. winnt.h and this header may come in
// either order, which intrin-impl.h allows.
#ifndef VANTREL_MSVC_ABI_INTRIN_H
#define VANTREL_MSVC_ABI_INTRIN_H

#include <crtdefs.h> // __MINGW_INTRIN_INLINE, without which intrin-impl.h defines nothing
#include <setjmp.h>
#include <stddef.h>

#include <x86intrin.h>

#include <psdk_inc/intrin-impl.h>

#endif
