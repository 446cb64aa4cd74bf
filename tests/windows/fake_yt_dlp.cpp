// A scripted stand-in for yt-dlp.exe in the Windows tests. Each run appends its arguments,
// as the C runtime handed them over, as one JSON list (UTF-8) to calls.jsonl, then plays
// the steps of scenario.json under "info" (a run with -J) or "download" (any other run; with
// -j the "info" steps come first).
// Both files live in the folder named by MIRELUNE_FAKE_DIR, else beside this program.
//
// Started as "yt-dlp.exe --wait-for-end PID" it reports whether that process ends soon.
//
// Steps, each a keyed record with one of these keys:
//   "line": TEXT        TEXT and "\r\n" on standard output, as Python writes a line there
//   "out": TEXT         TEXT on standard output as it stands
//   "err": TEXT         TEXT on the error stream
//   "repeat": {"out"|"err": TEXT, "times": N}
//   "json": VALUE       VALUE as one line of JSON
//   "progress": VALUE   a progress report line: the mark from --progress-template, VALUE
//   "file": {"name": NAME, "content": TEXT}   a file in the folder of the -o template
//   "echo_stdin": true  standard input copied to standard output
//   "cwd": true         the working folder as one line
//   "spawn_sleeper": NAME  starts a copy of this program that sleeps for ten minutes
//                       and writes its process id to NAME in the data folder
//   "pid": NAME         writes this program's process id to NAME in the data folder
//   "sleep_ms": N
//   "exit": N           ends with status N (the default is 0)
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

namespace {

using nlohmann::json;

std::string to_utf8(const std::wstring& text) {
  if (text.empty()) return {};
  int n = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr,
                                0, nullptr, nullptr);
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

std::wstring own_path() {
  std::wstring buffer(32768, L'\0');
  DWORD n = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
  buffer.resize(n);
  return buffer;
}

std::wstring folder_of(const std::wstring& path) {
  size_t slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? L"." : path.substr(0, slash);
}

std::wstring data_folder() {
  wchar_t buffer[32768];
  DWORD n = ::GetEnvironmentVariableW(L"MIRELUNE_FAKE_DIR", buffer, 32768);
  if (n > 0 && n < 32768) return std::wstring(buffer, n);
  return folder_of(own_path());
}

std::string read_file(const std::wstring& path) {
  std::ifstream in(path.c_str(), std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void append_file(const std::wstring& path, const std::string& text) {
  std::ofstream out(path.c_str(), std::ios::binary | std::ios::app);
  out << text;
}

void write(FILE* stream, const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}

// The value after `option`, or "".
std::string option_value(const std::vector<std::string>& args, const std::string& option) {
  for (size_t i = 1; i + 1 < args.size(); ++i) {
    if (args[i] == "--") break;
    if (args[i] == option) return args[i + 1];
  }
  return "";
}

bool has_option(const std::vector<std::string>& args, const std::string& option) {
  for (size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--") break;
    if (args[i] == option) return true;
  }
  return false;
}

int play(const json& steps, const std::vector<std::string>& args, const std::wstring& data) {
  std::string mark = option_value(args, "--progress-template");
  if (mark.rfind("download:", 0) == 0) mark = mark.substr(9);
  const std::string suffix = "%(progress)j";
  if (mark.size() >= suffix.size() && mark.compare(mark.size() - suffix.size(), suffix.size(), suffix) == 0)
    mark.resize(mark.size() - suffix.size());
  // The template's folder has each "%" doubled.
  std::string folder = to_utf8(folder_of(to_wide(option_value(args, "-o"))));
  for (size_t at = folder.find("%%"); at != std::string::npos; at = folder.find("%%", at + 1))
    folder.erase(at, 1);
  std::wstring output_folder = to_wide(folder);

  for (const json& step : steps) {
    if (step.contains("line")) {
      write(stdout, step["line"].get<std::string>() + "\r\n");
    } else if (step.contains("out")) {
      write(stdout, step["out"].get<std::string>());
    } else if (step.contains("err")) {
      write(stderr, step["err"].get<std::string>());
    } else if (step.contains("repeat")) {
      const json& r = step["repeat"];
      FILE* stream = r.contains("err") ? stderr : stdout;
      std::string text = r.contains("err") ? r["err"].get<std::string>() : r["out"].get<std::string>();
      for (int i = 0, n = r["times"].get<int>(); i < n; ++i)
        std::fwrite(text.data(), 1, text.size(), stream);
      std::fflush(stream);
    } else if (step.contains("json")) {
      write(stdout, step["json"].dump() + "\r\n");
    } else if (step.contains("progress")) {
      write(stdout, mark + step["progress"].dump() + "\r\n");
    } else if (step.contains("file")) {
      std::wstring path = output_folder + L"\\" + to_wide(step["file"]["name"].get<std::string>());
      std::ofstream out(path.c_str(), std::ios::binary);
      out << step["file"]["content"].get<std::string>();
    } else if (step.contains("echo_stdin")) {
      char buffer[1 << 16];
      size_t n;
      while ((n = std::fread(buffer, 1, sizeof buffer, stdin)) > 0) std::fwrite(buffer, 1, n, stdout);
      std::fflush(stdout);
    } else if (step.contains("cwd")) {
      std::wstring cwd(32768, L'\0');
      cwd.resize(::GetCurrentDirectoryW(32768, cwd.data()));
      write(stdout, to_utf8(cwd) + "\r\n");
    } else if (step.contains("spawn_sleeper")) {
      // The sleeper holds none of our streams, so that only its job can end it early.
      for (DWORD which : {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE})
        ::SetHandleInformation(::GetStdHandle(which), HANDLE_FLAG_INHERIT, 0);
      std::wstring self = own_path();
      std::wstring command = L"\"" + self + L"\" --sleeper";
      SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
      HANDLE null = ::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0,
                                  nullptr);
      STARTUPINFOW startup{};
      startup.cb = sizeof startup;
      startup.dwFlags = STARTF_USESTDHANDLES;
      startup.hStdInput = startup.hStdOutput = startup.hStdError = null;
      PROCESS_INFORMATION info{};
      BOOL started = ::CreateProcessW(self.c_str(), command.data(), nullptr, nullptr, TRUE, 0,
                                      nullptr, nullptr, &startup, &info);
      ::CloseHandle(null);
      if (!started) return 120;
      std::wstring pid_file = data + L"\\" + to_wide(step["spawn_sleeper"].get<std::string>());
      std::ofstream(pid_file.c_str()) << info.dwProcessId;
      ::CloseHandle(info.hThread);
      ::CloseHandle(info.hProcess);
    } else if (step.contains("pid")) {
      std::wstring pid_file = data + L"\\" + to_wide(step["pid"].get<std::string>());
      std::ofstream(pid_file.c_str()) << ::GetCurrentProcessId();
    } else if (step.contains("sleep_ms")) {
      ::Sleep(step["sleep_ms"].get<DWORD>());
    } else if (step.contains("exit")) {
      return step["exit"].get<int>();
    }
  }
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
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
  if (argc >= 2 && std::wstring(argv[1]) == L"--sleeper") {
    ::Sleep(600000);
    return 0;
  }

  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) args.push_back(to_utf8(argv[i]));
  std::wstring data = data_folder();
  append_file(data + L"\\calls.jsonl", json(args).dump() + "\n");

  json scenario = json::parse(read_file(data + L"\\scenario.json"), nullptr, false);
  if (scenario.is_discarded()) {
    write(stderr, "fake yt-dlp: no readable scenario.json\n");
    return 99;
  }
  const char* kind = has_option(args, "-J") ? "info" : "download";
  if (!scenario.contains(kind)) {
    write(stderr, std::string("fake yt-dlp: the scenario has no \"") + kind + "\" steps\n");
    return 98;
  }
  if (has_option(args, "--load-info-json")) {
    // A download from a kept record: the record comes on standard input, read it all.
    char buffer[65536];
    while (std::fread(buffer, 1, sizeof buffer, stdin) > 0) {
    }
  }
  if (has_option(args, "-j") && scenario.contains("info")) {
    // -j --no-simulate: the record first (the "info" steps up to a clean exit), then the download.
    json steps = json::array();
    for (const json& step : scenario["info"]) {
      if (step.contains("exit") && step["exit"].get<int>() == 0) break;
      steps.push_back(step);
      if (step.contains("exit")) break;
    }
    for (const json& step : scenario["download"]) steps.push_back(step);
    return play(steps, args, data);
  }
  return play(scenario[kind], args, data);
}
