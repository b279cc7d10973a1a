// The platform layer, first half: path text, files and folders, folder
// listing, full paths and temporary files.
#include "Platform.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>

#include "Exceptions.h"

namespace Platform {

namespace {

// Position of the dot that starts the extension, or npos.
std::size_t ExtensionDot(std::string_view path) {
  // A dot before the last delimiter belongs to a folder name: "a.b/c" has no extension, while
  // "a/b.c.png" gives ".png" and "a/.rc" gives ".rc".
  const std::size_t dot = path.rfind('.');
  const std::size_t delim = path.rfind(PathDelim);
  if (dot == std::string_view::npos) return dot;
  if (delim != std::string_view::npos && dot < delim) return std::string_view::npos;
  return dot;
}

std::string Join(const std::string& folder, std::string_view name) {
  std::string result = folder;
  // Exactly one delimiter separates folder and name, and an empty folder gives "/name".
  if (result.empty() || result.back() != PathDelim) result += PathDelim;
  result += name;
  return result;
}

struct TDirCloser {
  // Closes the DIR handle on every exit from ListDirectory.
  void operator()(DIR* dir) const { closedir(dir); }
};

}  // namespace

std::string ExtractFileName(std::string_view path) {
  const std::size_t delim = path.rfind(PathDelim);
  // A path that ends in the delimiter gives "".
  return std::string(delim == std::string_view::npos ? path : path.substr(delim + 1));
}

std::string ExtractFilePath(std::string_view path) {
  const std::size_t delim = path.rfind(PathDelim);
  return delim == std::string_view::npos ? std::string() : std::string(path.substr(0, delim + 1));
}

std::string ExtractFileDir(std::string_view path) {
  const std::size_t delim = path.rfind(PathDelim);
  if (delim == std::string_view::npos) return {};
  // For example, "a/b/c" gives "a/b", and "/b" keeps its delimiter and gives "/".
  return std::string(path.substr(0, delim == 0 ? 1 : delim));
}

std::string ExtractFileExt(std::string_view path) {
  const std::size_t dot = ExtensionDot(path);
  return dot == std::string_view::npos ? std::string() : std::string(path.substr(dot));
}

std::string ChangeFileExt(std::string_view path, std::string_view extension) {
  const std::size_t dot = ExtensionDot(path);
  // Both ("a/b.png", ".jpg") and ("a/b", ".jpg") give "a/b.jpg".
  std::string result(dot == std::string_view::npos ? path : path.substr(0, dot));
  result += extension;
  return result;
}

std::string IncludeTrailingPathDelimiter(std::string_view path) {
  std::string result(path);
  // An empty path stays empty instead of becoming the root.
  if (!result.empty() && result.back() != PathDelim) result += PathDelim;
  return result;
}

std::string ExcludeTrailingPathDelimiter(std::string_view path) {
  // A lone "/" is kept, so the root never turns into an empty relative path.
  if (path.size() > 1 && path.back() == PathDelim) path.remove_suffix(1);
  return std::string(path);
}

bool IsRelativePath(std::string_view path) { return path.empty() || path.front() != PathDelim; }

std::string CurrentDirectory() {
  // With a null buffer, getcwd allocates the text and the unique_ptr frees it; on failure the root
  // is used instead.
  std::unique_ptr<char, decltype(&std::free)> cwd(getcwd(nullptr, 0), &std::free);
  return cwd ? std::string(cwd.get()) : std::string(1, PathDelim);
}

std::string ExpandFileName(std::string_view path) {
  if (path.empty()) return {};
  // The existing leading part, resolved; then the parts that do not exist.
  std::string resolved = IsRelativePath(path) ? CurrentDirectory() : std::string(1, PathDelim);
  // If realpath fails, the unresolved start is kept.
  if (char* real = realpath(resolved.c_str(), nullptr)) {
    resolved = real;
    std::free(real);
  }
  std::vector<std::string> missing;
  std::size_t start = 0;
  // The loop runs with <= so that the part after the last delimiter is visited as well; empty
  // parts from doubled or trailing delimiters are skipped.
  while (start <= path.size()) {
    std::size_t end = path.find(PathDelim, start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view part = path.substr(start, end - start);
    start = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!missing.empty()) {
        missing.pop_back();
      } else {
        // With no unresolved part left, ".." climbs from the resolved path, whose links are
        // already resolved, so "link/.." leads to the parent of the link's target.
        resolved = ExtractFileDir(resolved);
      }
      continue;
    }
    // realpath is tried only while no part has been missing. For example, with /tmp existing,
    // "/tmp/new/x.png" resolves "/tmp" and then appends "new" and "x.png" as plain text.
    if (missing.empty()) {
      const std::string candidate = Join(resolved, part);
      if (char* real = realpath(candidate.c_str(), nullptr)) {
        resolved = real;
        std::free(real);
        continue;
      }
    }
    missing.emplace_back(part);
  }
  for (const std::string& part : missing) resolved = Join(resolved, part);
  if (path.back() == PathDelim) resolved = IncludeTrailingPathDelimiter(resolved);
  return resolved;
}

bool FileExists(const std::string& path) {
  struct stat info {};
  // stat follows links, so a link to a file counts and a dangling link does not.
  return !path.empty() && stat(path.c_str(), &info) == 0 && !S_ISDIR(info.st_mode);
}

bool DirectoryExists(const std::string& path) {
  struct stat info {};
  return !path.empty() && stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool DeleteFile(const std::string& path) { return unlink(path.c_str()) == 0; }

bool RenameFile(const std::string& from, const std::string& to) {
  return std::rename(from.c_str(), to.c_str()) == 0;
}

std::vector<TDirEntry> ListDirectory(const std::string& folder) {
  std::unique_ptr<DIR, TDirCloser> dir(opendir(folder.c_str()));
  if (!dir) {
    throw EInOutError("Error reading folder \"" + folder + "\" - " + SystemErrorMessage(errno));
  }
  const int dirHandle = dirfd(dir.get());
  std::vector<TDirEntry> entries;
  while (const dirent* item = readdir(dir.get())) {
    const std::string_view name = item->d_name;
    if (name == "." || name == "..") continue;
    TDirEntry entry;
    entry.Name = name;
    // Names that start with '.' are hidden.
    entry.Hidden = name.front() == '.';
    struct stat info {};
    // The link check does not follow links; the second fstatat follows them for the attributes.
    // When the first call fails, info stays zeroed, and a dangling link keeps its link mode; both
    // cases end as System with Size 0.
    if (fstatat(dirHandle, item->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode)) {
      entry.SymbolicLink = true;
      fstatat(dirHandle, item->d_name, &info, 0);  // a dangling link keeps its own data
    }
    entry.Directory = S_ISDIR(info.st_mode);
    entry.System = !S_ISDIR(info.st_mode) && !S_ISREG(info.st_mode);
    entry.Size = S_ISREG(info.st_mode) ? static_cast<std::int64_t>(info.st_size) : 0;
    // AT_EACCESS checks with the effective ids; any entry this process cannot write is ReadOnly,
    // folders included.
    entry.ReadOnly = faccessat(dirHandle, item->d_name, W_OK, AT_EACCESS) != 0;
    entries.push_back(std::move(entry));
  }
  return entries;
}

std::string TempDirectory() {
  const char* folder = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset.
  return IncludeTrailingPathDelimiter(folder && *folder ? folder : "/tmp");
}

std::string CreateTempFile(const std::string& folder, std::string_view prefix,
                           std::string_view extension) {
  std::random_device seed;
  // The seed mixes random_device, the tick count and the process id, so processes started together
  // still draw different names.
  std::mt19937_64 random((static_cast<std::uint64_t>(seed()) << 32) ^ seed() ^ TickCount64() ^
                         static_cast<std::uint64_t>(getpid()));
  int error = 0;
  // Up to 100 names are tried, and only EEXIST leads to another try; O_EXCL makes the create fail
  // rather than open a file made by someone else after the name was chosen.
  for (int attempt = 0; attempt < 100; ++attempt) {
    char unique[17];
    // 16 hex digits plus the terminating null fill the 17-byte buffer.
    std::snprintf(unique, sizeof unique, "%016llx", static_cast<unsigned long long>(random()));
    std::string name = Join(folder, prefix);
    name += unique;
    name += extension;
    const int handle = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (handle >= 0) {
      close(handle);
      return name;
    }
    error = errno;
    if (error != EEXIST) break;
  }
  // After 100 collisions, error holds EEXIST.
  throw EInOutError("Error creating temporary file in \"" + folder + "\" - " +
                    SystemErrorMessage(error));
}

}  // namespace Platform
