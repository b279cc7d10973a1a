// The 35 script commands in command order. The texts are what the command
// list shows; the command index of the interpreter is built from them, so a
// command name is the text before its first '('.
#pragma once

#include <array>
#include <string>
#include <string_view>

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

// Command texts; entry i is command number i + 1.
inline constexpr std::array<std::string_view, CommandCount> CommandTexts = {
    "AdaptiveNoiseReduction(FilterSize,SmoothStrenght,ColorNoise,Pyramid | Gauss)",
    "AutoColorCorrection(Saturation | Luminance | RGB)",
    "Deinterlace(Odd | Even,Level)",
    "MakeGrayscale",
    "Invert",
    "MaxSize(MaxWidth,MaxHeight)",
    "Mirror",
    "Resize(Width,Height,Bilinear | Pixel | Wiener | Lanczos | Blackman | Cubic | Sinc | Fract)",
    "Rotate(AngleDeg,#BackgroundColor)",
    "Make24bit",
    "SetPluginOptions(OptionString)",
    "SkipNextIf(Condition)",
    "JPEGFilter",
    "MedianFilter(WindowSize)",
    "Smooth(Strength)",
    "SetJPEGSizeLimit(ByteSize)",
    "SetJPEGQuality(Quality)",
    "SetPNGQuality(Quality)",
    "Make8bit",
    "Sharpen(Strength,EdgeDetection,NoiseThreshold)",
    "goto(@Label)",
    "SetPNGFilter(MinSum | Runs | TryAll | None)",
    "AddText(X,Y,Text,Font,Size,#Color)",
    "Stamp(X,Y,FileName)",
    "ResizeCanvas(Width,Height,X,Y,#Color)",
    "AutoBlackWhitePoint",
    "Deskew(#BackgroundColor)",
    "Filter(MaskFileName.fir)",
    "RegisterWithPrevious(MaxShift,MaxScale)",
    "ClearEXIF",
    "IncreaseLocalContrast(Contrast,FilterSize,Saturation,LowGamma,HighGamma,EdgeDetect)",
    "LensCorrection(R,G,B,X,Y)",
    "CombineWithPrevious(if(p1>p2,p1,p2))",
    "CopyToClipboard",
    "ApplyColorMap(FileName)",
};

// The index key of a command text: the text up to and including its first
// '(', or the whole text followed by '('.
inline std::string CommandKey(std::string_view text) {
  const std::size_t paren = text.find('(');
  if (paren == std::string_view::npos) return std::string(text) + "(";
  return std::string(text.substr(0, paren + 1));
}

// The command's name: its key without the '('.
inline std::string_view CommandName(TBatchCommand command) {
  const std::string_view text = CommandTexts[static_cast<int>(command) - 1];
  return text.substr(0, text.find('('));
}
