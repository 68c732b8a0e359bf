// Run converters for the ASIO half-buffers: one channel's floats, read a fixed
// stride apart from the frame ring, into consecutive slots of a driver buffer.
// Each writes exactly the bytes WriteAsioSample writes for the same floats
// (the same clamp, single-precision products for the 16- and 24-bit types
// rounded by the current rounding mode, a double-precision product truncated
// for the 32-bit type), but a vector of samples at a time with SSE2, which
// every x64 processor has. The kernel is chosen once per channel, so the
// per-sample work has no dispatch left in it.
#pragma once

#include <cstddef>

#include "AsioInterface.h"
#include "Shell/Realtime.h"

// Converts `count` samples, in[0], in[stride], ..., into slots 0 to count - 1
// of `out`. Writes nothing else; `out` needs no alignment.
using AsioRunKernel = void (*)(const float* in, size_t stride, void* out, size_t count) VANTREL_NONBLOCKING;

// Converts `count` frames of four neighbouring channels of one type from an
// interleaved ring: in[k * stride + j] is channel j's sample of frame k, and
// goes to slot k of out[j]. Four frames of the four are read as four rows and
// transposed, which costs less than gathering each channel's samples alone.
using AsioQuadKernel = void (*)(const float* in, size_t stride, void* const* out, size_t count) VANTREL_NONBLOCKING;

// The kernel of a served type; null for a type that is not served.
AsioRunKernel AsioRunKernelFor(ASIOSampleType type) VANTREL_NONBLOCKING;
// The four-channel kernel of a served type; null for a type that is not
// served, and where there is no vector unit to transpose with.
AsioQuadKernel AsioQuadKernelFor(ASIOSampleType type) VANTREL_NONBLOCKING;

// Slot width in bytes of a served type; 0 for any other.
size_t AsioSampleWidth(ASIOSampleType type) VANTREL_NONBLOCKING;
