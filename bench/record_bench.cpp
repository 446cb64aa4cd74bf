// The back end's own cost on a large metadata record: a synthetic record of about 3 MB with
// 300 format entries, as yt-dlp prints one for a long video, read and summarised for
// `info`, and written back for a download that runs from it.
#include <string>

#include <benchmark/benchmark.h>

#include "core/json_reader.h"
#include "downloader/video_info.h"
#include "extractor/yt_dlp_record.h"

namespace mirelune {
namespace {

// Builds one JSON text in memory and times work on it: parsing it, summarising the parsed record,
// both together, and writing the parsed record back. The benchmarks share the text through
// record_text(), so they measure the same bytes. What stands before a benchmark's loop is
// preparation and is not timed, which is why the parsed record is made there when only the later
// step is of interest.
constexpr int kFormats = 300;
// With 300 formats this makes 36000 fragment objects, which supply the bulk of the text.
constexpr int kFragmentsPerFormat = 120;

std::string synthetic_record() {
  Record record = Record::object();
  record["id"] = "dQw4w9WgXcQ";
  record["title"] = "A long video with a title that has some \u00fcnicode in it";
  record["duration"] = 5400;
  record["uploader"] = "Channel";
  record["view_count"] = 123456789;
  record["thumbnail"] = "https://i.example.invalid/vi/dQw4w9WgXcQ/maxresdefault.jpg";
  record["webpage_url"] = "https://www.example.invalid/watch?v=dQw4w9WgXcQ";
  Record formats = Record::array();
  const int heights[] = {144, 240, 360, 480, 720, 1080, 1440, 2160};
  for (int i = 0; i < kFormats; ++i) {
    Record entry = Record::object();
    // Entries 0, 5, 10 and so on are audio only, 60 of the 300; the rest are video only.
    bool audio = i % 5 == 0;
    int height = heights[i % 8];
    entry["format_id"] = std::to_string(100 + i);
    entry["format_note"] = audio ? "medium" : std::to_string(height) + "p";
    entry["ext"] = i % 2 ? "mp4" : "webm";
    entry["protocol"] = "http_dash_segments";
    entry["url"] =
        "https://rr1---sn-example.googlevideo.invalid/videoplayback?expire=1700000000&"
        "itag=" +
        std::to_string(100 + i) + "&sig=" + std::string(600, static_cast<char>('A' + i % 26));
    entry["vcodec"] = audio ? "none" : "avc1.64001F";
    entry["acodec"] = audio ? "mp4a.40.2" : "none";
    if (!audio) {
      // Integer division drops the fraction: 480 gives 853, 144 gives exactly 256.
      entry["width"] = height * 16 / 9;
      entry["height"] = height;
      entry["fps"] = 30;
    }
    entry["tbr"] = 1234.567 + i;
    entry["filesize"] = nullptr;
    entry["filesize_approx"] = 50000000 + i;
    entry["http_headers"] = {{"User-Agent", "Mozilla/5.0 (X11; Linux x86_64) Gecko/20100101"},
                             {"Accept", "text/html,application/xhtml+xml;q=0.9,*/*;q=0.8"},
                             {"Accept-Language", "en-us,en;q=0.5"}};
    // Fragment ranges join without a gap: f = 0 ends at 524287 and f = 1 runs from 524288 to
    // 1048575.
    Record fragments = Record::array();
    for (int f = 0; f < kFragmentsPerFormat; ++f)
      fragments.push_back(
          {{"url", "range/" + std::to_string(f * 524288) + "-" +
                       std::to_string(f * 524288 + 524287) + "/sq/" + std::to_string(f) + "/rn/" +
                       std::to_string(i) + "/range-end"},
           {"duration", 5.005}});
    entry["fragments"] = std::move(fragments);
    formats.push_back(std::move(entry));
  }
  record["formats"] = std::move(formats);
  // dump() without arguments adds no blanks and keeps the title's non-ASCII letter as raw UTF-8,
  // so the reader also passes through its multi-byte path.
  return record.dump();
}

const std::string& record_text() {
  // Built on the first call and kept; callers fetch it before their loops, so the building is
  // never timed.
  static const std::string text = synthetic_record();
  return text;
}

void BM_ReadRecord(benchmark::State& state) {
  const std::string& text = record_text();
  // DoNotOptimize keeps the compiler from dropping an unused result. Destroying the parsed record
  // falls inside the timed loop too.
  for (auto _ : state) benchmark::DoNotOptimize(read_json(text));
  // Set after the loop, when iterations() is final; the library derives the throughput from it.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  state.counters["record_bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_ReadRecord)->Unit(benchmark::kMillisecond);

void BM_SummariseRecord(benchmark::State& state) {
  const Record record = read_json(record_text());
  for (auto _ : state) benchmark::DoNotOptimize(summarize_video_info(record));
}
BENCHMARK(BM_SummariseRecord)->Unit(benchmark::kMillisecond);

// What `info` does with the record: read it, then summarise it.
void BM_ReadAndSummariseRecord(benchmark::State& state) {
  const std::string& text = record_text();
  // The parsed record is a temporary, so each pass pays for its parsing and its release as well as
  // the summary.
  for (auto _ : state) benchmark::DoNotOptimize(summarize_video_info(read_json(text)));
}
BENCHMARK(BM_ReadAndSummariseRecord)->Unit(benchmark::kMillisecond);

// What a download from the kept record costs: the record written back as ASCII JSON.
void BM_WriteRecordBack(benchmark::State& state) {
  const Record record = read_json(record_text());
  for (auto _ : state) benchmark::DoNotOptimize(reload_input(record));
}
BENCHMARK(BM_WriteRecordBack)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace mirelune

BENCHMARK_MAIN();
