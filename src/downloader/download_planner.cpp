#include "downloader/download_planner.h"

#include <cmath>
#include <cstdio>
#include <optional>
#include <stdexcept>

#include "downloader/height_expression.h"
#include "downloader/printed_form.h"
#include "downloader/video_info.h"
#include "downloader/youtube_downloader.h"

namespace mirelune {
namespace {

// A whole number of any size: a sign and its digits without leading zeros ("0" for zero,
// never negative), so that texts beyond 64 bits still compare exactly.
struct WholeNumber {
  bool negative = false;
  std::string digits = "0";
};

WholeNumber make_whole(bool negative, std::string digits) {
  size_t first = digits.find_first_not_of('0');
  digits = first == std::string::npos ? "0" : digits.substr(first);
  return {negative && digits != "0", digits};
}

bool is_blank(char c) { return c == ' ' || (c >= '\t' && c <= '\r') || (c >= 0x1C && c <= 0x1F); }

// A text read as a decimal whole number: blanks around, an optional sign, digits.
std::optional<WholeNumber> read_whole(const std::string& text) {
  size_t begin = 0, end = text.size();
  while (begin < end && is_blank(text[begin])) ++begin;
  while (end > begin && is_blank(text[end - 1])) --end;
  bool negative = false;
  if (begin < end && (text[begin] == '+' || text[begin] == '-')) negative = text[begin++] == '-';
  if (begin == end) return std::nullopt;
  for (size_t i = begin; i < end; ++i)
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
  return make_whole(negative, text.substr(begin, end - begin));
}

// A format entry's height as a whole number; a real number is cut towards zero.
WholeNumber entry_height(const Record& height) {
  switch (height.type()) {
    case Record::value_t::number_integer: {
      std::int64_t value = height.get<std::int64_t>();
      std::string digits = std::to_string(value);
      if (value < 0) digits.erase(0, 1);
      return make_whole(value < 0, digits);
    }
    case Record::value_t::number_unsigned:
      return make_whole(false, std::to_string(height.get<std::uint64_t>()));
    case Record::value_t::boolean:
      return make_whole(false, height.get<bool>() ? "1" : "0");
    case Record::value_t::number_float: {
      double value = height.get<double>();
      if (!std::isfinite(value)) break;
      char buffer[400];
      std::snprintf(buffer, sizeof buffer, "%.0f", std::fabs(std::trunc(value)));
      return make_whole(value < 0, buffer);
    }
    case Record::value_t::string:
      if (auto whole = read_whole(height.get_ref<const std::string&>())) return *whole;
      break;
    default:
      break;
  }
  throw std::runtime_error("format entry has a height that is not a whole number: " +
                           printed_form(height));
}

int compare(const WholeNumber& a, const WholeNumber& b) {
  if (a.negative != b.negative) return a.negative ? -1 : 1;
  int magnitude = a.digits.size() != b.digits.size() ? (a.digits.size() < b.digits.size() ? -1 : 1)
                                                     : a.digits.compare(b.digits);
  magnitude = magnitude < 0 ? -1 : (magnitude > 0 ? 1 : 0);
  return a.negative ? -magnitude : magnitude;
}

bool has_text(const Record& entry, const char* key, const std::string& text) {
  auto it = entry.find(key);
  return it != entry.end() && it->is_string() && it->get_ref<const std::string&>() == text;
}

bool is_candidate(const Record& entry) {
  return entry.is_object() && !is_none_codec(entry, "vcodec") && has_non_empty(entry, "height");
}

std::string text_of(const Record& value) { return printed_form(value); }

Record audio_extraction_step() {
  Record step = Record::object();
  step["key"] = "FFmpegExtractAudio";
  step["preferredcodec"] = "mp3";
  step["preferredquality"] = "192";
  return step;
}

Record audio_extraction_args() {
  Record args = Record::object();
  args["FFmpegExtractAudio"] = {"-acodec", "libmp3lame", "-ab", "192k", "-ar",
                                "44100",   "-ac",        "2",   "-f",   "mp3"};
  return args;
}

Record video_conversion_step(const std::string& output_format) {
  Record step = Record::object();
  step["key"] = "FFmpegVideoConvertor";
  step["preferedformat"] = output_format;
  return step;
}

// The end of a video plan: the conversion step, then the FFmpeg location.
void add_video_finishing(Record& values, const std::string& output_format) {
  if (output_format == "mp4" || output_format == "webm" || output_format == "mkv")
    values["postprocessors"] = Record::array({video_conversion_step(output_format)});
  if (std::optional<std::string> ffmpeg = _get_ffmpeg_path()) values["ffmpeg_location"] = *ffmpeg;
}

}  // namespace

std::string height_text_of(const std::string& quality) {
  size_t first = quality.find('x');
  if (first == std::string::npos) return quality;
  size_t second = quality.find('x', first + 1);
  return quality.substr(first + 1,
                        second == std::string::npos ? std::string::npos : second - first - 1);
}

std::optional<std::string> requested_height(const std::string& height_text) {
  std::optional<WholeNumber> height = read_whole(height_text);
  if (!height) return std::nullopt;
  return (height->negative ? "-" : "") + height->digits;
}

const Record* choose_format(const Record* formats, const std::string& height_text,
                            const std::string& output_format) {
  if (formats == nullptr) return nullptr;
  if (!formats->is_array())
    throw std::runtime_error(std::string("metadata record has \"formats\" ") +
                             (formats->is_null() ? "null" : "that is not a list"));
  // Read once, when the first candidate reaches its height test.
  std::optional<WholeNumber> requested;
  for (int pass = 1; pass <= 4; ++pass) {
    bool exact = pass <= 2;
    bool same_container = pass % 2 == 1;
    for (const Record& entry : *formats) {
      if (!is_candidate(entry)) continue;
      if (!requested) {
        requested = read_whole(height_text);
        if (!requested)
          throw std::runtime_error("quality height is not a whole number: " + height_text);
      }
      int order = compare(entry_height(entry["height"]), *requested);
      if (exact ? order != 0 : order < 0) continue;
      if (same_container && !has_text(entry, "ext", output_format)) continue;
      return &entry;
    }
  }
  return nullptr;
}

const Record* find_audio_format(const Record& formats) {
  for (const Record& entry : formats)
    if (entry.is_object() && !is_none_codec(entry, "acodec") && is_none_codec(entry, "vcodec"))
      return &entry;
  return nullptr;
}

void YouTubeDownloader::plan_download(const std::string& url, const std::string& quality,
                                      const std::string& output_format, OptionSet& ydl_opts) {
  Record& values = ydl_opts.values;
  if (output_format == "mp3") {
    values["format"] = "bestaudio/best";
    values["postprocessors"] = Record::array({audio_extraction_step()});
    values["postprocessor_args"] = audio_extraction_args();
    if (std::optional<std::string> ffmpeg = _get_ffmpeg_path()) values["ffmpeg_location"] = *ffmpeg;
  } else {
    if (quality == "best") {
      values["format"] = "bestvideo[height<=4320]+bestaudio/best";
    } else if (quality == "worst") {
      values["format"] = "worst[ext=" + output_format + "]/worst";
    } else {
      std::string height = height_text_of(quality);
      out_.line("Looking for video with height: " + height + ", format: " + output_format);
      // The download's option set if the choice is the one the expression predicts, so
      // that the query can already be that download.
      OptionSet expected = ydl_opts;
      expected.values["format"] = height_expression(height, output_format);
      add_video_finishing(expected.values, output_format);
      add_progress_hook(expected);
      expected_download_ = extractors_.expect_download(url, expected);
      OptionSet query;
      query.values["quiet"] = true;
      with_extractor(extractors_, ExtractorUse::query, query, [&](Extractor& extractor) {
        Record metadata = extractor.extract_info(url);
        if (!metadata.is_object())
          throw std::runtime_error("metadata record is not a keyed record");
        auto found = metadata.find("formats");
        const Record* formats = found == metadata.end() ? nullptr : &*found;
        const Record* best_format = choose_format(formats, height, output_format);
        if (best_format == nullptr) {
          out_.line("No suitable format found, using fallback");
          values["format"] = "best[height<=" + height + "][ext=" + output_format +
                             "]/best[height<=" + height + "]/best";
          return;
        }
        const Record& chosen = *best_format;
        Record format_id = chosen.contains("format_id") ? chosen["format_id"] : Record();
        out_.line("Selected format: " + text_of(format_id) + " - " +
                  printed_entry(chosen, "height") + "p " + printed_entry(chosen, "ext"));
        if (!is_none_codec(chosen, "acodec")) {
          values["format"] = format_id;
          return;
        }
        const Record* audio = find_audio_format(*formats);
        if (audio != nullptr && has_non_empty(*audio, "format_id")) {
          std::string audio_format = printed_entry(*audio, "format_id");
          values["format"] = text_of(format_id) + "+" + audio_format;
          out_.line("Adding audio format: " + audio_format);
        } else {
          values["format"] = format_id;
          out_.line("Warning: No audio format found, video will be silent");
        }
      });
    }
    add_video_finishing(values, output_format);
  }
}

}  // namespace mirelune
