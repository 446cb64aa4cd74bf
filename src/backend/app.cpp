// The front end: the command line parsed, the command dispatched, each record written as
// one JSON line, and the exit status.
#include "backend/app.h"

#include <exception>

#include "backend/json_line.h"
#include "backend/options.h"
#include "downloader/working_folder.h"
#include "downloader/youtube_downloader.h"
#include "platform/download_lock.h"
#include "platform/file_system.h"

namespace mirelune {

int run_backend(const std::vector<std::string>& args, Output& out, platform::FileSystem& files,
                ExtractorFactory& extractors) {
  std::string program = program_name(args.empty() ? std::string() : args.front());
  std::vector<std::string> arguments;
  if (!args.empty()) arguments.assign(args.begin() + 1, args.end());

  ParsedCommandLine parsed = parse_command_line(arguments);
  if (parsed.kind == ParsedCommandLine::Kind::kHelp) {
    // One write: a reader that takes the first line and goes (`| head -n 1`) ends no run.
    out.lines(help_lines(program));
    return kExitOk;
  }
  if (parsed.kind == ParsedCommandLine::Kind::kUsageError) {
    out.warning(usage_synopsis(program));
    out.warning(program + ": error: " + parsed.error);
    return kExitUsage;
  }
  const Options& options = parsed.options;

  // Only construction and the folder may fail here; the commands turn their own failures
  // into records. Anything that still escapes ends the run without a record.
  try {
    YouTubeDownloader downloader(extractors, files, out);
    if (options.path && !options.path->empty()) downloader.set_download_path(*options.path);

    bool has_url = options.url && !options.url->empty();
    if (options.command == "info") {
      if (!has_url) {
        out.line(json_line(error_record("URL is required for info command")));
        return kExitRecordError;
      }
      out.line(json_line(downloader.get_video_info(*options.url)));
      return kExitOk;
    }
    if (options.command == "download") {
      if (!has_url) {
        out.line(json_line(error_record("URL is required for download command")));
        return kExitRecordError;
      }
      // Two runs of one URL into one folder would write the same files: the later
      // waits here, silently, until the earlier has ended. Held for the whole run, it also
      // keeps the working folder from being taken for a forsaken one.
      platform::DownloadLock lock(downloader.download_path(), working_folder_name(*options.url));
      if (!lock.held()) out.warning(program + ": " + lock.problem() + "; downloading without it");
      out.line(json_line(downloader.download_video(*options.url, options.quality, options.format)));
      return kExitOk;
    }
    out.line(json_line(error_record("Unknown command: " + options.command)));
    return kExitRecordError;
  } catch (const std::exception& failure) {
    out.warning(program + ": error: " + failure.what());
    return kExitFailure;
  } catch (...) {
    out.warning(program + ": error: unexpected failure");
    return kExitFailure;
  }
}

}  // namespace mirelune
