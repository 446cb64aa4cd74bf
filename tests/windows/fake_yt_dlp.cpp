// A scripted stand-in for yt-dlp.exe in the Windows tests. Each run appends its arguments,
// as the C runtime handed them over, as one JSON list (UTF-8) to calls.jsonl, then plays
// the steps of scenario.json. Both files live in the folder named by MIRELUNE_FAKE_DIR, else
// beside this program. The scenario and its steps are those of tests/e2e/fake_yt_dlp.py,
// written down in tests/support/SCENARIOS.md; a line ends in "\r\n" here.
//
// Started as "yt-dlp.exe --wait-for-end PID" it reports whether that process ends soon.
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace {

using nlohmann::json;

// The first call only measures and the second fills the string. The length is passed explicitly,
// so no terminator is counted and `n` is the exact number of bytes: L"ü" is one unit and gives 2.
// Empty text returns early because the conversion treats a length of 0 as an error.
std::string to_utf8(const std::wstring& text) {
  if (text.empty()) return {};
  int n = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n,
                        nullptr, nullptr);
  return out;
}

std::wstring to_wide(const std::string& text) {
  if (text.empty()) return {};
  int n = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

// The buffer has room for the longest path Windows allows; the call returns the length without the
// terminator, and the string is cut to it.
std::wstring own_path() {
  std::wstring buffer(32768, L'\0');
  DWORD n = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
  buffer.resize(n);
  return buffer;
}

// Either separator counts, whichever comes last: "C:\a/b.exe" gives "C:\a". A bare name, or "",
// gives the current folder.
std::wstring folder_of(const std::wstring& path) {
  size_t slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? L"." : path.substr(0, slash);
}

std::wstring data_folder() {
  wchar_t buffer[32768];
  DWORD n = ::GetEnvironmentVariableW(L"MIRELUNE_FAKE_DIR", buffer, 32768);
  // `n` is 0 for a variable that is unset or empty, and the size needed when the value does not
  // fit; both fall back to the program's own folder.
  if (n > 0 && n < 32768) return std::wstring(buffer, n);
  return folder_of(own_path());
}

// A file that cannot be opened reads as "", which wmain's parse then rejects and hold() takes for
// "not held".
std::string read_file(const std::wstring& path) {
  std::ifstream in(path.c_str(), std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The stream closes on return, so the line is in the file before the run plays its first step.
void append_file(const std::wstring& path, const std::string& text) {
  std::ofstream out(path.c_str(), std::ios::binary | std::ios::app);
  out << text;
}

// Flushed each time, so that the reader gets the text before a later step sleeps or the process is
// ended.
void write(FILE* stream, const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}

// The value after `option`, or "".
std::string option_value(const std::vector<std::string>& args, const std::string& option) {
  // Starts at 1 to skip the program's name, and stops one short of the end so that a value always
  // follows. What comes after "--" is an address, even when it looks like an option.
  for (size_t i = 1; i + 1 < args.size(); ++i) {
    if (args[i] == "--") break;
    if (args[i] == option) return args[i + 1];
  }
  return "";
}

// Matches whole arguments only: "--option=value" is not found under "--option".
bool has_option(const std::vector<std::string>& args, const std::string& option) {
  for (size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--") break;
    if (args[i] == option) return true;
  }
  return false;
}

// The mark of the caller's "--print after_move:MARK{...}", or "".
std::string finished_mark(const std::vector<std::string>& args) {
  const std::string prefix = "after_move:";
  for (size_t i = 1; i + 1 < args.size(); ++i) {
    if (args[i] == "--") break;
    // For "after_move:M1{...}" the brace is at 13 and the prefix has 11 characters, so the 2
    // characters "M1" are returned.
    if (args[i] == "--print" && args[i + 1].rfind(prefix, 0) == 0)
      return args[i + 1].substr(prefix.size(), args[i + 1].find('{') - prefix.size());
  }
  return "";
}

// The "hold" step: asks the holder (hold_file.exe, started by the test) to hold the file
// `name` of `folder`, or with "" the folder itself, sharing what "share" names ("read" when
// absent, or "read delete", ...); true once it holds it.
bool hold(const json& step, const std::string& folder, const std::wstring& data) {
  std::string name = step["hold"].get<std::string>();
  std::string path = name.empty() ? folder : folder + "\\" + name;
  long milliseconds = static_cast<long>(step.value("seconds", 1.0) * 1000);
  std::wstring request = data + L"\\hold.request", ready = data + L"\\hold.ready";
  std::wstring work = request + L".new";
  {
    std::ofstream out(work.c_str(), std::ios::binary);
    out << path << "\n"
        << milliseconds << "\n"
        << step.value("share", std::string("read")) << "\nend\n";
  }
  ::MoveFileExW(work.c_str(), request.c_str(), MOVEFILE_REPLACE_EXISTING);
  // As long as the holder waits for the request, in steps of 5 ms. Wine's rename keeps the
  // answer open without sharing for a moment, so it may read empty at first: read again.
  for (int i = 0; i < 24000; ++i, ::Sleep(5)) {
    if (::GetFileAttributesW(ready.c_str()) == INVALID_FILE_ATTRIBUTES) continue;
    std::string answer = read_file(ready);
    if (answer == "held") return true;
    if (answer.rfind("failed", 0) == 0) {
      write(stderr, "fake yt-dlp: the holder " + answer + "\n");
      return false;
    }
  }
  write(stderr, "fake yt-dlp: the holder never answered\n");
  return false;
}

// Plays the steps in order and returns the exit status: 0 after the last one, or the number of an
// "exit" step, which skips the rest. The first key matched in the chain below decides what a step
// does; its other keys are only settings. 97, 98 and 120 report a step that could not be played.
int play(const json& steps, const std::vector<std::string>& args, const std::wstring& data) {
  std::string mark = option_value(args, "--progress-template");
  if (mark.rfind("download:", 0) == 0) mark = mark.substr(9);
  const std::string suffix = "%(progress)j";
  // "download:M%(progress)j" has lost its first 9 characters by now; dropping the 12 of the suffix
  // leaves "M", the text that begins each progress line.
  if (mark.size() >= suffix.size() &&
      mark.compare(mark.size() - suffix.size(), suffix.size(), suffix) == 0)
    mark.resize(mark.size() - suffix.size());
  // The template's folder has each "%" doubled.
  std::string folder = to_utf8(folder_of(to_wide(option_value(args, "-o"))));
  // Erases one "%" of a pair and searches on behind the one kept, so "100%%" becomes "100%" and
  // "%%%%" becomes "%%".
  for (size_t at = folder.find("%%"); at != std::string::npos; at = folder.find("%%", at + 1))
    folder.erase(at, 1);
  std::wstring output_folder = to_wide(folder);

  for (const json& step : steps) {
    if (step.contains("line")) {
      write(stdout, step["line"].get<std::string>() + "\r\n");
    } else if (step.contains("stdout")) {
      write(stdout, step["stdout"].get<std::string>());
    } else if (step.contains("stdout_repeat") || step.contains("stderr")) {
      bool error = step.contains("stderr");
      FILE* stream = error ? stderr : stdout;
      std::string text = step[error ? "stderr" : "stdout_repeat"].get<std::string>();
      // Flushed once after the loop, not at each turn, so that a large "times" stays quick.
      for (int i = 0, n = step.value("times", 1); i < n; ++i)
        std::fwrite(text.data(), 1, text.size(), stream);
      std::fflush(stream);
    } else if (step.contains("json")) {
      write(stdout, step["json"].dump() + "\r\n");
    } else if (step.contains("progress")) {
      // A string goes out as it stands, so a scenario can also send a report that is not JSON.
      const json& report = step["progress"];
      write(stdout,
            mark + (report.is_string() ? report.get<std::string>() : report.dump()) + "\r\n");
    } else if (step.contains("file")) {
      // "file" is relative to the output folder, but "copy" is opened as the path given. Without
      // "copy", "content" or "size" the file is created empty.
      std::wstring path = output_folder + L"\\" + to_wide(step["file"].get<std::string>());
      std::ofstream out(path.c_str(), std::ios::binary);
      if (step.contains("copy"))
        out << read_file(to_wide(step["copy"].get<std::string>()));
      else if (step.contains("content"))
        out << step["content"].get<std::string>();
      else
        out << std::string(step.value("size", std::size_t{0}), '\0');
    } else if (step.contains("finished")) {
      // Without a "duration" the report carries null, not a missing key.
      json report = {{"finished", folder + "\\" + step["finished"].get<std::string>()},
                     {"duration", step.value("duration", json())}};
      write(stdout, finished_mark(args) + report.dump() + "\r\n");
    } else if (step.contains("echo_stdin")) {
      char buffer[1 << 16];
      size_t n;
      while ((n = std::fread(buffer, 1, sizeof buffer, stdin)) > 0)
        std::fwrite(buffer, 1, n, stdout);
      std::fflush(stdout);
    } else if (step.contains("cwd")) {
      std::wstring cwd(32768, L'\0');
      cwd.resize(::GetCurrentDirectoryW(32768, cwd.data()));
      write(stdout, to_utf8(cwd) + "\r\n");
    } else if (step.contains("spawn_sleeper")) {
      // The sleeper holds none of our streams, so that only its job can end it early; with
      // "holds_stdout" it holds our standard output (and error stream) open while it sleeps.
      bool holds = step.value("holds_stdout", false);
      // CreateProcessW below inherits handles, and that passes on every inheritable one, not just
      // the three in `startup`. The flag must therefore be cleared on our own streams, or the
      // sleeper would keep the caller's pipes open.
      for (DWORD which : {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE})
        ::SetHandleInformation(::GetStdHandle(which), HANDLE_FLAG_INHERIT,
                               holds && which != STD_INPUT_HANDLE ? HANDLE_FLAG_INHERIT : 0);
      std::wstring self = own_path();
      // A string of its own, as CreateProcessW may write into the command line; the quotes keep a
      // path with spaces in one piece.
      std::wstring command = L"\"" + self + L"\" --sleeper";
      SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
      HANDLE null =
          ::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                        &inherit, OPEN_EXISTING, 0, nullptr);
      STARTUPINFOW startup{};
      startup.cb = sizeof startup;
      startup.dwFlags = STARTF_USESTDHANDLES;
      startup.hStdInput = startup.hStdOutput = startup.hStdError = null;
      if (holds) {
        startup.hStdOutput = ::GetStdHandle(STD_OUTPUT_HANDLE);
        startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
      }
      PROCESS_INFORMATION info{};
      BOOL started = ::CreateProcessW(self.c_str(), command.data(), nullptr, nullptr, TRUE, 0,
                                      nullptr, nullptr, &startup, &info);
      ::CloseHandle(null);
      if (!started) return 120;
      std::wstring pid_file = data + L"\\" + to_wide(step["spawn_sleeper"].get<std::string>());
      std::ofstream(pid_file.c_str()) << info.dwProcessId;
      ::CloseHandle(info.hThread);
      ::CloseHandle(info.hProcess);
    } else if (step.contains("hold")) {
      if (!hold(step, folder, data)) return 97;
    } else if (step.contains("pid")) {
      std::wstring pid_file = data + L"\\" + to_wide(step["pid"].get<std::string>());
      std::ofstream(pid_file.c_str()) << ::GetCurrentProcessId();
    } else if (step.contains("sleep")) {
      ::Sleep(static_cast<DWORD>(step["sleep"].get<double>() * 1000));
    } else if (step.contains("exit")) {
      return step["exit"].get<int>();
    } else {
      write(stderr, "fake yt-dlp: unknown step " + step.dump() + "\n");
      return 98;
    }
  }
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  // In text mode the "\r\n" written by the steps would come out as "\r\r\n", and input would be
  // translated as well.
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  // "--wait-for-end PID": status 0 when that process ends within ten seconds, else 1.
  if (argc >= 3 && std::wstring(argv[1]) == L"--wait-for-end") {
    HANDLE process = ::OpenProcess(SYNCHRONIZE, FALSE, std::wcstoul(argv[2], nullptr, 10));
    if (process == nullptr) return 0;  // gone already
    bool ended = ::WaitForSingleObject(process, 10000) == WAIT_OBJECT_0;
    ::CloseHandle(process);
    return ended ? 0 : 1;
  }
  // Like the wait above, this returns before calls.jsonl is touched, so a sleeper does not count
  // as a run.
  if (argc >= 2 && std::wstring(argv[1]) == L"--sleeper") {
    ::Sleep(600000);
    return 0;
  }

  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) args.push_back(to_utf8(argv[i]));
  std::wstring data = data_folder();
  // Logged before the scenario is read, so that a run failing with 99 is on record too.
  append_file(data + L"\\calls.jsonl", json(args).dump() + "\n");

  // With `false` a parse error gives a discarded value instead of an exception.
  json scenario = json::parse(read_file(data + L"\\scenario.json"), nullptr, false);
  if (scenario.is_discarded()) {
    write(stderr, "fake yt-dlp: no readable scenario.json\n");
    return 99;
  }
  if (has_option(args, "--load-info-json")) {
    // A download from a kept record: the record comes on standard input, read it all.
    char buffer[65536];
    // Reads to the end of input, so that the caller can finish writing a record larger than the
    // pipe's buffer. An "echo_stdin" step finds nothing left after this.
    while (std::fread(buffer, 1, sizeof buffer, stdin) > 0) {
    }
  }
  // A mode without steps prints nothing and exits 0.
  auto steps_of = [&](const char* mode) {
    return scenario.contains(mode) ? scenario[mode] : json::array();
  };
  if (has_option(args, "-J")) return play(steps_of("query"), args, data);
  json steps = json::array();
  // Such a run prints its record and goes on as the download, so the query's steps come first. An
  // "exit" among them ends the run before any download step.
  if (has_option(args, "-j") && has_option(args, "--no-simulate")) steps = steps_of("query");
  for (const json& step : steps_of("download")) steps.push_back(step);
  return play(steps, args, data);
}
