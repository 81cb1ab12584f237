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
#include "cdf_builder.h"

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

// Images past their memory budget are decoded ahead on the File's threads:
// two Files of one such image, each read whole on 3 threads at once, give
// what one gives alone.
TEST(Threads, ImagesDecodedAheadReadAtOnceAsAlone) {
  const std::vector<std::uint8_t> file =
      test::gzip_whole_file(test::build_image(test::mixed_values_layout(4000)), 1, false);
  auto read = [&file] {
    OpenOptions options;
    options.image_memory = 0;
    std::unique_ptr<File> f;
    std::vector<std::uint8_t> values;
    if (File::open_memory(file, f, options) != CDF_OK || f->set_threads(3) != CDF_OK) return values;
    const Variable& v = f->variables(VarKind::z)[0];
    values.resize(static_cast<std::size_t>(v.max_rec + 1) * v.record_bytes);
    if (f->read_records(v, 0, v.max_rec + 1, values) != CDF_OK) values.clear();
    return values;
  };
  const std::vector<std::uint8_t> alone = read();
  ASSERT_EQ(alone.size(), std::size_t{4000} * 512 * 8);
  std::vector<std::uint8_t> got[2];
  std::thread a([&] { got[0] = read(); });
  std::thread b([&] { got[1] = read(); });
  a.join();
  b.join();
  EXPECT_TRUE(got[0] == alone);
  EXPECT_TRUE(got[1] == alone);
}

}  // namespace
