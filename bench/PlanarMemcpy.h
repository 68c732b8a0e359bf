// The yardstick of the planar device callbacks: a memcpy of channels x frames
// floats (the benchmark's two arguments), the bytes one device period moves.
#pragma once

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

namespace bench_cases {

inline void Memcpy(benchmark::State& state)
{
    const size_t samples = size_t(state.range(0)) * size_t(state.range(1));
    std::vector<float> from(samples, 0.5f), to(samples);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), samples * sizeof(float));
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(samples));
}

} // namespace bench_cases
