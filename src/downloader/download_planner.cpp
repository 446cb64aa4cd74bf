// Download planning: the height passes, the expressions without a query, the steps, and the
// planner that puts them together with the session or the query.
#include "downloader/download_planner.h"

#include <cmath>
#include <cstdio>
#include <optional>
#include <stdexcept>
#include <utility>

#include "core/text.h"
#include "core/values.h"
#include "downloader/format_entry.h"
#include "downloader/height_expression.h"
#include "downloader/printed_form.h"
#include "downloader/progress_hook.h"
#include "downloader/removal.h"

namespace mirelune {
namespace {

// A whole number of any size: a sign and its digits without leading zeros ("0" for zero,
// never negative), so that texts beyond 64 bits still compare exactly.
struct WholeNumber {
  // Stays false for zero, so "-0" and "0" are one value and compare() finds them equal.
  bool negative = false;
  std::string digits = "0";
};

// Keeps the rules of WholeNumber that compare() relies on: "007" gives "7", while "000" or no
// digits at all gives "0" with the sign dropped.
WholeNumber make_whole(bool negative, std::string digits) {
  size_t first = digits.find_first_not_of('0');
  digits = first == std::string::npos ? "0" : digits.substr(first);
  return {negative && digits != "0", digits};
}

// A text read as a decimal whole number: blanks around, an optional sign, digits.
std::optional<WholeNumber> read_whole_number(const std::string& text) {
  size_t begin = 0, end = text.size();
  while (begin < end && is_python_space(text[begin])) ++begin;
  while (end > begin && is_python_space(text[end - 1])) --end;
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
      if (auto whole = read_whole_number(height.get_ref<const std::string&>())) return *whole;
      break;
    default:
      break;
  }
  throw std::runtime_error("format entry has a height that is not a whole number: " +
                           printed_form(height));
}

// Works on the digits alone, which needs them free of leading zeros: the longer one is then the
// larger, and at equal length text order is number order. "1080" beats "720" by length; for two
// negative numbers the result is turned round.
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

// An entry without "vcodec" counts as video, since only the text "none" rules it out. The height
// test also guarantees that the key exists, which choose_format needs before it reads
// entry["height"].
bool is_candidate(const Record& entry) {
  return entry.is_object() && !is_none_codec(entry, "vcodec") && has_non_empty(entry, "height");
}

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
  // The key is spelled with one r because that is yt-dlp's own parameter name; the usual spelling
  // would not reach the converter.
  step["preferedformat"] = output_format;
  return step;
}

// The "format_id" that the session's run selected, or nullptr.
const Record* selected_format(const Record& first_record) {
  auto selected = first_record.is_object() ? first_record.find("format_id") : first_record.end();
  return selected == first_record.end() ? nullptr : &*selected;
}

// Whether the run selected one format entry of its record as it is, not a merge of two.
bool selected_one_listed(const Record& first_record) {
  const Record* selected = selected_format(first_record);
  const Record* formats = find_formats(first_record);
  if (selected == nullptr || !selected->is_string() || formats == nullptr || !formats->is_array())
    return false;
  for (const Record& item : *formats) {
    auto id = item.is_object() ? item.find("format_id") : item.end();
    if (id != item.end() && *id == *selected) return true;
  }
  return false;
}

// Whether the download session goes on as the download: what the planner chose is what the
// running download selected. When no candidate met the passes, the fall-back is chosen;
// the expression holds it as its alternative after the passes, which select nothing then,
// and before yt-dlp's default, which merges: a single entry selected is the fall-back's.
bool selected_as_chosen(const Record& chosen, const std::string& height,
                        const std::string& output_format, const DownloadSession& session) {
  if (session.playlist()) return false;  // the choice is for every entry, not the first's
  const Record& first_record = session.first_record();
  const Record* selected = selected_format(first_record);
  if (chosen.is_string() && selected != nullptr && *selected == chosen) return true;
  return chosen.is_string() &&
         expression_covers_fallback(height, output_format, chosen.get_ref<const std::string&>()) &&
         selected_one_listed(first_record);
}

}  // namespace

OptionSet query_option_set() {
  OptionSet query;
  query.values["quiet"] = true;
  return query;
}

// "1920x1080" and "1920x1080x60" both give "1080", and "720" gives itself. The piece is not
// checked here; read_whole does that later.
std::string height_text_of(const std::string& quality) {
  size_t first = quality.find('x');
  if (first == std::string::npos) return quality;
  size_t second = quality.find('x', first + 1);
  return quality.substr(first + 1,
                        second == std::string::npos ? std::string::npos : second - first - 1);
}

std::optional<std::string> requested_height(const std::string& height_text) {
  std::optional<WholeNumber> height = read_whole_number(height_text);
  if (!height) return std::nullopt;
  return (height->negative ? "-" : "") + height->digits;
}

const Record* choose_format(const Record* formats, const std::string& height_text,
                            const std::string& output_format, const std::string& quality) {
  if (formats == nullptr) return nullptr;
  const Record& list = format_list(*formats);
  // Read once, when the first candidate reaches its height test.
  std::optional<WholeNumber> requested;
  for (int pass = 1; pass <= 4; ++pass) {
    bool exact = pass <= 2;
    bool same_container = pass % 2 == 1;
    for (const Record& entry : list) {
      if (!is_candidate(entry)) continue;
      if (!requested) {
        requested = read_whole_number(height_text);
        if (!requested) {
          // A height cut from a frame size may be empty: the quoted text shows it.
          const bool cut = !quality.empty() && quality != height_text;
          throw std::runtime_error("quality height is not a whole number: " +
                                   (cut ? "\"" + height_text + "\" of " + quality : height_text));
        }
      }
      int order = compare(entry_height(entry["height"]), *requested);
      if (exact ? order != 0 : order < 0) continue;
      if (same_container && !has_text(entry, "ext", output_format)) continue;
      return &entry;
    }
  }
  return nullptr;
}

// Audio is assumed when "acodec" is absent, but "vcodec" must be present as "none". The first
// match in list order is taken, with no comparison of quality.
const Record* find_audio_format(const Record& formats) {
  for (const Record& entry : formats)
    if (entry.is_object() && !is_none_codec(entry, "acodec") && is_none_codec(entry, "vcodec"))
      return &entry;
  return nullptr;
}

bool plans_by_height(const std::string& quality, const std::string& output_format) {
  return output_format != "mp3" && quality != "best" && quality != "worst";
}

// For "mp3" the quality plays no part, so that test comes first. "worst" with webm gives
// "worst[ext=webm]/worst", where the part after the slash serves when no webm stream exists.
std::string format_without_query(const std::string& quality, const std::string& output_format) {
  if (output_format == "mp3") return "bestaudio/best";
  if (quality == "best") return "bestvideo[height<=4320]+bestaudio/best";
  return "worst[ext=" + output_format + "]/worst";
}

// "720" with "[ext=mp4]" gives "best[height<=720][ext=mp4]/best[height<=720]/best"; without a
// filter the first alternative is left out. The height is inserted as given, without a check.
std::string fallback_expression(const std::string& height,
                                const std::optional<std::string>& ext_filter) {
  const std::string at_most = "best[height<=" + height + "]";
  return (ext_filter ? at_most + *ext_filter + "/" : std::string()) + at_most + "/best";
}

HeightChoice choose_for_height(const Record& metadata, const std::string& height_text,
                               const std::string& output_format, const std::string& quality) {
  const Record* formats = find_formats(metadata);
  const Record* best_format = choose_format(formats, height_text, output_format, quality);
  HeightChoice choice;
  if (best_format == nullptr) {
    choice.lines.push_back("No suitable format found, using fallback");
    choice.expression = fallback_expression(height_text, "[ext=" + output_format + "]");
    return choice;
  }
  const Record& chosen = *best_format;
  Record format_id = chosen.contains("format_id") ? chosen["format_id"] : Record();
  choice.lines.push_back("Selected format: " + printed_form(format_id) + " - " +
                         printed_entry(chosen, "height") + "p " + printed_entry(chosen, "ext"));
  choice.expression = format_id;
  if (!is_none_codec(chosen, "acodec")) return choice;
  const Record* audio = find_audio_format(*formats);
  if (audio != nullptr && has_non_empty(*audio, "format_id")) {
    std::string audio_format = printed_entry(*audio, "format_id");
    choice.expression = printed_form(format_id) + "+" + audio_format;
    choice.lines.push_back("Adding audio format: " + audio_format);
  } else {
    choice.lines.push_back("Warning: No audio format found, video will be silent");
  }
  return choice;
}

// For any other format text `values` is left untouched, so entries already under these keys stay.
void write_post_processing(const std::string& output_format, Record& values) {
  if (output_format == "mp3") {
    values["postprocessors"] = Record::array({audio_extraction_step()});
    values["postprocessor_args"] = audio_extraction_args();
  } else if (output_format == "mp4" || output_format == "webm" || output_format == "mkv") {
    values["postprocessors"] = Record::array({video_conversion_step(output_format)});
  }
}

DownloadPlan DownloadPlanner::plan(const std::string& url, const std::string& quality,
                                   const std::string& output_format, const OptionSet& working,
                                   const std::optional<std::string>& ffmpeg,
                                   const std::string& working_folder) {
  DownloadPlan plan;
  plan.options = working;
  Record& values = plan.options.values;
  const bool by_height = plans_by_height(quality, output_format);
  values["format"] = by_height ? Record() : Record(format_without_query(quality, output_format));
  write_post_processing(output_format, values);
  if (ffmpeg) values["ffmpeg_location"] = *ffmpeg;
  if (!by_height) return plan;
  const std::string height = height_text_of(quality);
  out_.line("Looking for video with height: " + height + ", format: " + output_format);
  // The download itself, started with the expression for the expected choice, answers
  // the query when the factory can start it so: one run of the extractor. A height that
  // is no whole number fails the plan, so a transfer begun for it could never be kept.
  std::unique_ptr<DownloadSession> session;
  if (requested_height(height)) {
    OptionSet expected = plan.options;
    expected.values["format"] = height_expression(height, output_format);
    add_progress_hook(expected, out_);
    session = extractors_.start_download_session(url, expected, SessionStart::expected);
    if (!session) plan.way = DownloadPlan::Way::extractor;
  }
  HeightChoice choice = choose_by_height(url, quality, height, output_format, session.get());
  if (session && selected_as_chosen(choice.expression, height, output_format, *session)) {
    plan.way = DownloadPlan::Way::kept_session;
    plan.session = std::move(session);
  } else if (session) {
    // What it wrote was made for another choice than the download's: none of it is
    // kept. Quietly: the lines are those of a download without a session.
    session->abandon();
    session.reset();
    if (!working_folder.empty()) cleanup_partial_files(files_, working_folder, {}, nullptr, false);
  }
  values["format"] = std::move(choice.expression);
  return plan;
}

HeightChoice DownloadPlanner::choose_by_height(const std::string& url, const std::string& quality,
                                               const std::string& height,
                                               const std::string& output_format,
                                               const DownloadSession* session) {
  auto choose = [&](const Record& metadata) {
    HeightChoice choice = choose_for_height(metadata, height, output_format, quality);
    for (const std::string& line : choice.lines) out_.line(line);
    return choice;
  };
  // A playlist's own record has no "formats": every entry downloads by the fall-back.
  if (session != nullptr)
    return choose(session->playlist() ? Record::object() : session->first_record());
  return with_extractor(extractors_, query_option_set(),
                        [&](Extractor& extractor) { return choose(extractor.extract_info(url)); });
}

}  // namespace mirelune
