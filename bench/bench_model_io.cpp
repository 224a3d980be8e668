// Reading and writing a cell model of 2000 by 1000 cells, against bare
// std::from_chars and std::to_chars loops over the same values, in one run.
//
// The baselines come in two forms: on bytes in memory, and with the file
// read or written as well (read_model and write_model include the file).
#include <benchmark/benchmark.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <system_error>
#include <unistd.h>
#include <vector>

#include "quorvane/common/array.hpp"
#include "quorvane/common/stop.hpp"
#include "quorvane/common/streams.hpp"
#include "quorvane/mesh/mesh.hpp"

namespace {

using namespace quorvane;

constexpr int nx = 2000;
constexpr int nz = 1000;
const char* const model_name = "model.mod";
const char* const out_name = "out.mod";

std::string read_bytes(const char* name) {
  std::string data;
  data.reserve(static_cast<std::size_t>(std::filesystem::file_size(name)));
  std::FILE* fp = std::fopen(name, "rb");
  if (fp == nullptr) std::abort();
  char buf[1 << 16];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, fp)) > 0) data.append(buf, n);
  std::fclose(fp);
  return data;
}

void write_bytes(const char* name, const std::string& data) {
  std::FILE* fp = std::fopen(name, "wb");
  if (fp == nullptr || std::fwrite(data.data(), 1, data.size(), fp) != data.size()) std::abort();
  std::fclose(fp);
}

// The working folder, the mesh, a model of random values over eight decades
// and its file, made once for the whole run.
struct Setup {
  std::filesystem::path folder;
  Array2<double> model;
  std::string file_bytes;  // the model file as write_model writes it
  std::size_t values_at = 0;  // where the values begin (after the counts' line)

  Setup() {
    folder = std::filesystem::temp_directory_path() / ("quorvane-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    std::filesystem::current_path(folder);
    set_fp_environment();
    write_bytes("mesh", "1\n0. 2000. " + std::to_string(nx) + "\n1\n0. 1000. " + std::to_string(nz) + "\n");
    open_log();
    read_mesh("mesh");
    model.allocate(nx, nz);
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> decade(-4.0, 4.0);
    std::uniform_int_distribution<int> sign(0, 9);
    for (double& v : model.span()) v = (sign(rng) == 0 ? -1.0 : 1.0) * std::pow(10.0, decade(rng));
    write_model(model_name, model);
    file_bytes = read_bytes(model_name);
    values_at = file_bytes.find('\n') + 1;
  }
  ~Setup() {
    close_all();
    std::error_code ec;
    std::filesystem::current_path(folder.parent_path(), ec);
    std::filesystem::remove_all(folder, ec);
  }
};

Setup& setup() {
  static Setup s;
  return s;
}

void BM_read_model(benchmark::State& state) {
  Setup& s = setup();
  Array2<double> model;
  model.allocate(nx, nz);
  for (auto _ : state) {
    read_model(model_name, "bench", model);
    benchmark::DoNotOptimize(model.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * s.file_bytes.size()));
}

// Every value of the bytes after the counts' line, separated by blanks, CR and LF.
void parse_values(const std::string& bytes, std::size_t from, std::vector<double>& out) {
  const char* p = bytes.data() + from;
  const char* end = bytes.data() + bytes.size();
  std::size_t n = 0;
  while (true) {
    while (p != end && (*p == ' ' || *p == '\r' || *p == '\n')) ++p;
    if (p == end) break;
    auto r = std::from_chars(p, end, out[n++]);
    if (r.ec != std::errc()) std::abort();
    p = r.ptr;
  }
  if (n != out.size()) std::abort();
}

void BM_from_chars_loop(benchmark::State& state) {
  Setup& s = setup();
  std::vector<double> values(static_cast<std::size_t>(nx) * nz);
  for (auto _ : state) {
    parse_values(s.file_bytes, s.values_at, values);
    benchmark::DoNotOptimize(values.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * s.file_bytes.size()));
}

void BM_from_chars_loop_with_file_read(benchmark::State& state) {
  Setup& s = setup();
  std::vector<double> values(static_cast<std::size_t>(nx) * nz);
  for (auto _ : state) {
    std::string bytes = read_bytes(model_name);
    parse_values(bytes, bytes.find('\n') + 1, values);
    benchmark::DoNotOptimize(values.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * s.file_bytes.size()));
}

void BM_write_model(benchmark::State& state) {
  Setup& s = setup();
  for (auto _ : state) write_model(out_name, s.model);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * s.file_bytes.size()));
}

// The values in scientific notation with five digits after the point, one
// line per row.
void format_values(const Array2<double>& model, std::string& out) {
  out.resize(static_cast<std::size_t>(nx) * nz * 16 + nz * 2);
  char* p = out.data();
  char* end = out.data() + out.size();
  const double* v = model.data();
  for (int k = 0; k < nz; ++k) {
    for (int i = 0; i < nx; ++i) {
      *p++ = ' ';
      auto r = std::to_chars(p, end, *v++, std::chars_format::scientific, 5);
      p = r.ptr;
    }
    *p++ = '\r';
    *p++ = '\n';
  }
  out.resize(static_cast<std::size_t>(p - out.data()));
}

void BM_to_chars_loop(benchmark::State& state) {
  Setup& s = setup();
  std::string out;
  for (auto _ : state) {
    format_values(s.model, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * s.file_bytes.size()));
}

void BM_to_chars_loop_with_file_write(benchmark::State& state) {
  Setup& s = setup();
  std::string out;
  for (auto _ : state) {
    format_values(s.model, out);
    write_bytes(out_name, out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * s.file_bytes.size()));
}

BENCHMARK(BM_read_model)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_from_chars_loop)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_from_chars_loop_with_file_read)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_write_model)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_to_chars_loop)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_to_chars_loop_with_file_write)->Unit(benchmark::kMillisecond);

}  // namespace
