// The file system as the downloader sees it: an interface, so that its tests can run on
// a file system in memory and fail where they choose, and the real one over platform.h.
// Paths are UTF-8 texts; failures are std::runtime_error worded as in platform.h.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace mirelune::platform {

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  virtual bool is_path_separator(char c) const = 0;
  virtual std::string join_path(const std::string& folder, const std::string& name) const = 0;
  virtual std::string absolute_path(const std::string& path) const = 0;
  virtual std::string home_folder() const = 0;
  virtual std::string executable_folder() const = 0;
  virtual std::string executable_name(const std::string& stem) const = 0;

  virtual bool is_regular_file(const std::string& path) const noexcept = 0;
  virtual std::optional<std::uint64_t> file_size(const std::string& path) const noexcept = 0;
  virtual std::vector<std::string> list_folder(const std::string& folder) const = 0;
  virtual void create_folder_tree(const std::string& path) = 0;
  virtual void remove_file(const std::string& path) = 0;
};

/// The system's file system: each operation is the platform.h function of its name.
class RealFileSystem final : public FileSystem {
 public:
  bool is_path_separator(char c) const override;
  std::string join_path(const std::string& folder, const std::string& name) const override;
  std::string absolute_path(const std::string& path) const override;
  std::string home_folder() const override;
  std::string executable_folder() const override;
  std::string executable_name(const std::string& stem) const override;
  bool is_regular_file(const std::string& path) const noexcept override;
  std::optional<std::uint64_t> file_size(const std::string& path) const noexcept override;
  std::vector<std::string> list_folder(const std::string& folder) const override;
  void create_folder_tree(const std::string& path) override;
  void remove_file(const std::string& path) override;
};

}  // namespace mirelune::platform
