// The media extractor as the downloader sees it: a download session, whose first record
// answers the query of its URL before it is continued or abandoned; or, where the factory
// starts none, an extractor opened with an option set for one use, a query or a download,
// asked for a URL's metadata record or to download a list of URLs, then closed.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "core/record.h"

namespace mirelune {

/// Called by the extractor with each progress report while a download is under way.
using ProgressHook = std::function<void(const Record& report)>;

/// The settings handed to an extractor. `values` holds the keyed entries in the order they
/// were set; its "progress_hooks" entry is a list with one element per callable in
/// `progress_hooks`, in the same order (a record cannot hold a callable itself).
struct OptionSet {
  Record values = Record::object();
  std::vector<ProgressHook> progress_hooks;
  /// The folder the files are written into, as a path: the extractor writes it in its
  /// program's own syntax before the "outtmpl" entry, which then names the files within
  /// it. "" for none: "outtmpl" is the whole template, a relative one taken against the
  /// current folder.
  std::string folder;
};

/// A file that a download finished, as the extractor reports it.
struct DownloadedFile {
  std::string path;
  /// The playing time in seconds that the video's record gives, when it gives one.
  std::optional<double> duration;
};

/// A failure of the extractor. what() is the description text, handed on unchanged.
class ExtractorError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
  ExtractorError(const std::string& text, std::vector<DownloadedFile> finished)
      : std::runtime_error(text), finished_files(std::move(finished)) {}

  /// The files that the download finished before it failed (the earlier entries of a
  /// playlist), in order.
  std::vector<DownloadedFile> finished_files;
};

/// What FFmpeg's probe reads in a media file.
struct MediaProbe {
  /// How many streams (video, audio, ...) the file holds.
  int streams = 0;
  /// The playing time in seconds that the file states, from its first video or audio
  /// stream's start (what its packets span); nothing when it states none.
  std::optional<double> duration;
  /// Whether every packet of the file was read, to its end, without a read error or an
  /// error line, and its packets reach its stated playing time (a file cut short fails,
  /// whatever its index or header states); nothing when FFmpeg, which reads them, is not
  /// found.
  std::optional<bool> complete;
  /// The program of the check that did not finish, so that what it was to find is unknown:
  /// ended by a signal, refused the file (another program held it) after the waits, or
  /// could not be started. "ffprobe": nothing above is known; "ffmpeg": `complete` is
  /// nothing. "" when both finished.
  std::string unfinished;
  /// The file's duration as the probe gives it, which most containers count from 0 (10 s
  /// more than `duration` for a file whose time stamps start at 10 s); nothing when it is
  /// `duration` or states none. A record's playing time may be either.
  std::optional<double> counted_from_zero;
};

/// One use of the extractor.
class Extractor {
 public:
  virtual ~Extractor() = default;

  /// Reads the metadata record of `url`; downloads nothing. On success returns the
  /// record. On failure throws ExtractorError with the failure's text.
  virtual Record extract_info(const std::string& url) = 0;

  /// Downloads each of `urls` by the option set, calling the progress hooks with each
  /// report as it arrives. On success returns the finished files, in order. On the first
  /// failure, a progress hook's own among them (its text unchanged), the run is ended and
  /// ExtractorError is thrown, holding the files finished before it (finished_files); what
  /// the run left is the caller's to remove.
  virtual std::vector<DownloadedFile> download(const std::vector<std::string>& urls) = 0;

  /// Probes the media file at `path`. On success returns what FFmpeg's probe reads in it,
  /// and whether FFmpeg reads all its packets; nothing when no probe program is found (the
  /// file is not read). On failure, when the probe cannot read the file as media, throws
  /// ExtractorError.
  virtual std::optional<MediaProbe> probe_media(const std::string& path) = 0;

  /// Ends this use. Called once, on every path. Never throws. The destructor of an
  /// extractor that was never closed ends it quietly.
  virtual void close() noexcept = 0;
};

/// What a download session is started for.
enum class SessionStart {
  /// The expected choice, before the choice is made: the session holds its lines (the
  /// program's own and the progress reports) until it is continued, and drops them when
  /// it is abandoned.
  expected,
  /// The choice made: the session is continued at once, its lines handled as they come.
  chosen,
};

/// A download started before its stream choice is made, so that one run of the extractor
/// program answers the query of its URL and then goes on as its download: begun with a
/// "format" expression, it has printed the URL's metadata record and is held there, its
/// lines since the start held with it (SessionStart::expected). The caller chooses from
/// that record and then either continues it, when the choice is what it selected, or
/// abandons it. The URL may be a playlist's: the run then printed its first entry's
/// record, and goes on through every entry when it is continued.
/// Destroying a session ends its run as abandon() does.
class DownloadSession {
 public:
  explicit DownloadSession(Record first_record, bool playlist = false)
      : first_record_(std::move(first_record)), playlist_(playlist) {}
  virtual ~DownloadSession() = default;

  /// The URL's metadata record as the running download printed it, or, for a playlist,
  /// its first entry's; its "format_id" is what the download selected (for that entry).
  const Record& first_record() const { return first_record_; }

  /// Whether the URL is a playlist's: the first record is its first entry's, and the
  /// playlist's own record, which has no "formats", is not printed by the run.
  bool playlist() const { return playlist_; }

  /// Goes on with the download: handles the held lines (the program's own lines to the
  /// output, progress reports to the hooks it was started with), reads the run to its end
  /// and ends it. Called at most once, and not after abandon(). On success returns the
  /// finished files, in order. On failure throws ExtractorError as Extractor::download
  /// does: the run ended, the files finished before it held, what it left the caller's to
  /// remove.
  virtual std::vector<DownloadedFile> continue_download() = 0;

  /// Extractor::probe_media, by the option set the session was started with; its success
  /// and failure are the same.
  virtual std::optional<MediaProbe> probe_media(const std::string& path) = 0;

  /// Ends the run and everything it started and drops the held lines. Removes nothing:
  /// what the run wrote stays in the folder it writes into, for the caller. Does nothing
  /// after continue_download(). Never throws.
  virtual void abandon() noexcept = 0;

 private:
  Record first_record_;
  bool playlist_;
};

class ExtractorFactory {
 public:
  virtual ~ExtractorFactory() = default;

  /// Starts the download of `url` by `options` (the download's option set, its "format"
  /// the streams to download or an expression for those expected to be chosen, its
  /// progress hooks included) as a session, and reads it to its first record: the
  /// address's own, or a playlist's first entry's (DownloadSession::playlist). An address
  /// whose record the factory has read already (a session abandoned for another choice) is
  /// downloaded from that record, not extracted again; a playlist entry's record is not
  /// kept as its address's. Returns nothing, having started nothing or ended what it
  /// started (what it wrote stays, the caller's), when the factory starts no session for
  /// this option set or the run prints no record at all: the caller then opens an
  /// extractor. Throws ExtractorError for the run's failure before its record, as a query
  /// would.
  virtual std::unique_ptr<DownloadSession> start_download_session(const std::string& url,
                                                                  const OptionSet& options,
                                                                  SessionStart start) {
    (void)url;
    (void)options;
    (void)start;
    return nullptr;
  }

  /// Opens an extractor for one use, a query or a download: extract_info never downloads,
  /// so one kind serves both. Throws ExtractorError, for instance for an option set entry
  /// that the extractor does not know.
  virtual std::unique_ptr<Extractor> open(const OptionSet& options) = 0;
};

/// Opens an extractor, runs `body` with it and closes it on every path. Returns what
/// `body` returns; throws what the open or `body` throws.
template <class Body>
decltype(auto) with_extractor(ExtractorFactory& factory, const OptionSet& options, Body&& body) {
  std::unique_ptr<Extractor> extractor = factory.open(options);
  struct Closing {
    Extractor& extractor;
    ~Closing() { extractor.close(); }
  } closing{*extractor};
  return body(*extractor);
}

}  // namespace mirelune
