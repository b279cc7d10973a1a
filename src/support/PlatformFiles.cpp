// The platform layer, file half: what a name refers to, small whole-file
// reads, atomic file replacement and folder locks.
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <utility>

#include "Platform.h"

namespace Platform {

namespace {

// An open descriptor, closed on every exit.
class TFileHandle {
 public:
  // Takes ownership of the descriptor. A negative value, such as the -1 from a failed open, is
  // accepted and is never closed, so callers can wrap the result of open before they check it.
  explicit TFileHandle(int fd) : Fd(fd) {}
  TFileHandle(const TFileHandle&) = delete;
  TFileHandle& operator=(const TFileHandle&) = delete;
  ~TFileHandle() {
    if (Fd >= 0) close(Fd);
  }
  int Get() const { return Fd; }
  // Closes now and reports whether that worked.
  bool Close() { return close(std::exchange(Fd, -1)) == 0; }

 private:
  // Close sets this to -1 before the destructor runs, so a descriptor closed early is not closed a
  // second time.
  int Fd;
};

// Loops because write may take only part of the text: each pass drops the bytes already written
// and retries the rest. An interrupted call is repeated. An error or a zero-byte write returns
// false, which keeps the loop from spinning forever. Empty text returns true without any system
// call.
bool WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

// followLinks picks stat, which describes the link's target, or lstat, which describes the link
// itself; so SymbolicLink can only come out true when links are not followed. An empty path is
// refused before any system call. On failure status is left as it was.
bool GetFileStatus(const std::string& path, TFileStatus& status, bool followLinks) {
  struct stat info {};
  if (path.empty() || (followLinks ? stat(path.c_str(), &info) : lstat(path.c_str(), &info)) != 0)
    return false;
  status.Directory = S_ISDIR(info.st_mode);
  status.Regular = S_ISREG(info.st_mode);
  status.SymbolicLink = S_ISLNK(info.st_mode);
  status.Size = static_cast<std::int64_t>(info.st_size);
  // Whole seconds are scaled to nanoseconds and the fraction is added: 2 s and 500 ns give
  // 2000000500.
  status.ModifiedNs = static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
  return true;
}

std::int64_t FileSize(const std::string& path) {
  TFileStatus status;
  // -1 covers both a name that cannot be examined and a directory, so a caller cannot tell those
  // two apart.
  if (!GetFileStatus(path, status) || status.Directory) return -1;
  return status.Size;
}

// realpath makes the path absolute and resolves every link, "." and "..", and it fails when any
// component is missing; that failure returns an empty string.
std::string ResolveLinks(const std::string& path) {
  char resolved[PATH_MAX];
  if (!realpath(path.c_str(), resolved)) return {};
  return resolved;
}

// access checks against the real user and group ids, and a missing path gives false.
bool MayWrite(const std::string& path) { return access(path.c_str(), W_OK) == 0; }

// Builds the chain from the top down: it drops a trailing delimiter, returns at once if the folder
// exists, creates the parent first by recursion and then the folder itself. The recursion stops at
// an empty parent, or at one equal to the folder, as at the root.
bool ForceDirectories(const std::string& path, unsigned mode) {
  const std::string folder = ExcludeTrailingPathDelimiter(path);
  if (folder.empty()) return false;
  if (DirectoryExists(folder)) return true;
  const std::string parent = ExtractFileDir(folder);
  if (!parent.empty() && parent != folder && !ForceDirectories(parent, mode)) return false;
  if (mkdir(folder.c_str(), static_cast<mode_t>(mode)) == 0) return true;
  // EEXIST can mean another process created the folder between the checks; that is success if it
  // really is a folder.
  if (errno != EEXIST) return false;
  if (DirectoryExists(folder)) return true;
  errno = ENOTDIR;  // a file stands where the folder should be
  return false;
}

// mkdir applies the process umask to 0777, so the folders usually end up with fewer rights than
// that.
bool ForceDirectories(const std::string& path) { return ForceDirectories(path, 0777); }

std::string HomeDirectory() {
  const char* home = std::getenv("HOME");
  // HOME is used only when it is an absolute path; otherwise the password entry is asked. When
  // neither gives an absolute path, the result is empty.
  if (home && home[0] == '/') return home;
  struct passwd entry {};
  struct passwd* result = nullptr;
  // An entry that needs more than this buffer makes getpwuid_r fail, and the empty result follows.
  char buffer[4096];
  if (getpwuid_r(getuid(), &entry, buffer, sizeof buffer, &result) == 0 && result &&
      result->pw_dir && result->pw_dir[0] == '/')
    return result->pw_dir;
  return {};
}

// Accepts only a regular file of at most maxSize bytes. On every failure before the read loop,
// text is left untouched; a failure inside the loop leaves the bytes read so far in text.
bool ReadSmallFile(const std::string& fileName, std::int64_t maxSize, std::string& text) {
  // O_NONBLOCK keeps a FIFO in the file's place from hanging us.
  TFileHandle file(open(fileName.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (file.Get() < 0) return false;
  struct stat info {};
  if (fstat(file.Get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > maxSize) return false;
  text.clear();
  char buffer[8192];
  for (;;) {
    const ssize_t n = read(file.Get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
    // The file can grow after fstat, so the limit is checked again while reading: with maxSize
    // 10000, a file that grew past it fails once 16384 bytes have been gathered.
    if (static_cast<std::int64_t>(text.size()) > maxSize) return false;
  }
  return true;
}

// Writes a temporary file beside the target, syncs and closes it, then renames it over the target.
// Readers therefore see either the old contents or the new ones. On any failure the temporary is
// removed and the target is untouched. Because the temporary is in the same folder, the rename
// stays on one file system.
bool ReplaceFileContents(const std::string& fileName, std::string_view text) {
  const std::string folder = ExtractFileDir(fileName);
  std::string temporary = fileName + ".XXXXXX";
  // mkostemp overwrites the XXXXXX in temporary in place, which is why the string's own buffer is
  // passed and why its final name is available for rename and unlink.
  TFileHandle file(mkostemp(temporary.data(), O_CLOEXEC));
  if (file.Get() < 0) return false;
  bool written = WriteAll(file.Get(), text) && fsync(file.Get()) == 0;
  // Close runs first, so the descriptor is closed even after a failed write, and a failing close
  // also counts as a failed write.
  written = file.Close() && written;
  if (!written || rename(temporary.c_str(), fileName.c_str()) != 0) {
    unlink(temporary.c_str());
    return false;
  }
  // The rename itself reaches the disk with the folder.
  TFileHandle directory(open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // A failed open or sync of the folder is ignored; the file is already in place, so the call
  // still reports success.
  if (directory.Get() >= 0) fsync(directory.Get());
  return true;
}

// flock with LOCK_EX and without LOCK_NB blocks until every other holder has released the folder.
// The lock is advisory: it only excludes others that also use flock on it. If the open or the lock
// fails, Handle_ is -1 and nothing is held.
TFolderLock::TFolderLock(const std::string& folder)
    : Handle_(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
  if (Handle_ >= 0 && flock(Handle_, LOCK_EX) != 0) {
    close(Handle_);
    Handle_ = -1;
  }
}

TFolderLock::~TFolderLock() {
  if (Handle_ >= 0) close(Handle_);  // closing releases the lock
}

}  // namespace Platform
