#include "AsioSampleKernels.h"

#include <cstring>

#include "AsioSampleConversion.h"

#if defined(__SSE2__) || defined(_M_X64) || defined(_M_AMD64)
#include <emmintrin.h>
#define VANTREL_SSE2_KERNELS 1
#endif

namespace {

#if VANTREL_SSE2_KERNELS

// Four floats `stride` apart.
inline __m128 Gather4(const float* in, size_t stride) VANTREL_NONBLOCKING
{
    return _mm_setr_ps(in[0], in[stride], in[2 * stride], in[3 * stride]);
}

// ClampToUnit on four lanes. minps(a, b) is a < b ? a : b, so a NaN ends as
// 1.0 exactly as in the scalar clamp; -0.0 passes both steps unchanged.
inline __m128 Clamp4(__m128 x) VANTREL_NONBLOCKING
{
    const __m128 m = _mm_min_ps(x, _mm_set1_ps(1.0f));
    return _mm_max_ps(m, _mm_set1_ps(-1.0f));
}

// Four samples clamped, scaled in single precision and rounded by the
// current rounding mode (cvtps2dq, as lrintf rounds).
inline __m128i Rounded4(__m128 x, float scale) VANTREL_NONBLOCKING
{
    return _mm_cvtps_epi32(_mm_mul_ps(Clamp4(x), _mm_set1_ps(scale)));
}

inline void Store16(unsigned char* out, __m128i v) VANTREL_NONBLOCKING
{
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), v);
}

// Each kind converts eight samples `stride` apart into exactly eight slots
// (Convert8), and four samples in a vector into exactly four (Write4).
struct Int16Kind {
    static constexpr size_t kWidth = 2;
    static void Convert8(const float* in, size_t stride, unsigned char* out) VANTREL_NONBLOCKING
    {
        const __m128i lo = Rounded4(Gather4(in, stride), 32767.0f);
        const __m128i hi = Rounded4(Gather4(in + 4 * stride, stride), 32767.0f);
        // Every value lies within +-32767, so the saturating pack keeps it.
        Store16(out, _mm_packs_epi32(lo, hi));
    }
    static void Write4(unsigned char* out, __m128 x) VANTREL_NONBLOCKING
    {
        const __m128i v = Rounded4(x, 32767.0f);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_packs_epi32(v, v));
    }
};

struct Int24Kind {
    static constexpr size_t kWidth = 3;
    // Four 32-bit values as twelve bytes, low three bytes of each, in bytes 0 to 11.
    static __m128i Pack4(__m128i v) VANTREL_NONBLOCKING
    {
        // In each 64-bit lane: the low value's 24 bits, then the high value's
        // 24 bits, then two zero bytes.
        const __m128i low = _mm_and_si128(v, _mm_set_epi32(0, 0x00FFFFFF, 0, 0x00FFFFFF));
        const __m128i high = _mm_and_si128(_mm_srli_epi64(v, 8),
                                           _mm_set_epi32(0x0000FFFF, int(0xFF000000u), 0x0000FFFF, int(0xFF000000u)));
        const __m128i lanes = _mm_or_si128(low, high);
        // Lane 1's six bytes follow lane 0's.
        return _mm_or_si128(_mm_move_epi64(lanes), _mm_slli_si128(_mm_srli_si128(lanes, 8), 6));
    }
    static void Convert8(const float* in, size_t stride, unsigned char* out) VANTREL_NONBLOCKING
    {
        const __m128i a = Pack4(Rounded4(Gather4(in, stride), 8388607.0f));
        const __m128i b = Pack4(Rounded4(Gather4(in + 4 * stride, stride), 8388607.0f));
        Store16(out, _mm_or_si128(a, _mm_slli_si128(b, 12)));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 16), _mm_srli_si128(b, 4));
    }
    static void Write4(unsigned char* out, __m128 x) VANTREL_NONBLOCKING
    {
        const __m128i packed = Pack4(Rounded4(x, 8388607.0f));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out), packed);
        const int last = _mm_cvtsi128_si32(_mm_srli_si128(packed, 8));
        std::memcpy(out + 8, &last, 4);
    }
};

struct Int32Kind {
    static constexpr size_t kWidth = 4;
    // Widened to double, multiplied there, truncated toward zero (cvttpd2dq).
    static __m128i Truncated4(__m128 c) VANTREL_NONBLOCKING
    {
        const __m128d scale = _mm_set1_pd(2147483647.0);
        const __m128i lo = _mm_cvttpd_epi32(_mm_mul_pd(_mm_cvtps_pd(c), scale));
        const __m128i hi = _mm_cvttpd_epi32(_mm_mul_pd(_mm_cvtps_pd(_mm_movehl_ps(c, c)), scale));
        return _mm_unpacklo_epi64(lo, hi);
    }
    static void Convert8(const float* in, size_t stride, unsigned char* out) VANTREL_NONBLOCKING
    {
        Store16(out, Truncated4(Clamp4(Gather4(in, stride))));
        Store16(out + 16, Truncated4(Clamp4(Gather4(in + 4 * stride, stride))));
    }
    static void Write4(unsigned char* out, __m128 x) VANTREL_NONBLOCKING { Store16(out, Truncated4(Clamp4(x))); }
};

struct Float32Kind {
    static constexpr size_t kWidth = 4;
    static void Convert8(const float* in, size_t stride, unsigned char* out) VANTREL_NONBLOCKING
    {
        _mm_storeu_ps(reinterpret_cast<float*>(out), Clamp4(Gather4(in, stride)));
        _mm_storeu_ps(reinterpret_cast<float*>(out + 16), Clamp4(Gather4(in + 4 * stride, stride)));
    }
    static void Write4(unsigned char* out, __m128 x) VANTREL_NONBLOCKING
    {
        _mm_storeu_ps(reinterpret_cast<float*>(out), Clamp4(x));
    }
};

struct Float64Kind {
    static constexpr size_t kWidth = 8;
    static void Write4(unsigned char* out, __m128 x) VANTREL_NONBLOCKING
    {
        const __m128 c = Clamp4(x);
        _mm_storeu_pd(reinterpret_cast<double*>(out), _mm_cvtps_pd(c));
        _mm_storeu_pd(reinterpret_cast<double*>(out + 16), _mm_cvtps_pd(_mm_movehl_ps(c, c)));
    }
    static void Convert8(const float* in, size_t stride, unsigned char* out) VANTREL_NONBLOCKING
    {
        Write4(out, Gather4(in, stride));
        Write4(out + 32, Gather4(in + 4 * stride, stride));
    }
};

// Eight samples at a time; the last few go through the same arithmetic in a
// padded copy, of which only their own slots are stored.
template <typename Kind>
void ConvertRun(const float* in, size_t stride, void* out, size_t count) VANTREL_NONBLOCKING
{
    unsigned char* to = static_cast<unsigned char*>(out);
    size_t i = 0;
    for (; i + 8 <= count; i += 8)
        Kind::Convert8(in + i * stride, stride, to + i * Kind::kWidth);
    const size_t rest = count - i;
    if (rest == 0)
        return;
    float tail[8] = {};
    for (size_t k = 0; k < rest; ++k)
        tail[k] = in[(i + k) * stride];
    unsigned char bytes[8 * Kind::kWidth];
    Kind::Convert8(tail, 1, bytes);
    std::memcpy(to + i * Kind::kWidth, bytes, rest * Kind::kWidth);
}

// Four frames of four channels at a time, read as rows and transposed; the
// last few frames go channel by channel through the run converter.
template <typename Kind>
void ConvertQuadRun(const float* in, size_t stride, void* const* out, size_t count) VANTREL_NONBLOCKING
{
    unsigned char* to[4] = {static_cast<unsigned char*>(out[0]), static_cast<unsigned char*>(out[1]),
                            static_cast<unsigned char*>(out[2]), static_cast<unsigned char*>(out[3])};
    size_t k = 0;
    for (; k + 4 <= count; k += 4) {
        const float* row = in + k * stride;
        __m128 c0 = _mm_loadu_ps(row);
        __m128 c1 = _mm_loadu_ps(row + stride);
        __m128 c2 = _mm_loadu_ps(row + 2 * stride);
        __m128 c3 = _mm_loadu_ps(row + 3 * stride);
        _MM_TRANSPOSE4_PS(c0, c1, c2, c3);
        const size_t at = k * Kind::kWidth;
        Kind::Write4(to[0] + at, c0);
        Kind::Write4(to[1] + at, c1);
        Kind::Write4(to[2] + at, c2);
        Kind::Write4(to[3] + at, c3);
    }
    if (k < count)
        for (size_t j = 0; j < 4; ++j)
            ConvertRun<Kind>(in + k * stride + j, stride, to[j] + k * Kind::kWidth, count - k);
}

AsioQuadKernel QuadKernelFor(ASIOSampleType type) VANTREL_NONBLOCKING
{
    switch (type) {
    case ASIOSTInt16LSB:
        return ConvertQuadRun<Int16Kind>;
    case ASIOSTInt24LSB:
        return ConvertQuadRun<Int24Kind>;
    case ASIOSTInt32LSB:
        return ConvertQuadRun<Int32Kind>;
    case ASIOSTFloat32LSB:
        return ConvertQuadRun<Float32Kind>;
    case ASIOSTFloat64LSB:
        return ConvertQuadRun<Float64Kind>;
    default:
        return nullptr;
    }
}

AsioRunKernel KernelFor(ASIOSampleType type) VANTREL_NONBLOCKING
{
    switch (type) {
    case ASIOSTInt16LSB:
        return ConvertRun<Int16Kind>;
    case ASIOSTInt24LSB:
        return ConvertRun<Int24Kind>;
    case ASIOSTInt32LSB:
        return ConvertRun<Int32Kind>;
    case ASIOSTFloat32LSB:
        return ConvertRun<Float32Kind>;
    case ASIOSTFloat64LSB:
        return ConvertRun<Float64Kind>;
    default:
        return nullptr;
    }
}

#else

AsioQuadKernel QuadKernelFor(ASIOSampleType) VANTREL_NONBLOCKING
{
    return nullptr;
}

// Without SSE2 the run is the per-sample writer, still dispatched once per run.
template <ASIOSampleType Type>
void ConvertRun(const float* in, size_t stride, void* out, size_t count) VANTREL_NONBLOCKING
{
    for (size_t i = 0; i < count; ++i)
        WriteAsioSample(out, Type, AsioLong(i), in[i * stride]);
}

AsioRunKernel KernelFor(ASIOSampleType type) VANTREL_NONBLOCKING
{
    switch (type) {
    case ASIOSTInt16LSB:
        return ConvertRun<ASIOSTInt16LSB>;
    case ASIOSTInt24LSB:
        return ConvertRun<ASIOSTInt24LSB>;
    case ASIOSTInt32LSB:
        return ConvertRun<ASIOSTInt32LSB>;
    case ASIOSTFloat32LSB:
        return ConvertRun<ASIOSTFloat32LSB>;
    case ASIOSTFloat64LSB:
        return ConvertRun<ASIOSTFloat64LSB>;
    default:
        return nullptr;
    }
}

#endif

} // namespace

AsioRunKernel AsioRunKernelFor(ASIOSampleType type)
{
    return KernelFor(type);
}

AsioQuadKernel AsioQuadKernelFor(ASIOSampleType type)
{
    return QuadKernelFor(type);
}

size_t AsioSampleWidth(ASIOSampleType type)
{
    switch (type) {
    case ASIOSTInt16LSB:
        return 2;
    case ASIOSTInt24LSB:
        return 3;
    case ASIOSTInt32LSB:
    case ASIOSTFloat32LSB:
        return 4;
    case ASIOSTFloat64LSB:
        return 8;
    default:
        return 0;
    }
}
