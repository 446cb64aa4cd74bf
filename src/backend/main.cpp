// The program's entry point: one request per start.
#include <string>
#include <vector>

#include "backend/app.h"
#include "core/output.h"
#include "extractor/yt_dlp_extractor.h"
#include "platform/file_system.h"
#include "platform/interruption.h"
#include "platform/process.h"
#include "platform/process_environment.h"

int main(int argc, char** argv) {
  mirelune::platform::prepare_standard_streams();
  mirelune::platform::install_signal_handling();
  std::vector<std::string> args = mirelune::platform::command_line_arguments(argc, argv);
  // A line that cannot be written means the front end has gone: nobody reads the record.
  mirelune::StreamOutput out(mirelune::platform::write_standard_output,
                             mirelune::platform::line_end(), mirelune::platform::write_error_stream,
                             [] { mirelune::platform::end_for_lost_output(); });
  // The one real file system, for the extractor and the downloader alike.
  mirelune::platform::RealFileSystem files;
  mirelune::YtDlpExtractorFactory extractors(out, files, mirelune::find_yt_dlp(files));
  return mirelune::run_backend(args, out, files, extractors);
}
