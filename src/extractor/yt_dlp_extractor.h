// The media extractor that runs the yt-dlp program, and the factory that opens it, with
// the record cache its extractors and download sessions share. A URL is extracted once
// in a run: its record is kept, later queries are served from it and downloads run from
// it. A download session (download_session.h) serves the query and the download in
// one run of the program.
#pragma once

#include <memory>
#include <string>

#include "core/output.h"
#include "extractor/extractor.h"
#include "platform/file_system.h"

namespace mirelune {

struct YtDlpShared;

/// The yt-dlp program file beside our executable, else on the search path (find_program);
/// "" when neither has it. main passes it to the factory.
std::string find_yt_dlp(const platform::FileSystem& files);

/// Opens extractors, and starts download sessions, that run the program at `program`. The
/// program's own standard output lines go to `output` as they come, except the progress
/// reports, which go to the option set's progress hooks; a session started for the expected
/// choice holds both until it is continued. An empty `program` (none found) makes every
/// open fail with "extractor program yt-dlp not found beside the executable or on the
/// search path", and starts no session. Every file operation (listing, removing, free
/// space, the probe's lookup) goes through `files`, which must outlive the factory and
/// every extractor and session it makes. The extractors and sessions share the metadata
/// records of the URLs read so far, for the factory's whole life (one run): a
/// session's first record is kept as a query's is, unless it is a playlist entry's. A
/// download session runs `yt-dlp -j --no-simulate` with its options mapped once; the record
/// it prints first is its first record, and a playlist's session goes on through every
/// entry in that run. Used by main:
/// YtDlpExtractorFactory factory(output, files, find_yt_dlp(files));
class YtDlpExtractorFactory : public ExtractorFactory {
 public:
  YtDlpExtractorFactory(Output& output, platform::FileSystem& files, std::string program);
  ~YtDlpExtractorFactory() override;

  /// Throws ExtractorError for an option set entry, or a value, that has no yt-dlp form.
  std::unique_ptr<Extractor> open(const OptionSet& options) override;

  /// Starts none when no program was found or the option set has no yt-dlp form.
  std::unique_ptr<DownloadSession> start_download_session(const std::string& url,
                                                          const OptionSet& options,
                                                          SessionStart start) override;

 private:
  Output& output_;
  platform::FileSystem& files_;
  std::string program_;
  std::shared_ptr<YtDlpShared> shared_;
};

}  // namespace mirelune
