// The batch host of pixmill-cli.
#include "ConsoleHost.h"

#include <errno.h>  // program_invocation_short_name
#include <sys/ioctl.h>
#include <unistd.h>

#include "Exceptions.h"

TConsoleHost::TConsoleHost(TBatchJob job, std::string outputFormat, std::FILE* out,
                           std::FILE* err, const volatile std::sig_atomic_t* cancelFlag,
                           bool showProgress)
    : Job(std::move(job)),
      OutputFormat(std::move(outputFormat)),
      Out(out),
      Err(err),
      CancelFlag(cancelFlag),
      ShowProgress(showProgress) {}

TConsoleHost::~TConsoleHost() { DestroyProgress(); }

std::string TConsoleHost::ScriptLine(int index) {
  if (index < 0 || index >= ScriptLineCount()) return {};
  return Job.Script[static_cast<std::size_t>(index)];
}

void TConsoleHost::AddLogLine(const std::string& line) {
  Log.push_back(line);
  ClearProgressLine();
  std::fputs(line.c_str(), Out);
  std::fputc('\n', Out);
  std::fflush(Out);
  DrawProgressLine();
}

TMessageResult TConsoleHost::ShowMessage(TMessageKind kind, const std::string& text) {
  Messages.push_back(kind);
  ClearProgressLine();
  // Named after the running program: pixmill-cli, or pixmill when the
  // desktop program runs a job without a display.
  std::fprintf(Err, "%s: %s%s\n", program_invocation_short_name,
               kind == TMessageKind::Error ? "error: " : "", text.c_str());
  std::fflush(Err);
  DrawProgressLine();
  // Nobody can answer a question here; a confirmation is declined.
  return kind == TMessageKind::Confirmation ? TMessageResult::Cancel : TMessageResult::Ok;
}

void TConsoleHost::StartProgress(int maximum, bool /*withText*/) {
  ProgressActive = true;
  Total = maximum > 0 ? maximum + 1 : 1;
  Done = 0;
  DrawProgressLine();
}

void TConsoleHost::SetProgressText(const std::string& text) {
  Estimate = text;
  DrawProgressLine();
}

void TConsoleHost::SetProgressPosition(int position) {
  Done = position + 1;
  CurrentFile.clear();
  DrawProgressLine();
}

void TConsoleHost::SetProgressFile(const std::string& path) {
  // A file name may hold any byte but '/' and NUL; control characters would
  // reach the terminal as commands.
  CurrentFile = path;
  for (char& c : CurrentFile)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  DrawProgressLine();
}

bool TConsoleHost::PollCancel() { return CancelFlag && *CancelFlag != 0; }

void TConsoleHost::DestroyProgress() noexcept {
  ClearProgressLine();
  ProgressActive = false;
}

void TConsoleHost::CopyToClipboard(std::span<const std::uint8_t> /*dib*/) {
  throw Exception("Clipboard not available");
}

void TConsoleHost::ClearProgressLine() {
  if (!ProgressDrawn) return;
  std::fputs("\r\x1b[K", Err);
  std::fflush(Err);
  ProgressDrawn = false;
}

void TConsoleHost::DrawProgressLine() {
  if (!ShowProgress || !ProgressActive) return;
  std::string line = std::to_string(Done) + "/" + std::to_string(Total);
  if (!Estimate.empty()) line += "  " + Estimate;
  if (!CurrentFile.empty()) line += "  " + CurrentFile;
  // One line: cut to the terminal's width, keeping the end of a long path
  // and starting at a whole UTF-8 character. Very narrow terminals get 80
  // columns and wrap.
  std::size_t width = 80;
  winsize size{};
  if (ioctl(fileno(Err), TIOCGWINSZ, &size) == 0 && size.ws_col >= 8) width = size.ws_col;
  if (line.size() > width - 1) {
    std::size_t from = line.size() - (width - 4);
    while (from < line.size() && (static_cast<unsigned char>(line[from]) & 0xC0) == 0x80) ++from;
    line = "..." + line.substr(from);
  }
  std::fprintf(Err, "\r\x1b[K%s", line.c_str());
  std::fflush(Err);
  ProgressDrawn = true;
}
