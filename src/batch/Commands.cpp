// Command execution: each of the 35 commands reads its arguments in table
// order (bounds written where they are read) and calls its operation on the
// working image. A command whose operation is not built yet fails with
// "Command not available: " + its name, after reading its arguments.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "BatchFormats.h"
#include "BitmapConversion.h"
#include "BitmapResize.h"
#include "ExpressionEval.h"
#include "FloatMapWienerInterpolation.h"
#include "FractalInterpolation.h"
#include "Interpolation.h"
#include "ScriptInterpreter.h"

namespace {

// The largest int, used as the upper bound where a size, limit or coordinate has no smaller cap of
// its own.
constexpr int MaxInt = 2147483647;

// Each arm that ends here has read and checked its arguments first, so a bad argument is reported
// before "Command not available".
[[noreturn]] void NotAvailable(TBatchCommand command) {
  throw Exception("Command not available: " + std::string(CommandName(command)));
}

// Commands 29 and 33 arm the previous-image mechanism on their first use.
bool ArmPreviousImage(TBatchRunState& run) {
  if (run.PreviousImage) return false;
  // The empty bitmap marks the mechanism as armed; the caller then returns at once, so the first
  // use of either command does nothing and reads none of its arguments.
  run.PreviousImage = std::make_unique<TLinearBitmap>();
  return true;
}

}  // namespace

// Every case returns, throws or ends in the noreturn NotAvailable, so no case falls into the next
// one.
void TScriptInterpreter::ExecuteCommand(TBatchCommand command) {
  // Taken once; the format changes made by PrepareTrueColor and ChangePixelFormat work on this
  // same object.
  TLinearBitmap& image = *Run.WorkImage;
  using C = TBatchCommand;
  switch (command) {
    case C::AdaptiveNoiseReduction: {
      PrepareTrueColor();
      IntegerArgument(3, 15);     // FilterSize
      IntegerArgument(0, 1000);   // SmoothStrenght
      IntegerArgument(0, 1000);   // ColorNoise
      const char method = KeywordArgument();
      // Only 'G' and 'P' are accepted; any other keyword fails before the command is reported as
      // not available.
      if (method != 'G' && method != 'P') throw Exception("Invalid argument");
      NotAvailable(command);
    }
    case C::AutoColorCorrection: {
      PrepareTrueColor();
      const char mode = KeywordArgument();
      if (mode != 'S' && mode != 'R' && mode != 'L') throw Exception("Invalid argument");
      NotAvailable(command);
    }
    case C::Deinterlace: {
      PrepareTrueColor();
      KeywordArgument();  // O = odd field, anything else even
      // The level is optional, so a bare Deinterlace(Odd) is valid.
      if (MoreArguments()) IntegerArgument(0, 255);
      NotAvailable(command);
    }
    case C::MakeGrayscale:
      MakeGrayscale(image, ImageGamma());
      return;
    case C::Invert:
    case C::Mirror:
    case C::JPEGFilter:
      NotAvailable(command);
    case C::Make8bit:
      Make8bit(image, 512);
      return;
    case C::MaxSize: {
      const int maxWidth = IntegerArgument(1, MaxInt);
      const int maxHeight = IntegerArgument(1, MaxInt);
      // Only shrinks: an image already within both limits is left untouched, and nothing is ever
      // enlarged.
      if (image.Width <= maxWidth && image.Height <= maxHeight) return;
      // The smaller ratio keeps the aspect, e.g. 4000x3000 into 1000x1000 gives min(0.25, 0.333) =
      // 0.25 and so 1000x750.
      const double scale = std::min(static_cast<double>(maxWidth) / image.Width,
                                    static_cast<double>(maxHeight) / image.Height);
      // A very thin image can round a side to zero, e.g. 10000x1 into 100x100 gives 0.01 and a
      // height of 0, which is raised to 1.
      const int width = std::max(1, static_cast<int>(std::nearbyint(image.Width * scale)));
      const int height = std::max(1, static_cast<int>(std::nearbyint(image.Height * scale)));
      PrepareTrueColor();
      const float gamma = ImageGamma();
      // The image shrinks on both sides, so the Wiener entry resamples with
      // its Lanczos-2 filter in linear light.
      ResizeWiener(image, width, height, gamma, nullptr, 4);
      // The alpha channel is resized to the same size so that it still matches the image at the
      // save.
      if (TLinearBitmap* alpha = PNGAlphaChannel()) ResizeBilinear(*alpha, width, height, gamma);
      return;
    }
    case C::Resize: {
      const int width = IntegerArgument(1, 65536);
      const int height = IntegerArgument(1, 65536);
      std::string method = "bilinear";
      if (MoreArguments()) {
        method = NextArgument();
        // Only ASCII letters are lowered, so method names match regardless of case.
        for (char& c : method)
          if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      }
      static constexpr const char* Methods[] = {"bilinear", "pixel", "wiener", "lanczos",
                                                "blackman", "cubic", "sinc",   "fract"};
      bool known = false;
      for (const char* m : Methods) known = known || method == m;
      // An unknown method fails before the image is touched.
      if (!known) throw Exception("Invalid resampling method");
      // This branch skips PrepareTrueColor, so a palette image stays a palette image.
      if (method == "pixel") {
        // The alpha channel keeps its size and is dropped at the save.
        ResizeNearest(image, width, height);
        return;
      }
      PrepareTrueColor();
      const float gamma = ImageGamma();
      if (method == "bilinear") {
        ResizeBilinear(image, width, height, gamma);
      } else if (method == "cubic") {
        ResizeFiltered(image, width, height, 1, nullptr, CubicSplineFilter);
      } else if (method == "sinc") {
        ResizeFiltered(image, width, height, 1, nullptr, SincFilter);
      } else if (method == "blackman") {
        ResizeFiltered(image, width, height, 1, nullptr, BlackmanFilter);
      } else if (method == "lanczos") {
        // The order is an optional fourth argument, read only for lanczos (2 or 3, default 3).
        const int order = IntegerArgument(2, 3, 3);
        ResizeFiltered(image, width, height, 1, nullptr, order == 2 ? Lanczos2Filter : Lanczos3Filter);
      } else if (method == "wiener") {
        // Only an enlargement on both sides reads the window size; anything
        // else is a bilinear resize.
        if (image.Width < width && image.Height < height) {
          // Read only in this branch, so a window given for a shrink is left unread.
          int window = IntegerArgument(4, 16, 4);
          // An odd window is raised to the next even size, e.g. 5 becomes 6 and 15 becomes 16.
          if (window % 2 != 0) ++window;
          ResizeWiener(image, width, height, gamma, nullptr, window);
        } else {
          ResizeBilinear(image, width, height, gamma);
        }
      } else {  // fract: double while both sides are short, then bilinear
        // Checked before any enlargement, so a refused target leaves the image as it was.
        CheckFractalEnlargement(image, width, height);
        while (image.Width < width && image.Height < height) EnlargeFractal(image, nullptr, 8.0, 0.01);
        ResizeBilinear(image, width, height, gamma);
      }
      // Reached by every method except pixel, so the alpha channel follows each resampled size.
      if (TLinearBitmap* alpha = PNGAlphaChannel()) ResizeBilinear(*alpha, width, height, gamma);
      return;
    }
    case C::Rotate: {
      // The radians and the optional colour (default 0) are computed and the colour is read, so a
      // bad colour still fails first.
      const long double degrees = NumberArgument(-5000, 5000);
      [[maybe_unused]] const long double radians = degrees * std::numbers::pi_v<long double> / 180;
      [[maybe_unused]] const std::uint32_t color = MoreArguments() ? ColorArgument() : 0;
      NotAvailable(command);
    }
    case C::Make24bit:
      image.ChangePixelFormat(TPixelFormat::BGR24);
      return;
    case C::SetPluginOptions:
      SetPluginOptionText(TextArgument());
      return;
    case C::SkipNextIf:
      // Any nonzero result sets SkipNext; it is evaluated against the global symbols.
      SkipNext = EvaluateExpression(NextArgument(), GlobalSymbols.get(), true) != 0;
      return;
    case C::MedianFilter:
      IntegerArgument(2, 1000);  // WindowSize
      NotAvailable(command);
    case C::Smooth:
      PrepareTrueColor();
      // The lower bound keeps the strength above zero.
      NumberArgument(0.00001L, 100000000);  // Strength
      NotAvailable(command);
    case C::SetJPEGSizeLimit:
      SetJPEGSizeLimit(IntegerArgument(0, MaxInt));
      return;
    case C::SetJPEGQuality:
      SetJPEGQuality(IntegerArgument(1, 100));
      return;
    case C::SetPNGQuality:
      // The argument runs from -1000 to 0 and is negated, so SetPNGQuality(-20) sets a loss level
      // of 20 and 0 means none.
      SetPNGLossLevel(-IntegerArgument(-1000, 0));
      return;
    case C::Sharpen:
      PrepareTrueColor();
      // The three arguments come as a set: once any is given, Strength and EdgeDetection must both
      // be present.
      if (MoreArguments()) {
        NumberArgument(0, 1000);    // Strength
        NumberArgument(0, 100);     // EdgeDetection
        NumberArgument(0, 100, 0);  // NoiseThreshold
      }
      NotAvailable(command);
    case C::Goto:
      Goto();
      return;
    case C::SetPNGFilter: {
      // Each keyword selects its own filter mode value; any other keyword fails.
      switch (KeywordArgument()) {
        case 'M': SetPNGFilterMode(-1); return;
        case 'R': SetPNGFilterMode(-2); return;
        case 'T': SetPNGFilterMode(-3); return;
        case 'N': SetPNGFilterMode(0); return;
        default: throw Exception("Invalid argument");
      }
    }
    case C::AddText: {
      // The lower bound of -1 lets X and Y name the centre.
      IntegerArgument(-1, MaxInt);  // X (Center is -1)
      IntegerArgument(-1, MaxInt);  // Y
      TextArgument();
      if (MoreArguments()) NextArgument();                // font name
      if (MoreArguments()) IntegerArgument(-10000, 10000);  // size
      if (MoreArguments()) ColorArgument();
      NotAvailable(command);
    }
    case C::Stamp:
      IntegerArgument(-1, MaxInt);  // X
      IntegerArgument(-1, MaxInt);  // Y
      TextArgument();               // file name
      NotAvailable(command);
    case C::ResizeCanvas: {
      const int width = IntegerArgument(1, 65536);
      const int height = IntegerArgument(1, 65536);
      const int x = IntegerArgument(-65536, 65536);
      const int y = IntegerArgument(-65536, 65536);
      if (!MoreArguments()) {
        // Without a colour, the new area is filled with 0 in the image's current format and the
        // format does not change.
        image.ResizeCanvas(width, height, x, y, 0);
      } else {
        const std::uint32_t color = ColorArgument();
        // The fill colour needs true colour; the result goes back to the
        // fixed 3-3-2 palette.
        const bool colorPalette =
            image.PixelFormat == TPixelFormat::Palette8 && !image.IsGrayscale();
        if (colorPalette) image.ChangePixelFormat(TPixelFormat::BGR24);
        image.ResizeCanvas(width, height, x, y, color);
        if (colorPalette) image.ChangePixelFormat(TPixelFormat::Palette8);
      }
      // The alpha canvas grows or shrinks the same way, with its new area set to 0.
      if (TLinearBitmap* alpha = PNGAlphaChannel()) alpha->ResizeCanvas(width, height, x, y, 0);
      return;
    }
    case C::AutoBlackWhitePoint:
      PrepareTrueColor();
      NotAvailable(command);
    case C::Deskew:
      PrepareTrueColor();
      if (MoreArguments()) ColorArgument();
      NotAvailable(command);
    case C::Filter:
      PrepareTrueColor();
      NextArgument();  // kernel file name, not evaluated
      NotAvailable(command);
    case C::RegisterWithPrevious: {
      // Both the format check and the arguments come only after the first use.
      if (ArmPreviousImage(Run)) return;
      const TLinearBitmap& previous = *Run.PreviousImage;
      // Tested before any argument is read, so a format mismatch fails ahead of argument errors.
      if (previous.PixelFormat != image.PixelFormat)
        throw Exception("Images must have the same pixel format");
      const int maxShift = IntegerArgument(0, 20);
      // A shift of 0 asks for no registration, so only the optional scale part remains.
      if (maxShift > 0) NotAvailable(command);
      if (!MoreArguments()) return;
      // The sizes are compared only when a scale argument is given.
      if (previous.Width != image.Width || previous.Height != image.Height)
        throw Exception("Images must have the same dimensions");
      // The percentage becomes a fraction, e.g. 50 gives 0.5; a scale of at most 0.0001 counts as
      // none, and the command ends there.
      const long double scale = NumberArgument(0, 50) / 100;
      if (scale <= 0.0001L) return;
      NotAvailable(command);
    }
    case C::ClearEXIF:
      Run.ReleaseSourceExif();
      return;
    case C::IncreaseLocalContrast:
      NumberArgument(1, 1000);      // Contrast
      NumberArgument(1, 1000);      // FilterSize
      NumberArgument(0, 100, 0);    // Saturation
      IntegerArgument(0, 100, 0);   // LowGamma
      IntegerArgument(0, 100, 0);   // HighGamma
      NumberArgument(0, 100, 0);    // EdgeDetect
      NotAvailable(command);
    case C::LensCorrection:
      for (int i = 0; i < 3; ++i) NumberArgument(-10000, 10000);   // R, G, B
      for (int i = 0; i < 2; ++i) NumberArgument(-100000, 100000);  // X, Y
      NotAvailable(command);
    case C::CombineWithPrevious: {
      if (ArmPreviousImage(Run)) return;
      const TLinearBitmap& previous = *Run.PreviousImage;
      if (previous.PixelFormat != image.PixelFormat)
        throw Exception("Images must have the same pixel format");
      // Unlike RegisterWithPrevious, the sizes are checked before the expression is read.
      if (previous.Width != image.Width || previous.Height != image.Height)
        throw Exception("Images must have the same size");
      NextArgument();  // the pixel expression, evaluated per byte pair
      NotAvailable(command);
    }
    case C::CopyToClipboard: {
      // An image without data, or one whose DIB comes out empty, copies nothing and does not fail.
      if (!image.HasData) return;
      const std::vector<std::uint8_t> dib = image.BuildDIB();
      if (!dib.empty()) Run.Host.CopyToClipboard(dib);
      return;
    }
    case C::ApplyColorMap:
      NextArgument();  // colour map file name, not evaluated
      NotAvailable(command);
  }
  // Reached only by a value outside the named commands, such as 0 or 36, and reports it by number
  // since it has no name.
  throw Exception("Command not available: " + std::to_string(static_cast<int>(command)));
}
