// Holds a file or folder open for a while, as a virus scanner or a search indexer does with
// each new file on Windows: with read sharing only, so that a move or a removal meanwhile
// fails with a sharing violation, or with no sharing, so that a read fails too. For the
// Windows tests, started outside the back end's reach (a program that yt-dlp starts ends
// with its run).
//
// "hold_file.exe FOLDER" writes FOLDER\hold.started, then waits for FOLDER\hold.request,
// which the scripted yt-dlp.exe writes (its "hold" step: the path, the milliseconds, the
// sharing ("read", the words read, write and delete that it shares, or "none") and "end",
// one line each), opens that path, writes FOLDER\hold.ready ("held", or "failed: CODE"), holds it
// for the time asked or until FOLDER\hold.stop is there, closes it and writes
// FOLDER\hold.released. Exits 0 once it has held and released the path.
#include <windows.h>

#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

namespace {

// Writes `text` into `path` whole: written beside it, then renamed.
void publish(const std::wstring& path, const std::string& text) {
  std::wstring work = path + L".new";
  // The stream is closed at the end of the statement, before the rename.
  std::ofstream(work.c_str(), std::ios::binary) << text;
  ::MoveFileExW(work.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING);
}

std::wstring to_wide(const std::string& text) {
  if (text.empty()) return {};
  int n = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) {
    std::cerr << "usage: hold_file.exe FOLDER\n";
    return 2;
  }
  const std::wstring folder = argv[1];
  const std::wstring request = folder + L"\\hold.request";
  publish(folder + L"\\hold.started", "started");
  // Two minutes at most, in steps of 5 ms, for the request.
  for (int i = 0; ::GetFileAttributesW(request.c_str()) == INVALID_FILE_ATTRIBUTES; ++i) {
    if (i == 24000) {
      std::cerr << "hold_file: no request\n";
      return 1;
    }
    ::Sleep(5);
  }
  // Wine's rename keeps the renamed file open without sharing for a moment, so the first
  // opens may fail: the request is read again until it reads whole, its last line "end".
  std::string path, sharing, end;
  long milliseconds = 0;
  for (int i = 0; end != "end"; ++i, ::Sleep(5)) {
    if (i == 2000) {
      std::cerr << "hold_file: the request never read whole\n";
      publish(folder + L"\\hold.ready", "failed: unreadable request");
      return 1;
    }
    std::ifstream in(request.c_str(), std::ios::binary);
    path.clear(), sharing.clear(), end.clear();
    std::getline(in, path);
    in >> milliseconds >> std::ws;
    std::getline(in, sharing);
    std::getline(in, end);
  }
  DWORD share = 0;
  if (sharing.empty() || sharing.find("read") != std::string::npos) share |= FILE_SHARE_READ;
  if (sharing.find("write") != std::string::npos) share |= FILE_SHARE_WRITE;
  if (sharing.find("delete") != std::string::npos) share |= FILE_SHARE_DELETE;
  HANDLE held = ::CreateFileW(to_wide(path).c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (held == INVALID_HANDLE_VALUE) {
    DWORD code = ::GetLastError();
    publish(folder + L"\\hold.ready", "failed: " + std::to_string(code));
    std::cerr << "hold_file: cannot open " << path << ": " << code << "\n";
    return 1;
  }
  publish(folder + L"\\hold.ready", "held");
  // FOLDER\hold.stop ends the hold early.
  const std::wstring stop = folder + L"\\hold.stop";
  for (long waited = 0;
       waited < milliseconds && ::GetFileAttributesW(stop.c_str()) == INVALID_FILE_ATTRIBUTES;
       waited += 5)
    ::Sleep(5);
  ::CloseHandle(held);
  publish(folder + L"\\hold.released", "released");
  return 0;
}
