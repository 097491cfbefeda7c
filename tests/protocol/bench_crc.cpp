// validate_image over the embedded modem code, against a plain byte sum
// over the same chunks: the cost of reading every byte once.
#include <benchmark/benchmark.h>

#include "protocol/images.h"

namespace {

size_t modem_code_size() {
    size_t n = 0;
    for (uint16_t c = 0; c < image_store.modem_code_chunks; ++c) n += image_store.modem_code[c].length;
    return n;
}

void BM_ValidateImage(benchmark::State& state) {
    for (auto _ : state) {
        images_load_state();
        benchmark::DoNotOptimize(validate_image());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(modem_code_size()));
}
BENCHMARK(BM_ValidateImage);

void BM_ByteSum(benchmark::State& state) {
    for (auto _ : state) {
        uint32_t sum = 0;
        for (uint16_t c = 0; c < image_store.modem_code_chunks; ++c) {
            const ImageChunk& chunk = image_store.modem_code[c];
            for (uint16_t i = 0; i < chunk.length; ++i) sum += image_byte(chunk, i);
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(modem_code_size()));
}
BENCHMARK(BM_ByteSum);

} // namespace

BENCHMARK_MAIN();
