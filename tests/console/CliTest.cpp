// pixmill-cli: option parsing, the job it makes, and its exit codes, in
// process and through the real program.
#include "CliRun.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "CliOptions.h"
#include "LinarBitmap.h"
#include "ScriptFile.h"
#include "Startup.h"
#include "TestKit.h"

namespace {

namespace fs = std::filesystem;

// A fresh folder with two small images in in/.
class CliTest : public ::testing::Test {
 protected:
  // Makes in/img0.bmp 3x2 with every byte 0 and in/img1.bmp 4x2 with every byte 40. The widths 3
  // and 4 are the "Width = 3" and "Width = 4" that the ad hoc job logs.
  void SetUp() override {
    fs::create_directories(root / "in");
    for (int i = 0; i < 2; ++i) {
      TLinearBitmap image(3 + i, 2, TPixelFormat::BGR24);
      image.FillBytes(static_cast<std::uint8_t>(40 * i));
      image.SaveToFile((root / "in" / ("img" + std::to_string(i) + ".bmp")).string());
    }
  }

  // Runs RunCli and keeps what it wrote.
  TCliExit Run(const std::vector<std::string>& arguments) {
    // RunCli writes into two anonymous temporary files, and Out and Err then hold their text.
    // Every call replaces both, so each check must follow the Run it belongs to.
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    const TCliExit code = RunCli(arguments, out, err);
    Out = ReadAll(out);
    Err = ReadAll(err);
    std::fclose(out);
    std::fclose(err);
    return code;
  }
  static std::string ReadAll(std::FILE* file) {
    // RunCli leaves each file positioned after its last write, so without the rewind fread would
    // start at the end and return nothing.
    std::rewind(file);
    std::string text;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) text.append(buffer, n);
    return text;
  }
  // Every path a test hands the program lies under the scratch folder, which is removed with the
  // fixture.
  std::string P(const std::string& name) const { return (root / name).string(); }

  // Members initialize in declaration order, so scratch must stay above root, which calls
  // scratch.Root() during construction.
  TScratchDir scratch;
  const fs::path root = scratch.Root();
  std::string Out, Err;
};

}  // namespace

// An option takes its value either as the next argument or after "=". Each -e appends one script
// line in order and takes the next argument even when it starts with "-", as "-5" shows. Bare
// words join with single spaces into JobFile, giving "My Jobs/x.bsc".
TEST(CliOptionsTest, Parsing) {
  const TCliOptions options = ParseCliOptions(
      {"--source", "/in", "--dest=/out", "--format", "png", "--recursive", "--slash", "-e",
       "Width", "--log-format", "File |f", "-e", "-5", "My", "Jobs/x.bsc", "--script", "s.txt"});
  EXPECT_EQ(options.Source, "/in");
  EXPECT_EQ(options.Dest, "/out");
  EXPECT_EQ(options.Format, "png");
  EXPECT_TRUE(options.Recursive);
  EXPECT_TRUE(options.Slash);
  EXPECT_EQ(options.Lines, (std::vector<std::string>{"Width", "-5"}));
  EXPECT_EQ(options.LogFormat, "File |f");
  EXPECT_EQ(options.JobFile, "My Jobs/x.bsc");
  EXPECT_EQ(options.ScriptFile, "s.txt");
  // "--" ends option parsing, so the "--help" after it becomes the job file.
  EXPECT_EQ(ParseCliOptions({"--", "--help"}).JobFile, "--help");
  EXPECT_TRUE(ParseCliOptions({"--list-formats"}).ListFormats);
  // "3/12" means shard K=3 of N=12. --list and --only-missing are plain flags and leave
  // ListFormats off.
  const TCliOptions shard = ParseCliOptions({"--shard", "3/12", "--list", "--only-missing"});
  EXPECT_EQ(shard.ShardIndex, 3);
  EXPECT_EQ(shard.ShardCount, 12);
  EXPECT_TRUE(shard.ListFiles);
  EXPECT_TRUE(shard.OnlyMissing);
  EXPECT_FALSE(shard.ListFormats);
  EXPECT_EQ(ParseCliOptions({"--shard=1/1"}).ShardCount, 1);

  // Each message must equal ECliUsage::Message() exactly. K outside 1..N and N of zero get range
  // wordings, while an explicit sign, a third part and a number as large as 9999999999 all get the
  // "needs K/N" wording.
  struct {
    std::vector<std::string> arguments;
    const char* message;
  } bad[] = {
      {{"--bogus"}, "Unknown option: --bogus"},
      {{"--source"}, "Option --source needs a value"},
      {{"--recursive=1"}, "Option --recursive takes no value"},
      {{"--shard", "0/4"}, "Option --shard 0/4: the shard K must be between 1 and N (4)"},
      {{"--shard", "5/4"}, "Option --shard 5/4: the shard K must be between 1 and N (4)"},
      {{"--shard", "1/0"}, "Option --shard 1/0: the number of shards N must be at least 1"},
      {{"--shard", "text"}, "Option --shard needs K/N, two whole numbers such as 2/4, not \"text\""},
      {{"--shard", "+1/2"}, "Option --shard needs K/N, two whole numbers such as 2/4, not \"+1/2\""},
      {{"--shard", "1/2/3"}, "Option --shard needs K/N, two whole numbers such as 2/4, not \"1/2/3\""},
      {{"--shard", "1/9999999999"},
       "Option --shard needs K/N, two whole numbers such as 2/4, not \"1/9999999999\""},
      {{"--shard"}, "Option --shard needs a value"},
  };
  // A parse that returns counts as a failure of that row. An exception other than ECliUsage
  // escapes the loop and ends the whole test.
  for (const auto& c : bad) {
    SCOPED_TRACE(c.message);
    try {
      ParseCliOptions(c.arguments);
      ADD_FAILURE() << "no error";
    } catch (const ECliUsage& error) {
      EXPECT_EQ(error.Message(), c.message);
    }
  }
}

// --help, --list-formats and --version succeed and print to Out. An empty argument list and an
// unknown option are Refused, and the empty run points to --help on Err.
TEST_F(CliTest, HelpAndFormats) {
  EXPECT_EQ(Run({"--help"}), TCliExit::Success);
  EXPECT_NE(Out.find("Exit codes:"), std::string::npos);
  EXPECT_EQ(Run({"--list-formats"}), TCliExit::Success);
  EXPECT_NE(Out.find("\tWindows bitmap (*.bmp)\n"), std::string::npos);
  EXPECT_EQ(Run({}), TCliExit::Refused);
  EXPECT_NE(Err.find("--help"), std::string::npos);
  EXPECT_EQ(Run({"--what"}), TCliExit::Refused);
  EXPECT_EQ(Run({"--version"}), TCliExit::Success);
  EXPECT_EQ(Out, std::string("pixmill-cli ") + PIXMILL_VERSION + "\n");
}

// The template "File |f" puts each file name after "File ", and each -e line follows as an
// indented "name = value" line. Nothing reaches Err.
TEST_F(CliTest, AdHocJobLogsToStandardOutput) {
  EXPECT_EQ(Run({"--source", P("in"), "--dest", P("out"), "--format", "bmp", "-e", "Width",
                 "--log-format", "File |f"}),
            TCliExit::Success);
  EXPECT_EQ(Out, "File img0.bmp\n   Width = 3\nFile img1.bmp\n   Width = 4\n");
  EXPECT_EQ(Err, "");
  EXPECT_TRUE(fs::exists(root / "out/img1.bmp"));
}

TEST_F(CliTest, ShardListAndOnlyMissing) {
  const std::vector<std::string> job = {"--source", P("in"), "--dest", P("out"), "--format", "bmp", "-e", "Index"};
  // Takes the extra arguments by value and puts the common job in front of them.
  auto with = [&](std::vector<std::string> more) {
    more.insert(more.begin(), job.begin(), job.end());
    return more;
  };
  // With two inputs, shard 2/2 holds only img1. --list prints its source and destination separated
  // by a tab and writes nothing, so out/ is not created.
  EXPECT_EQ(Run(with({"--list", "--shard", "2/2"})), TCliExit::Success);
  EXPECT_EQ(Out, P("in/img1.bmp") + "\t" + P("out/img1.bmp") + "\n");
  EXPECT_FALSE(fs::exists(root / "out"));
  EXPECT_EQ(Run(with({"--shard", "2/2"})), TCliExit::Success);
  // Index is 2 even though img1 is the only file this shard converts.
  EXPECT_EQ(Out, "img1.bmp\n   Index = 2\n");
  // Only img1 exists in out/ now, so --only-missing converts img0 and logs a skip line for img1
  // instead of running its script.
  EXPECT_EQ(Run(with({"--only-missing"})), TCliExit::Success);
  EXPECT_EQ(Out, "img0.bmp\n   Index = 1\nimg1.bmp\n   skipped: the output exists and is not older than the input\n");
  // Both outputs exist now, so a listing with --only-missing prints nothing.
  EXPECT_EQ(Run(with({"--only-missing", "--list"})), TCliExit::Success);
  EXPECT_EQ(Out, "");
  // Exit codes as for a run: no format, bad shard.
  EXPECT_EQ(Run({"--source", P("in"), "--dest", P("out"), "--list"}), TCliExit::Error);
  EXPECT_NE(Err.find("No file format selected"), std::string::npos);
  // The bad shard is refused with nothing listed on Out.
  EXPECT_EQ(Run(with({"--list", "--shard", "3/2"})), TCliExit::Refused);
  EXPECT_EQ(Out, "");
  EXPECT_NE(Err.find("between 1 and N"), std::string::npos);
}

// The saved job has a script with an undefined symbol, a destination the command line later
// replaces, the template "|f", and OutputFormat -1 for no chosen format.
TEST_F(CliTest, JobFileAndOverrides) {
  TBatchJob job;
  job.Script = {"bogus"};
  job.Folder = P("in");
  job.DestFolder = P("elsewhere");
  job.FormatString = "|f";
  job.OutputFormat = -1;
  // The file name contains a space; the next run passes it as two bare words, which the parser
  // joins back together.
  SaveScriptFile(P("my job.bsc"), job);
  // The file alone: no format chosen, an error escapes the run.
  EXPECT_EQ(Run({P("my"), "job.bsc"}), TCliExit::Error);
  EXPECT_NE(Err.find("No file format selected"), std::string::npos);
  // With a format the script fails for every file.
  EXPECT_EQ(Run({P("my job.bsc"), "--format", "Windows bitmap (*.bmp)"}), TCliExit::FilesFailed);
  EXPECT_NE(Out.find(" --bogus: Undefined symbol: bogus"), std::string::npos);
  // No file converts, so the saved destination folder elsewhere/ is never created.
  EXPECT_FALSE(fs::exists(root / "elsewhere"));
  // A script file replaces the job's script; -e adds to it.
  std::ofstream(P("script.txt")) << ":k=2;\r\nk\r\n";
  // The script file's CRLF lines ":k=2;" and "k" replace "bogus", and the -e line follows them.
  // The definition logs no line, "k" is logged without its carriage return, and --dest overrides
  // the saved destination.
  EXPECT_EQ(Run({P("my job.bsc"), "--format=bmp", "--script", P("script.txt"), "-e", "k+1",
                 "--dest", P("out")}),
            TCliExit::Success);
  EXPECT_EQ(Out, "img0.bmp\n   k = 2\n   k+1 = 3\nimg1.bmp\n   k = 2\n   k+1 = 3\n");
}

// Each row gives the arguments, the exit code, and a text that must appear somewhere in Err.
// Unreadable job or script files exit with Error and name the file, while a source mask that
// matches nothing still succeeds.
TEST_F(CliTest, ExitCodes) {
  struct {
    std::vector<std::string> arguments;
    TCliExit code;
    const char* message;
  } cases[] = {
      {{"--dest", P("out"), "--format", "bmp"}, TCliExit::Refused,
       "error: Source or destination not specified"},
      {{"--source", P("in"), "--dest", P("in"), "--format", "bmp"}, TCliExit::Refused,
       "error: Destination must be different from source"},
      {{"--source", P("in"), "--dest", P("out"), "--format", "tiff"}, TCliExit::Refused,
       "Unknown output format: tiff"},
      {{P("missing.bsc")}, TCliExit::Error, "missing.bsc"},
      {{"--source", P("in"), "--dest", P("out"), "--format", "bmp", "--script", P("none.txt")},
       TCliExit::Error, "none.txt"},
      {{"--source", P("in/*.png"), "--dest", P("out"), "--format", "bmp"}, TCliExit::Success,
       "No files found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(Run(c.arguments), c.code);
    EXPECT_NE(Err.find(c.message), std::string::npos) << Err;
  }
}

TEST_F(CliTest, RealProgramAndCtrlC) {
  // Exit code of the real program for a file that fails.
  std::ofstream(P("in/broken.bmp")) << "BM";
  const std::string command = std::string(PIXMILL_CLI) + " --source '" + P("in") + "' --dest '" +
                              P("out") + "' --format bmp > /dev/null 2>&1";
  // std::system returns a wait status, which WIFEXITED and WEXITSTATUS decode.
  const int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 3);

  // An endless loop stops at Ctrl+C with exit code 1. The first log line
  // shows that the run (and so the Ctrl+C handler) has started.
  fs::remove(root / "in/broken.bmp");
  // The child's stdout goes into this pipe, so the parent can wait for the first log byte before
  // sending SIGINT.
  int pipeEnds[2];
  ASSERT_EQ(pipe(pipeEnds), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const std::string source = P("in"), dest = P("out2");
    // In the child, stdout goes to the pipe, stderr goes to /dev/null, and the unused read end is
    // closed.
    const int null = open("/dev/null", O_WRONLY);
    dup2(pipeEnds[1], 1);
    dup2(null, 2);
    close(pipeEnds[0]);
    execl(PIXMILL_CLI, PIXMILL_CLI, "--source", source.c_str(), "--dest", dest.c_str(), "--format",
          "bmp", "-e", "@top", "-e", "goto(@top)", static_cast<char*>(nullptr));
    // This is reached only if execl fails. _exit stops the forked copy of the test process at
    // once, without running its exit handlers.
    _exit(127);
  }
  // The parent must close its write end, or the read loop below would never see end of file after
  // the child exits.
  close(pipeEnds[1]);
  char c = 0;
  ASSERT_EQ(read(pipeEnds[0], &c, 1), 1);
  // After SIGINT, the rest of stdout is read until the child's exit closes the pipe.
  kill(child, SIGINT);
  std::string rest;
  while (read(pipeEnds[0], &c, 1) == 1) rest += c;
  close(pipeEnds[0]);
  int childStatus = 0;
  waitpid(child, &childStatus, 0);
  ASSERT_TRUE(WIFEXITED(childStatus));
  EXPECT_NE(rest.find("Operation aborted"), std::string::npos) << rest;
  EXPECT_EQ(WEXITSTATUS(childStatus), 1);
}

TEST_F(CliTest, ProgressLineOnANarrowTerminal) {
  // stderr is a terminal 3 columns wide, and a file name holds an escape
  // sequence: the run still succeeds and the name's control characters
  // never reach the terminal.
  fs::rename(root / "in/img1.bmp", root / "in/\x1b[31mred.bmp");
  // In this pseudo-terminal pair, the slave end becomes the program's stderr and the master end
  // collects what was shown.
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  const int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(slave, 0);
  winsize size{};
  size.ws_row = 24;
  size.ws_col = 3;
  // This makes the slave's window 24 rows by 3 columns.
  ASSERT_EQ(ioctl(slave, TIOCSWINSZ, &size), 0);
  std::FILE* err = fdopen(slave, "w");
  std::FILE* out = std::tmpfile();
  const TCliExit code = RunCli({"--source", P("in"), "--dest", P("out"), "--format", "bmp"}, out, err,
                               nullptr, true);
  std::fclose(err);
  Out = ReadAll(out);
  std::fclose(out);
  std::string terminal;
  // With the master non-blocking, read returns -1 once no data is left instead of waiting, and the
  // loop ends.
  fcntl(master, F_SETFL, O_NONBLOCK);
  char buffer[4096];
  for (ssize_t n; (n = read(master, buffer, sizeof buffer)) > 0;) terminal.append(buffer, static_cast<std::size_t>(n));
  close(master);
  EXPECT_EQ(code, TCliExit::Success);
  // The log on Out keeps the name's bytes unchanged, and the renamed file is listed first.
  EXPECT_EQ(Out, "\x1b[31mred.bmp\nimg0.bmp\n");
  // On the terminal the escape byte shows as "?", and the raw sequence never appears.
  EXPECT_NE(terminal.find("?[31mred.bmp"), std::string::npos) << terminal;
  EXPECT_EQ(terminal.find("\x1b[31m"), std::string::npos);
}

// The real program loads the format plug-ins built beside it, converts
// through them, and lists their formats.
TEST_F(CliTest, RealProgramUsesTheFormatPlugInsBuiltBesideIt) {
  const std::string list = P("formats.txt");
  // std::system returns 0 only when the program exits normally with status 0. The listing must
  // contain a TIFF entry.
  ASSERT_EQ(std::system((std::string(PIXMILL_CLI) + " --list-formats > '" + list + "'").c_str()), 0);
  std::stringstream formats;
  formats << std::ifstream(list).rdbuf();
  EXPECT_NE(formats.str().find("\tTIFF image (*.tif)\n"), std::string::npos) << formats.str();

  // in/ already exists from SetUp, so this creates nothing.
  fs::create_directories(P("in"));
  TLinearBitmap image(9, 7, TPixelFormat::BGR24);
  image.FillColor(0x336699);
  image.SaveToFile(P("in/a.bmp"));
  // SetPluginOptions is an -e script line. The single shell quotes keep its parentheses and double
  // quotes intact.
  const std::string command = std::string(PIXMILL_CLI) + " --source '" + P("in") + "' --dest '" + P("out") +
                              "' --format tif -e 'SetPluginOptions(\"compression=deflate\")' > /dev/null 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0);
  std::stringstream info;
  info << std::ifstream(P("out/a.tif")).rdbuf();
  // "II*\0" is the little-endian TIFF signature.
  EXPECT_EQ(info.str().substr(0, 4), std::string("II*\0", 4));
}
