// The settings store: type rules, float storage, the settings file's
// robustness (missing, empty, truncated, garbled), unwritable folders,
// atomic replacement and the process's settings object.
#include "Settings.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TestKit.h"
#include "Exceptions.h"
#include "SettingsStore.h"

namespace fs = std::filesystem;

namespace {

// A backslash-separated key path shared by the tests; TRegistry, OpenProgramSetup and
// TProgramSetupRegistry all take this form.
constexpr const char* kKey = "Software\\Tarnwick\\Korvela\\Batch";

// Points the store at a fresh temporary folder for one test and restores
// the environment afterwards.
class SettingsTest : public ::testing::Test {
 protected:
  // Closing the process-wide store lets the next test start with ProgramSetup null. Restoring
  // owner permissions lets the scratch folder be removed after a test made it read-only.
  void TearDown() override {
    CloseProgramSetup();
    if (fs::exists(Folder())) fs::permissions(Folder(), fs::perms::owner_all, fs::perm_options::add);
  }

  // The store's file lies at XDG_CONFIG_HOME/pixmill/registry, which FileNameFollowsTheEnvironment
  // confirms.
  fs::path Folder() const { return Root / "pixmill"; }
  fs::path File() const { return Folder() / "registry"; }

  std::string FileText() const {
    std::ifstream in(File(), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // The folder is created first because a test may write the file before any store has made it.
  void PutFileText(const std::string& text) const {
    fs::create_directories(Folder());
    std::ofstream(File(), std::ios::binary) << text;
  }
  std::vector<std::string> FolderEntries() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(Folder()))
      names.push_back(entry.path().filename().string());
    return names;
  }

  // Member order matters: Scratch is built first, Root is read from it, and Config then points
  // XDG_CONFIG_HOME at Root before any test body runs.
  TScratchDir Scratch;
  const fs::path Root = Scratch.Root();
  TScopedEnvironment Config{"XDG_CONFIG_HOME", Root.c_str()};
};

// Passes only if fn throws ERegistryException with exactly this message; any other exception
// escapes and fails the test.
template <typename Fn>
void ExpectRegistryError(Fn fn, const std::string& message) {
  try {
    fn();
    ADD_FAILURE() << "no error, expected: " << message;
  } catch (const ERegistryException& e) {
    EXPECT_EQ(e.Message(), message);
  }
}

std::vector<std::byte> Bytes(std::initializer_list<int> values) {
  std::vector<std::byte> bytes;
  for (int v : values) bytes.push_back(static_cast<std::byte>(v));
  return bytes;
}

}  // namespace

TEST_F(SettingsTest, TryReadsFindOnlyTheirOwnType) {
  {
    TRegistry registry;
    ASSERT_TRUE(registry.OpenKey(kKey, true));
    registry.WriteString("Sz", "1");
    registry.WriteExpandString("Expand", "%HOME%/x");
    registry.WriteInteger("Dword", 1);
    registry.WriteBinaryData("Bin4", Bytes({1, 0, 0, 0}));
    registry.WriteBinaryData("Bin8", Bytes({0, 0, 0, 0, 0, 0, 0xE0, 0x3F}));
    registry.WriteData("Odd8", 7, Bytes({0, 0, 0, 0, 0, 0, 0xF0, 0x3F}));
  }
  // true opens the key read-only; the braces above end the TRegistry before this store reads the
  // key.
  TProgramSetupRegistry setup(kKey, true);
  struct Case {
    const char* name;
    bool string, integer, boolean, real;
    std::size_t binary;  // bytes ReadBinary gives into a 16-byte buffer
  } cases[] = {
      {"Sz", true, false, false, false, 0},     {"Expand", false, false, false, false, 0},
      {"Dword", false, true, true, false, 0},   {"Bin4", false, false, false, false, 4},
      {"Bin8", false, false, false, true, 8},   {"Odd8", false, false, false, true, 8},
      {"Missing", false, false, false, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text;
    std::int32_t integer = 0;
    bool boolean = false;
    double real = 0;
    std::byte buffer[16];
    EXPECT_EQ(setup.TryReadString(c.name, text), c.string);
    EXPECT_EQ(setup.TryReadInteger(c.name, integer), c.integer);
    EXPECT_EQ(setup.TryReadBool(c.name, boolean), c.boolean);
    EXPECT_EQ(setup.TryReadFloat(c.name, real), c.real);
    // ReadBinary copies only into a buffer big enough for the whole value; an 8-byte value into 4
    // bytes gives 0.
    EXPECT_EQ(setup.ReadBinary(c.name, buffer), c.binary);
    EXPECT_EQ(setup.ValueExists(c.name), std::string(c.name) != "Missing");
  }
  // A value larger than the buffer is not read.
  std::byte small[4];
  EXPECT_EQ(setup.ReadBinary("Bin8", small), 0u);
  // The default is returned for a value of the wrong type, not only for a missing one.
  EXPECT_EQ(setup.ReadStringDefault("Expand", "default"), "default");
  EXPECT_EQ(setup.ReadStringDefault("Sz", "default"), "1");
}

TEST_F(SettingsTest, ReadStringAndReadIntegerFollowTheRegistryRules) {
  {
    TRegistry registry;
    ASSERT_TRUE(registry.OpenKey(kKey, true));
    registry.WriteExpandString("Expand", "%HOME%/x");
    // The length 12 is passed explicitly, because a plain literal would stop at the embedded zero
    // byte.
    registry.WriteString("Name", std::string("before\0after", 12));
    registry.WriteString("Long", "more than four bytes");
    registry.WriteInteger("Count", -7);
    registry.WriteBinaryData("Empty", {});
  }
  TProgramSetupRegistry setup(kKey, false);
  // Unlike TryReadString, ReadString accepts an expand string.
  EXPECT_EQ(setup.ReadString("Expand"), "%HOME%/x");
  EXPECT_EQ(setup.ReadString("Name"), "before");  // ends at the first zero byte
  EXPECT_EQ(setup.ReadString("Missing"), "");
  EXPECT_EQ(setup.ReadString("Empty"), "");
  // An integer value makes ReadString raise a type error instead of converting it.
  ExpectRegistryError([&] { setup.ReadString("Count"); }, "Invalid data type for 'Count'");
  EXPECT_EQ(setup.ReadInteger("Count"), -7);
  // ReadBool treats any nonzero integer as true, so -7 reads as true.
  EXPECT_TRUE(setup.ReadBool("Count"));
  ExpectRegistryError([&] { setup.ReadInteger("Missing"); }, "Failed to get data for 'Missing'");
  ExpectRegistryError([&] { setup.ReadInteger("Name"); }, "Invalid data type for 'Name'");
  // ReadInteger rejects strings whatever their length.
  ExpectRegistryError([&] { setup.ReadInteger("Long"); }, "Invalid data type for 'Long'");
  ExpectRegistryError([&] { setup.ReadBool("Expand"); }, "Invalid data type for 'Expand'");
}

TEST_F(SettingsTest, WritesAndReadsEveryType) {
  OpenProgramSetup(kKey);
  TProgramSetup& setup = *ProgramSetup;
  // The text mixes a backslash, '=', brackets, '%', '#', tab, CR, LF, DEL and non-ASCII bytes, and
  // all of them must survive the settings file unchanged.
  const std::string awkward = "C:\\a=b [x] %20 #\t\r\n\x7f \xC3\xA9t\xC3\xA9 end";
  setup.WriteString("Script", awkward);
  // A name containing '=', a newline and '[' must also round-trip; it is read back below under a
  // different case.
  setup.WriteString("Odd=Name\n[", "v");
  setup.WriteInteger("Int", INT32_MIN);
  setup.WriteBool("Flag", true);
  setup.WriteBool("Off", false);
  setup.WriteBinary("Blob", Bytes({0, 0xFF, 0x25}));

  // Opening again replaces the store, so the reads below come from the file, not from memory.
  OpenProgramSetup(kKey);  // a fresh store reads everything from the file
  TProgramSetup& again = *ProgramSetup;
  EXPECT_EQ(again.ReadString("Script"), awkward);
  EXPECT_EQ(again.ReadString("odd=name\n["), "v");
  EXPECT_EQ(again.ReadInteger("Int"), INT32_MIN);
  EXPECT_TRUE(again.ReadBool("Flag"));
  EXPECT_FALSE(again.ReadBool("Off"));
  std::byte blob[3];
  ASSERT_EQ(again.ReadBinary("Blob", blob), 3u);
  EXPECT_EQ(std::vector<std::byte>(blob, blob + 3), Bytes({0, 0xFF, 0x25}));

  // Names ignore case: a write under another spelling replaces the value.
  again.WriteInteger("SCRIPT", 5);
  EXPECT_EQ(again.ReadInteger("script"), 5);
  std::string text;
  // After the integer write, the value is no longer a string, so the string read fails.
  EXPECT_FALSE(again.TryReadString("Script", text));
  EXPECT_TRUE(again.DeleteValue("sCrIpT"));
  EXPECT_FALSE(again.ValueExists("Script"));
  // Deleting a value that is already gone returns false.
  EXPECT_FALSE(again.DeleteValue("Script"));
}

TEST_F(SettingsTest, FloatIsEightLittleEndianBytes) {
  OpenProgramSetup(kKey);
  TProgramSetup& setup = *ProgramSetup;
  setup.WriteFloat("Half", 0.5);
  std::byte raw[16];
  ASSERT_EQ(setup.ReadBinary("Half", raw), 8u);
  // ReadBinary sees a float as plain bytes, eight of them.
  EXPECT_EQ(std::vector<std::byte>(raw, raw + 8), Bytes({0, 0, 0, 0, 0, 0, 0xE0, 0x3F}));

  // The values include negative zero, the largest double, the smallest subnormal and infinity.
  // signbit separates -0.0 from 0.0, which compare equal.
  for (double value : {0.5, -0.0, 1e308, 5e-324, -123.456, HUGE_VAL}) {
    SCOPED_TRACE(value);
    setup.WriteFloat("X", value);
    double back = 0;
    ASSERT_TRUE(setup.TryReadFloat("X", back));
    EXPECT_EQ(std::signbit(back), std::signbit(value));
    EXPECT_EQ(back, value);
  }
  // NaN never compares equal to itself, so only isnan is checked.
  setup.WriteFloat("X", std::nan(""));
  double back = 0;
  ASSERT_TRUE(setup.TryReadFloat("X", back));
  EXPECT_TRUE(std::isnan(back));

  // A float needs eight bytes: a four-byte binary value or an integer is rejected.
  setup.WriteBinary("Half", Bytes({0, 0, 0, 0x3F}));
  EXPECT_FALSE(setup.TryReadFloat("Half", back));
  setup.WriteInteger("Half", 1);
  EXPECT_FALSE(setup.TryReadFloat("Half", back));
}

// TEmptySetup finds and stores nothing, so only the base class's ReadString, ReadInteger, ReadBool
// and ReadStringDefault behaviour is exercised.
TEST_F(SettingsTest, BaseClassReadsRaiseValueNotFound) {
  // A store that never finds anything.
  class TEmptySetup : public TProgramSetup {
   public:
    bool ValueExists(std::string_view) override { return false; }
    bool DeleteValue(std::string_view) override { return false; }
    void WriteString(std::string_view, std::string_view) override {}
    void WriteInteger(std::string_view, std::int32_t) override {}
    void WriteFloat(std::string_view, double) override {}
    void WriteBool(std::string_view, bool) override {}
    void WriteBinary(std::string_view, std::span<const std::byte>) override {}
    bool TryReadString(std::string_view, std::string&) override { return false; }
    bool TryReadInteger(std::string_view, std::int32_t&) override { return false; }
    bool TryReadFloat(std::string_view, double&) override { return false; }
    bool TryReadBool(std::string_view, bool&) override { return false; }
    std::size_t ReadBinary(std::string_view, std::span<std::byte>) override { return 0; }
    const char* ClassName() const override { return "TEmptySetup"; }
  } setup;
  // The base-class error must be a plain Exception whose message starts with ClassName() and names
  // the value. The ERegistryException handler comes first so that such an error is flagged instead
  // of passing.
  auto expectNotFound = [](auto fn) {
    try {
      fn();
      ADD_FAILURE() << "no error";
    } catch (const ERegistryException&) {
      ADD_FAILURE() << "a plain error was expected";
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), "TEmptySetup: Value not found: Home");
    }
  };
  expectNotFound([&] { setup.ReadString("Home"); });
  expectNotFound([&] { setup.ReadInteger("Home"); });
  expectNotFound([&] { setup.ReadBool("Home"); });
  // ReadStringDefault returns the default instead of raising.
  EXPECT_EQ(setup.ReadStringDefault("Home", "/opt"), "/opt");
}

TEST_F(SettingsTest, BrokenFilesReadAsEmptyAndAreReplacedWhole) {
  {
    TRegistry registry;
    ASSERT_TRUE(registry.OpenKey(kKey, true));
    registry.WriteString("Script", "/home/ann/night.pms");
    registry.WriteInteger("Count", 3);
  }
  // good is the complete file TRegistry wrote; each shorter prefix of it is tried below.
  const std::string good = FileText();
  ASSERT_FALSE(good.empty());
  // Every proper prefix is a truncated file and reads as empty.
  for (std::size_t length = 0; length < good.size(); ++length) {
    SCOPED_TRACE(length);
    PutFileText(good.substr(0, length));
    // Length 0 is included, so an empty file must also read as empty.
    TProgramSetupRegistry setup(kKey, true);
    EXPECT_EQ(setup.ReadStringDefault("Script", "none"), "none");
  }
  // Each text breaks the format in one way: foreign bytes, data after the end line, a value
  // outside a key, malformed value data, names or keys repeated in another case, an unknown
  // version line, or an embedded zero byte.
  const std::string garbled[] = {
      "\x89PNG\r\n\x1a\n",
      good + "more\n",
      "Pixmill registry 1\nName=sz:x\nend\n",  // value outside any key
      "Pixmill registry 1\n[K]\nName=dword:12\nend\n",
      "Pixmill registry 1\n[K]\nName=hex:123\nend\n",
      "Pixmill registry 1\n[K]\nName=sz:%4\nend\n",
      "Pixmill registry 1\n[K]\nName=sz:a\r\nend\n",
      "Pixmill registry 1\n[K]\nName=hex(99999999999):00\nend\n",
      "Pixmill registry 1\n[K]\nA=sz:x\na=sz:y\nend\n",  // the same name twice
      "Pixmill registry 1\n[K]\n[k]\nend\n",
      "Pixmill registry 2\nend\n",
      std::string("Pixmill registry 1\n[K]\nA=sz:\0\nend\n", 32),
  };
  for (const std::string& text : garbled) {
    SCOPED_TRACE(text);
    PutFileText(text);
    TRegistryContent content;
    EXPECT_FALSE(ParseRegistryText(text, content));
    // The garbled texts use key "K", so "Name" would be found if the file were accepted.
    TProgramSetupRegistry setup("K", true);
    EXPECT_FALSE(setup.ValueExists("Name"));
  }
  // The next write replaces the garbled file with a complete one.
  PutFileText("garbage\n");
  OpenProgramSetup(kKey);
  EXPECT_EQ(ProgramSetup->ReadStringDefault("Script", "none"), "none");
  ProgramSetup->WriteString("Script", "/new");
  TRegistryContent content;
  // After the write the file parses and holds exactly one key with one value, so nothing from the
  // garbage was merged in.
  ASSERT_TRUE(ParseRegistryText(FileText(), content));
  ASSERT_EQ(content.Keys.size(), 1u);
  EXPECT_EQ(content.Keys[0].Values.size(), 1u);
  EXPECT_EQ(ProgramSetup->ReadString("Script"), "/new");
}

TEST_F(SettingsTest, UnwritableFolderGivesDefaultsAndWriteErrors) {
  // A file where the settings folder belongs: the folder cannot be made.
  std::ofstream(Folder()) << "in the way";
  OpenProgramSetup(kKey);
  TProgramSetup& setup = *ProgramSetup;
  // Reads fall back to defaults without throwing, while each write throws with the value's name.
  EXPECT_EQ(setup.ReadStringDefault("Script", "default"), "default");
  EXPECT_FALSE(setup.ValueExists("Script"));
  EXPECT_FALSE(setup.DeleteValue("Script"));
  ExpectRegistryError([&] { setup.WriteString("Script", "x"); }, "Failed to set data for 'Script'");
  ExpectRegistryError([&] { setup.WriteFloat("Zoom", 1); }, "Failed to set data for 'Zoom'");
  ExpectRegistryError([&] { setup.WriteBinary("B", {}); }, "Failed to set data for 'B'");
}

TEST_F(SettingsTest, ReadOnlyFolderGivesDefaultsAndWriteErrors) {
  // Permissions bind for ordinary users only (not for root).
  {
    TRegistry registry;
    ASSERT_TRUE(registry.OpenKey(kKey, true));
    registry.WriteString("Script", "/old");
  }
  // With only read and execute left, no new file can be created in the folder, so a write cannot
  // succeed.
  fs::permissions(Folder(), fs::perms::owner_read | fs::perms::owner_exec);
  // Root ignores mode bits, so the test is skipped when the folder is still writable.
  if (access(Folder().c_str(), W_OK) == 0) GTEST_SKIP() << "permissions do not bind for this user";
  OpenProgramSetup(kKey);
  // The store opened by OpenProgramSetup gives defaults here although the file is readable, while
  // the read-only store still reads it.
  EXPECT_EQ(ProgramSetup->ReadStringDefault("Script", "default"), "default");
  ExpectRegistryError([&] { ProgramSetup->WriteString("Script", "x"); },
                      "Failed to set data for 'Script'");
  // A read-only store still reads it.
  TProgramSetupRegistry readOnly(kKey, true);
  EXPECT_EQ(readOnly.ReadString("Script"), "/old");
}

TEST_F(SettingsTest, FailedReplaceKeepsTheOldFileAndLeavesNoTemporaryFile) {
  OpenProgramSetup(kKey);
  for (int i = 0; i < 5; ++i) ProgramSetup->WriteInteger(std::string("N") + std::to_string(i), i);
  // Each write leaves only the registry file in the folder, with no temporary file beside it.
  EXPECT_EQ(FolderEntries(), std::vector<std::string>{"registry"});
  struct stat info;
  ASSERT_EQ(stat(File().c_str(), &info), 0);
  // The file is readable and writable by its owner only.
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  // A non-empty folder in the file's place: the rename fails.
  const std::string before = FileText();
  // The good file is moved aside and a non-empty folder takes its name, so the write's final
  // rename cannot replace it.
  fs::rename(File(), Root / "saved");
  fs::create_directories(File() / "inside");
  ExpectRegistryError([&] { ProgramSetup->WriteInteger("N9", 9); }, "Failed to set data for 'N9'");
  // The failed write removed its temporary file.
  EXPECT_EQ(FolderEntries(), std::vector<std::string>{"registry"});
  fs::remove_all(File());
  fs::rename(Root / "saved", File());
  // After the original is moved back, its text is unchanged, so the failed write never touched the
  // old file.
  EXPECT_EQ(FileText(), before);
}

TEST_F(SettingsTest, OpenProgramSetupCreatesKeysAndReplacesTheStore) {
  // Null at the start holds because TearDown closes the store after every test.
  EXPECT_EQ(ProgramSetup, nullptr);
  OpenProgramSetup("Software\\Tarnwick\\Korvela");
  EXPECT_EQ(ProgramSetup->ReadStringDefault("Home", "none"), "none");
  ProgramSetup->WriteString("Home", "/opt/korvela");
  // Leading and trailing backslashes are accepted, and KeyPath keeps the path exactly as given.
  OpenProgramSetup("\\Software\\Tarnwick\\Pixmill\\");
  auto* store = dynamic_cast<TProgramSetupRegistry*>(ProgramSetup.get());
  ASSERT_NE(store, nullptr);
  EXPECT_EQ(store->KeyPath, "\\Software\\Tarnwick\\Pixmill\\");
  // A different key has its own values, so "Home" from the first key is not seen here.
  EXPECT_FALSE(ProgramSetup->ValueExists("Home"));
  EXPECT_EQ(ProgramSetup->ReadStringDefault("Script", "none"), "none");

  // KEY_READ gives read-only access, and key paths and value names match in any case.
  TRegistry registry(KEY_READ);
  EXPECT_TRUE(registry.KeyExists("software\\tarnwick\\pixmill"));
  ASSERT_TRUE(registry.OpenKey("SOFTWARE\\TARNWICK\\KORVELA", false));
  EXPECT_EQ(registry.ReadString("home"), "/opt/korvela");
  // Read-only access never creates a key.
  EXPECT_FALSE(registry.OpenKey("Software\\Elsewhere", true));
  // A read-only store over a missing key opens without creating it, and every write to it fails.
  TProgramSetupRegistry readOnly("Software\\Elsewhere", true);
  EXPECT_FALSE(registry.KeyExists("Software\\Elsewhere"));
  ExpectRegistryError([&] { readOnly.WriteInteger("A", 1); }, "Failed to set data for 'A'");
  CloseProgramSetup();
  // CloseProgramSetup resets the shared pointer to null.
  EXPECT_EQ(ProgramSetup, nullptr);
}

TEST_F(SettingsTest, FileNameFollowsTheEnvironment) {
  EXPECT_EQ(RegistryFileName(), (Root / "pixmill/registry").string());
  // HOME is saved so it can be restored or unset again at the end of the test.
  std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
  setenv("HOME", "/home/ann", 1);
  // An empty or relative XDG_CONFIG_HOME is ignored like an unset one, and HOME/.config is used
  // instead.
  for (const char* config : {"", "relative/path"}) {
    SCOPED_TRACE(config);
    setenv("XDG_CONFIG_HOME", config, 1);
    EXPECT_EQ(RegistryFileName(), "/home/ann/.config/pixmill/registry");
  }
  unsetenv("XDG_CONFIG_HOME");
  EXPECT_EQ(RegistryFileName(), "/home/ann/.config/pixmill/registry");
  if (home.empty())
    unsetenv("HOME");
  else
    setenv("HOME", home.c_str(), 1);
}

TEST(RegistryText, RoundTripsEveryType) {
  TRegistryContent content;
  // Two keys: one with a backslash path and one with an empty name and no values; both must
  // survive the round trip.
  content.Keys.push_back({"A\\B", {}});
  // The data need not fit its type: embedded zeros, a two-byte DWORD, an unterminated string, an
  // empty binary and an unknown type code must all come back byte for byte.
  content.Keys.back().Values = {
      {"sz", REG_SZ, Bytes({'x', 0, 'y', 0})},
      {"expand", REG_EXPAND_SZ, Bytes({0})},
      {"dword", REG_DWORD, Bytes({1, 2, 3, 4})},
      {"short dword", REG_DWORD, Bytes({1, 2})},
      {"unterminated", REG_SZ, Bytes({'a'})},
      {"bin", REG_BINARY, {}},
      {"odd", 0xFFFFFFFF, Bytes({0xAB})},
  };
  content.Keys.push_back({"", {}});
  std::string text = FormatRegistryText(content);
  TRegistryContent back;
  ASSERT_TRUE(ParseRegistryText(text, back)) << text;
  ASSERT_EQ(back.Keys.size(), 2u);
  const auto& values = back.Keys[0].Values;
  ASSERT_EQ(values.size(), content.Keys[0].Values.size());
  for (std::size_t i = 0; i < values.size(); ++i) {
    SCOPED_TRACE(values[i].Name);
    EXPECT_EQ(values[i].Name, content.Keys[0].Values[i].Name);
    EXPECT_EQ(values[i].Type, content.Keys[0].Values[i].Type);
    EXPECT_EQ(values[i].Data, content.Keys[0].Values[i].Data);
  }
  // Formatting the parsed content gives the same text again, so a read-then-write cycle keeps the
  // file unchanged.
  EXPECT_EQ(FormatRegistryText(back), text);
}
