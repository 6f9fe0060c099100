// The image engine in memory: filling a diskette with files, reading them
// back, and making files in one large directory of a FAT16 disk (each
// operation reads the directories of its path afresh); files streamed
// through writers and readers, large ones onto a 32 MB FAT16 disk and small
// pieces as DOS programs write them.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "platform/dos/fat/fat.h"
#include "platform/dos/fat/layout.h"

namespace fat = qx::dos::fat;

namespace {

std::unique_ptr<fat::Image> blank_1440() {
  auto dev = std::make_unique<fat::MemoryDevice>(std::vector<std::uint8_t>(fat::image_bytes(fat::DisketteFormat::k1440)));
  fat::format(*dev, fat::DisketteFormat::k1440, {.label = "", .serial = 1, .quick = false});
  std::unique_ptr<fat::Image> img;
  fat::Image::open(std::move(dev), img);
  return img;
}

// A blank 32 MB FAT16 disk: 2 KB clusters, 512 root entries, two FATs of 64 sectors.
std::unique_ptr<fat::Image> blank_fat16() {
  std::vector<std::uint8_t> b(std::size_t(65536) * 512, 0);
  b[0] = 0xEB, b[1] = 0x3C, b[2] = 0x90;
  fat::put16(&b[0x0B], 512);
  b[0x0D] = 4;
  fat::put16(&b[0x0E], 1);
  b[0x10] = 2;
  fat::put16(&b[0x11], 512);
  b[0x15] = 0xF8;
  fat::put16(&b[0x16], 64);
  fat::put32(&b[0x20], 65536);
  b[510] = 0x55, b[511] = 0xAA;
  for (std::size_t fat : {std::size_t(512), std::size_t(512 + 64 * 512)}) {
    b[fat] = 0xF8;
    b[fat + 1] = b[fat + 2] = b[fat + 3] = 0xFF;
  }
  std::unique_ptr<fat::Image> img;
  fat::Image::open(std::make_unique<fat::MemoryDevice>(std::move(b)), img);
  return img;
}

constexpr std::size_t kBig = 30u << 20;

// 30 MB through a writer, in pieces of the given size.
void BM_StreamWriteFat16(benchmark::State& state) {
  auto img = blank_fat16();
  std::vector<std::uint8_t> piece(static_cast<std::size_t>(state.range(0)), 0x42);
  for (auto _ : state) {
    std::unique_ptr<fat::Writer> w;
    img->create("BIG.BIN", {}, w);
    for (std::size_t done = 0; done < kBig; done += piece.size()) w->write(piece);
    w->commit();
    state.PauseTiming();
    img->remove("BIG.BIN");
    state.ResumeTiming();
  }
  state.SetBytesProcessed(state.iterations() * std::int64_t(kBig));
}
BENCHMARK(BM_StreamWriteFat16)->Arg(512)->Arg(32768)->Arg(1 << 20);

// The same 30 MB read back through a reader.
void BM_StreamReadFat16(benchmark::State& state) {
  auto img = blank_fat16();
  img->write_file("BIG.BIN", std::vector<std::uint8_t>(kBig, 0x42));
  std::vector<std::uint8_t> piece(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    std::unique_ptr<fat::Reader> r;
    img->open_read("BIG.BIN", r);
    std::size_t got = 0;
    while (r->read(piece, got) == fat::Error::ok && got > 0) benchmark::DoNotOptimize(piece.data());
  }
  state.SetBytesProcessed(state.iterations() * std::int64_t(kBig));
}
BENCHMARK(BM_StreamReadFat16)->Arg(512)->Arg(32768)->Arg(1 << 20);

// A diskette filled by 140 files of 10 KB, each written 128 bytes at a time.
void BM_StreamSmallPiecesDiskette(benchmark::State& state) {
  std::vector<std::uint8_t> piece(128, 0x41);
  for (auto _ : state) {
    auto img = blank_1440();
    for (int i = 0; i < 140; ++i) {
      std::unique_ptr<fat::Writer> w;
      char name[16];
      std::snprintf(name, sizeof name, "F%d.DAT", i);
      img->create(name, {}, w);
      for (int k = 0; k < 80; ++k) w->write(piece);
      w->commit();
    }
    benchmark::DoNotOptimize(img->figures());
  }
  state.SetBytesProcessed(state.iterations() * 140 * 10240);
}
BENCHMARK(BM_StreamSmallPiecesDiskette);

// The check of a 32 MB disk holding 2,000 files in 40 directories.
void BM_CheckFat16(benchmark::State& state) {
  auto img = blank_fat16();
  std::vector<std::uint8_t> data(5000, 0x43);
  char name[24];
  for (int d = 0; d < 40; ++d) {
    std::snprintf(name, sizeof name, "D%d", d);
    img->make_directory(name);
    for (int f = 0; f < 50; ++f) {
      std::snprintf(name, sizeof name, "D%d\\F%d", d, f);
      img->write_file(name, data);
    }
  }
  for (auto _ : state) {
    fat::CheckResult r;
    fat::check(*img, r);
    benchmark::DoNotOptimize(r.user_files);
  }
  state.SetItemsProcessed(state.iterations() * 2000);
}
BENCHMARK(BM_CheckFat16);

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
