// The operating-system layer: paths and files, folder listing, full paths,
// temporary files, tick counts, processor count, shared libraries, starting
// programs and thread priority. Everything the rest of the system asks of
// the operating system beyond streams goes through here.
//
// The functions live in namespace Platform so that the run's own path rules
// (which differ in details) can keep their plain names.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The path separator. Where the path rules speak of "\" they mean this.
constexpr char PathDelim = '/';

namespace Platform {

// ---- Path text ----

// The part after the last delimiter ("a/b.png" -> "b.png").
std::string ExtractFileName(std::string_view path);
// Up to and including the last delimiter ("a/b.png" -> "a/"; "" without one).
std::string ExtractFilePath(std::string_view path);
// Up to the last delimiter, without it, except for the root ("/b" -> "/").
std::string ExtractFileDir(std::string_view path);
// From the last '.' of the file-name part, dot included; "" without one.
std::string ExtractFileExt(std::string_view path);
// Replaces the extension (or appends when there is none); extension
// includes its dot, or is empty to remove the extension.
std::string ChangeFileExt(std::string_view path, std::string_view extension);
// Appends the delimiter unless the text is empty or ends in one.
std::string IncludeTrailingPathDelimiter(std::string_view path);
// Removes one trailing delimiter, except from the root "/".
std::string ExcludeTrailingPathDelimiter(std::string_view path);
// True when the path does not start with the delimiter.
bool IsRelativePath(std::string_view path);
// The absolute, normal form: relative paths start from the current folder,
// "." and ".." are folded, symbolic links are resolved for the leading part
// of the path that exists. A trailing delimiter is kept. "" stays "".
std::string ExpandFileName(std::string_view path);
std::string CurrentDirectory();

// ---- Files and folders ----

// True for an existing name that is not a folder (links are followed).
bool FileExists(const std::string& path);
bool DirectoryExists(const std::string& path);
// Creates the folder and every missing parent; true when it exists after.
bool ForceDirectories(const std::string& path);
bool DeleteFile(const std::string& path);
// Renames, replacing an existing target atomically.
bool RenameFile(const std::string& from, const std::string& to);

// One entry of a folder listing. Attributes as the rest of the system knows
// them: hidden = name starts with '.', read-only = we may not write it,
// system = neither a regular file nor a folder (device, socket, fifo, or a
// link that leads nowhere). Links are followed for the attributes;
// SymbolicLink tells that the entry is one (a recursive walk should not
// enter linked folders, or a loop never ends).
struct TDirEntry {
  std::string Name;
  std::int64_t Size = 0;  // of regular files
  bool Directory = false;
  bool Hidden = false;
  bool ReadOnly = false;
  bool System = false;
  bool SymbolicLink = false;
};

// The entries of a folder in the system's order, without "." and "..".
// Throws EInOutError "Error reading folder \"<folder>\" - <system message>".
std::vector<TDirEntry> ListDirectory(const std::string& folder);

// What a name refers to. GetFileStatus follows symbolic links unless told
// not to; false (errno set) when the name does not exist or cannot be read.
struct TFileStatus {
  bool Directory = false;
  bool Regular = false;
  bool SymbolicLink = false;  // only when links are not followed
  std::int64_t Size = 0;
  // Last modification, in nanoseconds since 1970-01-01 UTC.
  std::int64_t ModifiedNs = 0;
};
bool GetFileStatus(const std::string& path, TFileStatus& status, bool followLinks = true);
// The size of an existing name that is not a folder, else -1.
std::int64_t FileSize(const std::string& path);
// The absolute name with every symbolic link resolved; "" (errno set) when
// the name or a part of it does not exist.
std::string ResolveLinks(const std::string& path);
// True when the calling process may write the existing file (errno set
// otherwise).
bool MayWrite(const std::string& path);
// Creates the folder and its missing parents with the given mode; true
// when it is a folder after.
bool ForceDirectories(const std::string& path, unsigned mode);
// The user's home folder: $HOME when absolute, else the password entry;
// "" when neither says.
std::string HomeDirectory();

// Reads a regular file of at most maxSize bytes into text; false for
// anything else (missing, unreadable, not a regular file, too big). A FIFO
// in the file's place does not block.
bool ReadSmallFile(const std::string& fileName, std::int64_t maxSize, std::string& text);
// Writes text to a temporary file beside fileName, flushes it to disk and
// renames it over fileName, so readers see the old file or the new one,
// never a half-written one. False (nothing changed) when any step fails.
bool ReplaceFileContents(const std::string& fileName, std::string_view text);

// An exclusive advisory lock on a folder, held for the object's life; two
// programs that lock the same folder take turns.
class TFolderLock {
 public:
  explicit TFolderLock(const std::string& folder);
  ~TFolderLock();
  TFolderLock(const TFolderLock&) = delete;
  TFolderLock& operator=(const TFolderLock&) = delete;
  bool Locked() const { return Handle_ >= 0; }

 private:
  int Handle_ = -1;
};

// ---- Temporary files ----

// $TMPDIR, or /tmp when it is unset or empty, with a trailing delimiter.
std::string TempDirectory();
// Creates a new empty file folder/prefix<random><extension> that did not
// exist before (O_EXCL) and returns its name. Throws EInOutError "Error
// creating temporary file in \"<folder>\" - <system message>".
std::string CreateTempFile(const std::string& folder, std::string_view prefix,
                           std::string_view extension = {});

// A temporary file made by CreateTempFile, deleted when the object goes
// unless Keep was called.
class TTemporaryFile {
 public:
  TTemporaryFile(const std::string& folder, std::string_view prefix, std::string_view extension = {})
      : Name_(CreateTempFile(folder, prefix, extension)) {}
  ~TTemporaryFile() {
    if (!Kept_) DeleteFile(Name_);
  }
  TTemporaryFile(const TTemporaryFile&) = delete;
  TTemporaryFile& operator=(const TTemporaryFile&) = delete;

  const std::string& Name() const { return Name_; }
  void Keep() { Kept_ = true; }

 private:
  std::string Name_;
  bool Kept_ = false;
};

// ---- Time and processors ----

// Milliseconds of a steady clock; the 32-bit form wraps after 49.7 days,
// differences of it stay right across the wrap.
std::uint64_t TickCount64();
std::uint32_t TickCount();
// The processors this process may run on (at least 1).
int AvailableProcessorCount();

// ---- Shared libraries ----

// A loaded shared object (dlopen), unloaded with the object.
class TDynamicLibrary {
 public:
  TDynamicLibrary() = default;
  // Loads at once; check Loaded() and Error().
  explicit TDynamicLibrary(const std::string& fileName);
  ~TDynamicLibrary();
  TDynamicLibrary(TDynamicLibrary&& other) noexcept;
  TDynamicLibrary& operator=(TDynamicLibrary&& other) noexcept;
  TDynamicLibrary(const TDynamicLibrary&) = delete;
  TDynamicLibrary& operator=(const TDynamicLibrary&) = delete;

  // Unloads what was loaded, then loads fileName (a path with a '/' is
  // taken as it is; a bare name is searched the system's way).
  bool Load(const std::string& fileName);
  void Unload();
  bool Loaded() const { return Handle_ != nullptr; }
  // The address of an exported symbol, or null.
  void* Symbol(const std::string& name) const;
  template <class Function>
  Function* FunctionAddress(const std::string& name) const {
    return reinterpret_cast<Function*>(Symbol(name));
  }
  // The loader's message for the last failure.
  const std::string& Error() const { return Error_; }

 private:
  void* Handle_ = nullptr;
  std::string Error_;
};

// ---- Processes and threads ----

// Starts program with the given arguments, without a shell: each argument
// reaches the program exactly as given. A program name without '/' is
// searched in PATH. The child runs detached (own session, standard input
// from /dev/null, reaped in the background). False when it cannot start.
bool StartProgram(const std::string& program, const std::vector<std::string>& arguments);

// True on the program's main thread (the one whose thread id is the
// process id).
bool IsMainThread();

// The nice value of the calling thread (0 is normal, higher is lower).
int CurrentThreadPriority();
// Sets the calling thread's nice value; false when the system refuses
// (making a thread more urgent again needs privileges on Linux).
bool SetCurrentThreadPriority(int niceValue);
// Nice value of "below normal".
constexpr int BelowNormalPriority = 5;

// Sets the calling thread's priority for a scope and restores it at the end
// (as far as the system allows).
class TThreadPriorityScope {
 public:
  explicit TThreadPriorityScope(int niceValue);
  ~TThreadPriorityScope();
  TThreadPriorityScope(const TThreadPriorityScope&) = delete;
  TThreadPriorityScope& operator=(const TThreadPriorityScope&) = delete;

 private:
  int Saved_;
};

}  // namespace Platform
