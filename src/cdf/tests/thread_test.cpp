// Distinct File objects read on several threads at once give what they give
// on one thread, each File decoding its compressed blocks on threads of its
// own. Built and run under ThreadSanitizer by the tsan preset,
// which reports any data race between them (state shared between File
// objects: statics, caches, lazily set-up tables).

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "cdf/reader.h"

namespace fs = std::filesystem;
using namespace cdf;

namespace {

// Everything a file answers: each variable's first records in bulk and one
// value by value, and every attribute entry, as bytes with the statuses.
std::vector<std::uint8_t> read_all(const fs::path& path) {
  std::vector<std::uint8_t> out;
  auto note = [&](long status) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(&status);
    out.insert(out.end(), p, p + sizeof status);
  };
  std::unique_ptr<File> f;
  const Status opened = File::open(path.string(), f);
  note(opened);
  if (opened != CDF_OK) return out;
  // Compressed variables of several blocks decoded on a pool of the File's
  // own, beside the pools of the Files other threads read.
  note(f->set_threads(3));
  for (VarKind kind : {VarKind::r, VarKind::z}) {
    for (const Variable& v : f->variables(kind)) {
      if (v.value_bytes == 0) continue;
      const long records = std::min(v.max_rec + 2, 2000L);
      const Hyperslab slab = Hyperslab::whole(v, 0, records);
      std::vector<std::uint8_t> values(static_cast<std::size_t>(hyperslab_values(v, slab)) *
                                       v.value_bytes);
      note(f->read_records(v, 0, records, values));
      out.insert(out.end(), values.begin(), values.end());
      std::vector<std::uint8_t> one(v.value_bytes);
      note(f->read(v, records / 2, {}, one));
      out.insert(out.end(), one.begin(), one.end());
    }
  }
  std::vector<Attribute> attrs;
  note(f->attributes(attrs));
  for (const Attribute& a : attrs) {
    std::vector<AttrEntry> entries;
    note(f->entries(a, entries));
    for (const AttrEntry& e : entries) out.insert(out.end(), e.value.begin(), e.value.end());
  }
  return out;
}

TEST(Threads, DistinctFilesReadAtOnceAsAlone) {
  // Files of every kind of reading: plain, compressed variables of each
  // method, whole-file-compressed images, checksums, multi-file.
  std::vector<fs::path> paths;
  for (const fs::directory_entry& e : fs::directory_iterator(CDF_TEST_DATA))
    if (e.path().extension() == ".cdf") paths.push_back(e.path());
  std::sort(paths.begin(), paths.end());
  std::vector<std::vector<std::uint8_t>> alone;
  alone.reserve(paths.size());
  for (const fs::path& p : paths) alone.push_back(read_all(p));

  // Each thread reads every file, starting at a different one, so that the
  // same files and the same kinds of decoding run on several threads at once.
  constexpr std::size_t kThreads = 4;
  std::vector<std::vector<std::vector<std::uint8_t>>> got(
      kThreads, std::vector<std::vector<std::uint8_t>>(paths.size()));
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (std::size_t k = 0; k < paths.size(); ++k) {
        const std::size_t i = (k + t * paths.size() / kThreads) % paths.size();
        got[t][i] = read_all(paths[i]);
      }
    });
  }
  for (std::thread& th : threads) th.join();
  for (std::size_t t = 0; t < kThreads; ++t) {
    for (std::size_t i = 0; i < paths.size(); ++i) {
      SCOPED_TRACE(paths[i].filename().string() + " on thread " + std::to_string(t));
      EXPECT_TRUE(got[t][i] == alone[i]);
    }
  }
}

}  // namespace
