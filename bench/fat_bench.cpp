// The image engine in memory: filling a diskette with files, reading them
// back, and making files in one large directory of a FAT16 disk (each
// operation reads the directories of its path afresh).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "platform/dos/fat/fat.h"

namespace fat = qx::dos::fat;

namespace {

std::unique_ptr<fat::Image> blank_1440() {
  auto dev = std::make_unique<fat::MemoryDevice>(std::vector<std::uint8_t>(fat::image_bytes(fat::DisketteFormat::k1440)));
  fat::format(*dev, fat::DisketteFormat::k1440, {.label = "", .serial = 1, .quick = false});
  std::unique_ptr<fat::Image> img;
  fat::Image::open(std::move(dev), img);
  return img;
}

void BM_FillDiskette(benchmark::State& state) {
  std::vector<std::uint8_t> data(7000, 0x41);
  for (auto _ : state) {
    auto img = blank_1440();
    img->make_directory("SUB");
    for (int i = 0; i < state.range(0); ++i) img->write_file("SUB\\F" + std::to_string(i) + ".DAT", data);
    benchmark::DoNotOptimize(img->figures());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_FillDiskette)->Arg(50)->Arg(200);

void BM_ReadBack(benchmark::State& state) {
  auto img = blank_1440();
  std::vector<std::uint8_t> data(7000, 0x41);
  for (int i = 0; i < 150; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "F%d.DAT", i);
    img->write_file(name, data);
  }
  std::vector<std::uint8_t> out;
  for (auto _ : state) {
    std::vector<fat::Entry> entries;
    img->list("", entries);
    for (const auto& e : entries) img->read_file(e.name, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * 150 * 7000);
}
BENCHMARK(BM_ReadBack);

} // namespace

BENCHMARK_MAIN();
