// The platform layer: path text, folder listing with attributes, full
// paths, temporary files, shared libraries, program start and priority.
#include "Platform.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "Exceptions.h"
#include "TestKit.h"

using namespace Platform;

TEST(Platform, PathText) {
  struct Case {
    const char* path;
    const char* name;
    const char* filePath;
    const char* dir;
    const char* ext;
    const char* changed;  // ChangeFileExt(path, ".png")
  } cases[] = {
      {"/in/a/photo.jpg", "photo.jpg", "/in/a/", "/in/a", ".jpg", "/in/a/photo.png"},
      {"photo.tar.gz", "photo.tar.gz", "", "", ".gz", "photo.tar.png"},
      {"dir.x/file", "file", "dir.x/", "dir.x", "", "dir.x/file.png"},
      {"/in/", "", "/in/", "/in", "", "/in/.png"},
      {"/file", "file", "/", "/", "", "/file.png"},
      {"/", "", "/", "/", "", "/.png"},
      {"", "", "", "", "", ".png"},
      {"a/.hidden", ".hidden", "a/", "a", ".hidden", "a/.png"},
      {"a/name.", "name.", "a/", "a", ".", "a/name.png"},
  };
  for (const Case& c : cases) {
    // SCOPED_TRACE labels every failure in this row with its path, so a failing case in the table
    // can be told apart from the others.
    SCOPED_TRACE(c.path);
    EXPECT_EQ(ExtractFileName(c.path), c.name);
    EXPECT_EQ(ExtractFilePath(c.path), c.filePath);
    EXPECT_EQ(ExtractFileDir(c.path), c.dir);
    // As the rows show, the extension starts at the last dot of the name part only. "dir.x/file"
    // has none, ".hidden" is all extension, and "name." gives just ".".
    EXPECT_EQ(ExtractFileExt(c.path), c.ext);
    // ChangeFileExt replaces exactly what ExtractFileExt returns, so "a/.hidden" becomes "a/.png"
    // and an empty path becomes ".png" alone.
    EXPECT_EQ(ChangeFileExt(c.path, ".png"), c.changed);
  }
  // An empty new extension only strips the old one.
  EXPECT_EQ(ChangeFileExt("a/b.jpg", ""), "a/b");
  EXPECT_EQ(IncludeTrailingPathDelimiter("a"), "a/");
  EXPECT_EQ(IncludeTrailingPathDelimiter("a/"), "a/");
  // The empty path gains no delimiter, so it stays empty instead of turning into the root.
  EXPECT_EQ(IncludeTrailingPathDelimiter(""), "");
  EXPECT_EQ(ExcludeTrailingPathDelimiter("a/"), "a");
  // The root keeps its only slash; dropping it would turn an absolute path into the empty one.
  EXPECT_EQ(ExcludeTrailingPathDelimiter("/"), "/");
  EXPECT_EQ(ExcludeTrailingPathDelimiter("a"), "a");
  EXPECT_TRUE(IsRelativePath("a/b"));
  // The empty path counts as relative.
  EXPECT_TRUE(IsRelativePath(""));
  EXPECT_FALSE(IsRelativePath("/a"));
  EXPECT_EQ(PathDelim, '/');
}

TEST(Platform, FilesAndFolders) {
  TScratchDir dir;
  const std::string file = dir.MakeFile("f.txt", "12345");
  // FileExists is true only for non-folders and DirectoryExists only for folders, so the scratch
  // folder and the file each pass exactly one of the two.
  EXPECT_TRUE(FileExists(file));
  EXPECT_FALSE(FileExists(dir.Path()));
  EXPECT_FALSE(FileExists(dir.File("none")));
  EXPECT_TRUE(DirectoryExists(dir.Path()));
  EXPECT_FALSE(DirectoryExists(file));
  EXPECT_FALSE(DirectoryExists(""));

  // ForceDirectories makes every missing level and accepts a trailing delimiter. It also succeeds
  // when everything already exists, and fails when a regular file stands where a folder is needed.
  EXPECT_TRUE(ForceDirectories(dir.File("x/y/z/")));
  EXPECT_TRUE(DirectoryExists(dir.File("x/y/z")));
  EXPECT_TRUE(ForceDirectories(dir.File("x/y")));
  EXPECT_FALSE(ForceDirectories(file + "/sub"));

  EXPECT_TRUE(RenameFile(file, dir.File("g.txt")));
  EXPECT_TRUE(FileExists(dir.File("g.txt")));
  EXPECT_TRUE(DeleteFile(dir.File("g.txt")));
  // A second delete fails because nothing is left, so DeleteFile reports whether it removed a
  // file.
  EXPECT_FALSE(DeleteFile(dir.File("g.txt")));
}

TEST(Platform, ListDirectoryAttributes) {
  TScratchDir dir;
  dir.MakeFile("plain.png", "12345");
  dir.MakeFile(".hidden", "");
  const std::string locked = dir.MakeFile("locked", "");
  // Mode 0444 removes write permission, which ordinary users see as ReadOnly.
  chmod(locked.c_str(), 0444);
  ForceDirectories(dir.File("sub"));
  // The relative target "sub" resolves inside the scratch folder, so "linked" leads to a folder
  // while "dangling" leads nowhere.
  symlink("sub", dir.File("linked").c_str());
  symlink("nowhere", dir.File("dangling").c_str());
  mkfifo(dir.File("fifo").c_str(), 0644);
  // A socket: a system entry that is neither file nor folder.
  const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socketPath = dir.File("sock");
  // sun_path has a fixed size; a scratch path that does not fit skips the socket, and the expected
  // entry count drops from eight to seven.
  const bool haveSocket = socketPath.size() < sizeof address.sun_path;
  if (haveSocket) {
    socketPath.copy(address.sun_path, socketPath.size());
    // copy writes no terminator, but the zero-initialised address leaves the rest of sun_path
    // zero. bind creates the socket entry, which stays after close.
    bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address);
  }
  close(sock);

  auto entries = ListDirectory(dir.Path());
  auto find = [&](const std::string& name) -> const TDirEntry* {
    auto it = std::find_if(entries.begin(), entries.end(),
                           [&](const TDirEntry& e) { return e.Name == name; });
    return it == entries.end() ? nullptr : &*it;
  };
  // The eight entries are plain.png, .hidden, locked, sub, linked, dangling, fifo and sock; the
  // listing must leave out "." and "..".
  EXPECT_EQ(entries.size(), haveSocket ? 8u : 7u);
  EXPECT_EQ(find("."), nullptr);
  EXPECT_EQ(find(".."), nullptr);

  struct Expect {
    const char* name;
    bool directory, hidden, readOnly, system, link;
  } expected[] = {
      {"plain.png", false, false, false, false, false},
      {".hidden", false, true, false, false, false},
      // root may write anything; only ordinary users see the file as read-only
      {"locked", false, false, geteuid() != 0, false, false},
      {"sub", true, false, false, false, false},
      {"linked", true, false, false, false, true},
      {"dangling", false, false, true, true, true},
      {"fifo", false, false, false, true, false},
  };
  // Per the table, a link reports its target's kind ("linked" is a Directory) while SymbolicLink
  // marks the link itself. A dangling link counts as System and ReadOnly, and a fifo as System.
  for (const Expect& e : expected) {
    SCOPED_TRACE(e.name);
    const TDirEntry* entry = find(e.name);
    // ASSERT leaves the whole test on a missing entry, so a null entry is never dereferenced
    // below.
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->Directory, e.directory);
    EXPECT_EQ(entry->Hidden, e.hidden);
    EXPECT_EQ(entry->ReadOnly, e.readOnly);
    EXPECT_EQ(entry->System, e.system);
    EXPECT_EQ(entry->SymbolicLink, e.link);
  }
  // Size is the byte count MakeFile wrote, five for "12345".
  EXPECT_EQ(find("plain.png")->Size, 5);
  if (haveSocket) {
    ASSERT_NE(find("sock"), nullptr);
    EXPECT_TRUE(find("sock")->System);
  }

  // ADD_FAILURE runs only if nothing was thrown. The message must join the quoted folder with the
  // system text for the error.
  try {
    ListDirectory(dir.File("none"));
    ADD_FAILURE() << "listing a missing folder succeeded";
  } catch (const EInOutError& error) {
    EXPECT_EQ(std::string(error.what()),
              "Error reading folder \"" + dir.File("none") + "\" - No such file or directory");
  }
}

TEST(Platform, ExpandFileName) {
  TScratchDir dir;
  // The scratch folder itself may lie behind a link ($TMPDIR); compare with
  // its resolved form.
  const std::string real = std::filesystem::canonical(dir.Path()).string();
  ForceDirectories(dir.File("a/b"));
  // The link's target is absolute, so the cases can check that links are resolved to the real
  // folder.
  symlink((real + "/a/b").c_str(), dir.File("link").c_str());
  struct Case {
    std::string path;
    std::string expected;
  } cases[] = {
      {dir.Path() + "/a/./b/../b", real + "/a/b"},
      {dir.Path() + "/link/x.png", real + "/a/b/x.png"},           // link resolved
      {dir.Path() + "/link/../b", real + "/a/b"},                  // ".." of the link's target
      {dir.Path() + "/new/../a//b/", real + "/a/b/"},              // missing part folded away
      {dir.Path() + "/new/deeper/../x", real + "/new/x"},          // missing parts kept, folded
      {"/../..", "/"},
      {"", ""},
  };
  // The rows show that links are resolved before ".." is applied, that missing trailing parts are
  // kept and folded as text, that a trailing delimiter survives, and that ".." above the root
  // stays at the root.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(ExpandFileName(c.path), c.expected);
  }
  // Relative paths expand against the process's current folder, which is process-wide, so the old
  // folder is restored afterwards.
  const std::string cwd = CurrentDirectory();
  ASSERT_EQ(chdir(dir.Path().c_str()), 0);
  EXPECT_EQ(ExpandFileName("a/b/c.jpg"), real + "/a/b/c.jpg");
  // "." expands to the folder itself, without a trailing delimiter.
  EXPECT_EQ(ExpandFileName("."), real);
  ASSERT_EQ(chdir(cwd.c_str()), 0);
}

TEST(Platform, TemporaryFiles) {
  // TMPDIR belongs to the whole process; it is saved here and restored below so later tests see
  // the original value.
  const char* saved = std::getenv("TMPDIR");
  const std::string savedValue = saved ? saved : "";
  setenv("TMPDIR", "/some/where", 1);
  // TempDirectory appends a delimiter to TMPDIR, and an empty TMPDIR falls back to "/tmp/".
  EXPECT_EQ(TempDirectory(), "/some/where/");
  setenv("TMPDIR", "", 1);
  EXPECT_EQ(TempDirectory(), "/tmp/");
  if (saved) {
    setenv("TMPDIR", savedValue.c_str(), 1);
  } else {
    unsetenv("TMPDIR");
  }

  TScratchDir dir;
  std::set<std::string> names;
  // Fifty files made back to back must all exist in the given folder, and the set ends smaller
  // than fifty if any name repeats.
  for (int i = 0; i < 50; ++i) {
    const std::string name = CreateTempFile(dir.Path(), "pm", ".png");
    EXPECT_TRUE(FileExists(name));
    EXPECT_EQ(ExtractFilePath(name), dir.Path() + "/");
    // rfind with position 0 checks that the name starts with the prefix "pm".
    EXPECT_EQ(ExtractFileName(name).rfind("pm", 0), 0u);
    EXPECT_EQ(ExtractFileExt(name), ".png");
    names.insert(name);
  }
  EXPECT_EQ(names.size(), 50u);
  // A missing folder makes creation fail with EInOutError rather than returning a name.
  EXPECT_THROW(CreateTempFile(dir.File("none"), "pm"), EInOutError);
}

TEST(Platform, TicksAndProcessors) {
  const std::uint64_t first = TickCount64();
  // The tick count must never go backwards between two calls.
  EXPECT_GE(TickCount64(), first);
  const int processors = AvailableProcessorCount();
  EXPECT_GE(processors, 1);
  // hardware_concurrency may report 0, so the upper bound is at least 1.
  EXPECT_LE(processors, std::max(1, static_cast<int>(std::thread::hardware_concurrency())));
}

TEST(Platform, DynamicLibrary) {
  // The math library is loaded by its soname; the ASSERT prints Error() if loading fails.
  TDynamicLibrary math("libm.so.6");
  ASSERT_TRUE(math.Loaded()) << math.Error();
  using CosFunction = double(double);
  // FunctionAddress returns the symbol as the given function type; cos(0) equal to 1 shows the
  // pointer reaches the real function.
  auto* cosine = math.FunctionAddress<CosFunction>("cos");
  ASSERT_NE(cosine, nullptr);
  EXPECT_DOUBLE_EQ(cosine(0.0), 1.0);
  // An unknown symbol gives nullptr instead of throwing.
  EXPECT_EQ(math.Symbol("no_such_symbol_here"), nullptr);

  // Moving hands over the loaded library and leaves the source reporting not loaded.
  TDynamicLibrary moved(std::move(math));
  EXPECT_TRUE(moved.Loaded());
  EXPECT_FALSE(math.Loaded());  // NOLINT(bugprone-use-after-move): moved-from is empty
  moved.Unload();
  EXPECT_FALSE(moved.Loaded());

  TDynamicLibrary missing("/nonexistent/libnothing.so");
  EXPECT_FALSE(missing.Loaded());
  // The error text of a failed load names the library that was asked for.
  EXPECT_NE(missing.Error().find("libnothing.so"), std::string::npos) << missing.Error();
  // Symbol lookup on a library that failed to load gives nullptr.
  EXPECT_EQ(missing.Symbol("cos"), nullptr);
}

TEST(Platform, StartProgramWithoutShell) {
  TScratchDir dir;
  // The name has spaces, a ';' and a '$': through a shell it would become
  // several commands or expand; passed as one argument it names one file.
  const std::string target = dir.File("a b; touch $HOME x");
  // A bare program name is looked up on the search path, and the target goes to it as a single
  // argument.
  ASSERT_TRUE(StartProgram("touch", {target}));
  // The program runs on its own; polling 1000 times at 10 ms gives it up to ten seconds to create
  // the file.
  for (int i = 0; i < 1000 && !FileExists(target); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(FileExists(target));
  // Exactly one entry shows the whole name became one file, with no "x" or other pieces made
  // beside it.
  EXPECT_EQ(ListDirectory(dir.Path()).size(), 1u);
  // A missing path, an unknown bare name and an empty name each give false rather than an
  // exception.
  EXPECT_FALSE(StartProgram("/nonexistent/program", {}));
  EXPECT_FALSE(StartProgram("no-such-program-anywhere-pixmill", {"x"}));
  EXPECT_FALSE(StartProgram("", {}));
}

TEST(Platform, ThreadPriority) {
  // On a thread of its own: the test's main thread keeps its priority.
  std::thread([] {
    const int normal = CurrentThreadPriority();
    {
      // The scope sets the priority for its lifetime; a higher number is a lower priority here.
      TThreadPriorityScope lower(normal + 1);
      EXPECT_EQ(CurrentThreadPriority(), normal + 1);
    }
    // Back to normal needs privileges; without them it stays lowered.
    if (geteuid() == 0) {
      EXPECT_EQ(CurrentThreadPriority(), normal);
    }
    // Lowering further needs no privileges, so this succeeds for any user.
    EXPECT_TRUE(SetCurrentThreadPriority(normal + 2));
    EXPECT_EQ(CurrentThreadPriority(), normal + 2);
  }).join();
}

TEST(Platform, FileStatusLinksAndWholeFiles) {
  TScratchDir dir;
  const std::string file = dir.MakeFile("a.txt", "hello");
  const std::string link = dir.File("link");
  ASSERT_EQ(symlink(file.c_str(), link.c_str()), 0);

  TFileStatus status;
  // By default the status follows the link and describes the target, a regular 5-byte file;
  // passing false describes the link itself.
  ASSERT_TRUE(GetFileStatus(link, status));
  EXPECT_TRUE(status.Regular);
  EXPECT_EQ(status.Size, 5);
  ASSERT_TRUE(GetFileStatus(link, status, false));
  EXPECT_TRUE(status.SymbolicLink);
  EXPECT_FALSE(GetFileStatus(dir.File("missing"), status));
  EXPECT_EQ(FileSize(file), 5);
  // A folder has no file size and gives -1.
  EXPECT_EQ(FileSize(dir.Path()), -1);
  // A link and its target resolve to the same path, and a missing path resolves to an empty
  // string.
  EXPECT_EQ(ResolveLinks(link), ResolveLinks(file));
  EXPECT_EQ(ResolveLinks(dir.File("missing")), "");

  // A replacement is complete or absent; a small-file read refuses big files.
  ASSERT_TRUE(ReplaceFileContents(file, "new text"));
  std::string text;
  ASSERT_TRUE(ReadSmallFile(file, 100, text));
  EXPECT_EQ(text, "new text");
  // A limit of 3 is below the file's 8 bytes, so the read is refused; a folder is refused too.
  EXPECT_FALSE(ReadSmallFile(file, 3, text));
  EXPECT_FALSE(ReadSmallFile(dir.Path(), 100, text));
  EXPECT_FALSE(ReplaceFileContents(dir.File("no/such/folder/f"), "x"));
  // The two entries are a.txt and link, so neither replacement left a temporary file in the
  // folder.
  EXPECT_EQ(ListDirectory(dir.Path()).size(), 2u);  // no temporary left behind

  std::string name;
  {
    // The file exists from construction and is deleted when the object goes out of scope, unless
    // Keep was called.
    TTemporaryFile temp(dir.Path(), "t", ".tmp");
    name = temp.Name();
    EXPECT_TRUE(FileExists(name));
  }
  EXPECT_FALSE(FileExists(name));
  {
    TTemporaryFile kept(dir.Path(), "k");
    kept.Keep();
    name = kept.Name();
  }
  EXPECT_TRUE(FileExists(name));
}
