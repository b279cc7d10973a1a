// The 35 script commands: one row each, in command order, holding the
// command, its text and its executor. The interpreter's command index, the
// desktop command list and the interpreter all read this table; a command
// name is the text before its first '('.
//
// Every command has its own executor, named like the command, in the file of
// its operation family (ResizeCommands.cpp, FilterCommands.cpp, ...). An
// executor reads its arguments, one line each with the bounds written where
// they are read, and then runs its operation on the working image; one whose
// operation is not built yet ends with NotAvailable instead.
//
// Building such a command touches one executor and at most its row: keep the
// argument lines, replace the NotAvailable call with the operation (the
// row changes only if the executor is renamed or replaced). The index, the
// command list and the argument errors follow without further edits.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

class TLinearBitmap;
class TScriptInterpreter;

enum class TBatchCommand : int {
  AdaptiveNoiseReduction = 1,
  AutoColorCorrection,
  Deinterlace,
  MakeGrayscale,
  Invert,
  MaxSize,
  Mirror,
  Resize,
  Rotate,
  Make24bit,
  SetPluginOptions,
  SkipNextIf,
  JPEGFilter,
  MedianFilter,
  Smooth,
  SetJPEGSizeLimit,
  SetJPEGQuality,
  SetPNGQuality,
  Make8bit,
  Sharpen,
  Goto,
  SetPNGFilter,
  AddText,
  Stamp,
  ResizeCanvas,
  AutoBlackWhitePoint,
  Deskew,
  Filter,
  RegisterWithPrevious,
  ClearEXIF,
  IncreaseLocalContrast,
  LensCorrection,
  CombineWithPrevious,
  CopyToClipboard,
  ApplyColorMap,
};

inline constexpr int CommandCount = 35;

// An executor runs its command on the working image, reading the command's
// arguments from `script`.
using TCommandExecutor = void(TScriptInterpreter& script, TLinearBitmap& image);

// The executors, named like their commands, by operation family.
namespace Exec {
TCommandExecutor MaxSize, Resize, ResizeCanvas;                            // ResizeCommands.cpp
TCommandExecutor MakeGrayscale, Make24bit, Make8bit;                       // PixelFormatCommands.cpp
TCommandExecutor SetPluginOptions, SetJPEGSizeLimit, SetJPEGQuality,       // WriterCommands.cpp
    SetPNGQuality, SetPNGFilter, ClearEXIF, CopyToClipboard;
TCommandExecutor SkipNextIf, Goto;                                         // FlowCommands.cpp
TCommandExecutor RegisterWithPrevious, CombineWithPrevious;                // PreviousImageCommands.cpp
TCommandExecutor AdaptiveNoiseReduction, Deinterlace, JPEGFilter;          // NoiseCommands.cpp
TCommandExecutor MedianFilter, Smooth, Sharpen, Filter;                    // FilterCommands.cpp
TCommandExecutor AutoColorCorrection, Invert, AutoBlackWhitePoint,         // ColorCommands.cpp
    IncreaseLocalContrast, ApplyColorMap;
TCommandExecutor Mirror, Rotate, Deskew, LensCorrection;                   // GeometryCommands.cpp
TCommandExecutor AddText, Stamp;                                           // TextCommands.cpp
}  // namespace Exec

struct TCommandRow {
  TBatchCommand Command;
  // What the command list shows; the texts are the system's own.
  std::string_view Text;
  TCommandExecutor* Execute;
};

// Row i is command number i + 1.
inline constexpr auto CommandRows = [] {
  using C = TBatchCommand;
  return std::to_array<TCommandRow>({
      {C::AdaptiveNoiseReduction, "AdaptiveNoiseReduction(FilterSize,SmoothStrenght,ColorNoise,Pyramid | Gauss)", Exec::AdaptiveNoiseReduction},
      {C::AutoColorCorrection, "AutoColorCorrection(Saturation | Luminance | RGB)", Exec::AutoColorCorrection},
      {C::Deinterlace, "Deinterlace(Odd | Even,Level)", Exec::Deinterlace},
      {C::MakeGrayscale, "MakeGrayscale", Exec::MakeGrayscale},
      {C::Invert, "Invert", Exec::Invert},
      {C::MaxSize, "MaxSize(MaxWidth,MaxHeight)", Exec::MaxSize},
      {C::Mirror, "Mirror", Exec::Mirror},
      {C::Resize, "Resize(Width,Height,Bilinear | Pixel | Wiener | Lanczos | Blackman | Cubic | Sinc | Fract)", Exec::Resize},
      {C::Rotate, "Rotate(AngleDeg,#BackgroundColor)", Exec::Rotate},
      {C::Make24bit, "Make24bit", Exec::Make24bit},
      {C::SetPluginOptions, "SetPluginOptions(OptionString)", Exec::SetPluginOptions},
      {C::SkipNextIf, "SkipNextIf(Condition)", Exec::SkipNextIf},
      {C::JPEGFilter, "JPEGFilter", Exec::JPEGFilter},
      {C::MedianFilter, "MedianFilter(WindowSize)", Exec::MedianFilter},
      {C::Smooth, "Smooth(Strength)", Exec::Smooth},
      {C::SetJPEGSizeLimit, "SetJPEGSizeLimit(ByteSize)", Exec::SetJPEGSizeLimit},
      {C::SetJPEGQuality, "SetJPEGQuality(Quality)", Exec::SetJPEGQuality},
      {C::SetPNGQuality, "SetPNGQuality(Quality)", Exec::SetPNGQuality},
      {C::Make8bit, "Make8bit", Exec::Make8bit},
      {C::Sharpen, "Sharpen(Strength,EdgeDetection,NoiseThreshold)", Exec::Sharpen},
      {C::Goto, "goto(@Label)", Exec::Goto},
      {C::SetPNGFilter, "SetPNGFilter(MinSum | Runs | TryAll | None)", Exec::SetPNGFilter},
      {C::AddText, "AddText(X,Y,Text,Font,Size,#Color)", Exec::AddText},
      {C::Stamp, "Stamp(X,Y,FileName)", Exec::Stamp},
      {C::ResizeCanvas, "ResizeCanvas(Width,Height,X,Y,#Color)", Exec::ResizeCanvas},
      {C::AutoBlackWhitePoint, "AutoBlackWhitePoint", Exec::AutoBlackWhitePoint},
      {C::Deskew, "Deskew(#BackgroundColor)", Exec::Deskew},
      {C::Filter, "Filter(MaskFileName.fir)", Exec::Filter},
      {C::RegisterWithPrevious, "RegisterWithPrevious(MaxShift,MaxScale)", Exec::RegisterWithPrevious},
      {C::ClearEXIF, "ClearEXIF", Exec::ClearEXIF},
      {C::IncreaseLocalContrast, "IncreaseLocalContrast(Contrast,FilterSize,Saturation,LowGamma,HighGamma,EdgeDetect)", Exec::IncreaseLocalContrast},
      {C::LensCorrection, "LensCorrection(R,G,B,X,Y)", Exec::LensCorrection},
      {C::CombineWithPrevious, "CombineWithPrevious(if(p1>p2,p1,p2))", Exec::CombineWithPrevious},
      {C::CopyToClipboard, "CopyToClipboard", Exec::CopyToClipboard},
      {C::ApplyColorMap, "ApplyColorMap(FileName)", Exec::ApplyColorMap},
  });
}();

constexpr bool RowsInCommandOrder() {
  for (std::size_t i = 0; i < CommandRows.size(); ++i)
    if (static_cast<std::size_t>(CommandRows[i].Command) != i + 1) return false;
  return true;
}
static_assert(CommandRows.size() == CommandCount, "one row per command");
// (Whether every row has an executor is a test: the sanitizer builds cannot
// compare function addresses at compile time.)
static_assert(RowsInCommandOrder(), "row i holds command i + 1");

constexpr const TCommandRow& CommandRow(TBatchCommand command) {
  return CommandRows[static_cast<std::size_t>(command) - 1];
}

// The index key of a command text: the text up to and including its first
// '(', or the whole text followed by '('.
inline std::string CommandKey(std::string_view text) {
  const std::size_t paren = text.find('(');
  if (paren == std::string_view::npos) return std::string(text) + "(";
  return std::string(text.substr(0, paren + 1));
}

// The command's name: its key without the '('.
constexpr std::string_view CommandName(TBatchCommand command) {
  const std::string_view text = CommandRow(command).Text;
  return text.substr(0, text.find('('));
}

// Fails with "Command not available: " + the command's name.
[[noreturn]] void NotAvailable(TBatchCommand command);
