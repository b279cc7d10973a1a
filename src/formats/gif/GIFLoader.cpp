// The GIF format object: loads through ReadGIF (GIFReader.cpp) and saves
// through WriteGIF (GIFWriter.cpp) with its reduction settings.
#include "GIFLoader.h"

#include "LinarBitmap.h"

void TGIFLoader::LoadFromStream(TBaseStream& stream, const std::string&, TLinearBitmap& bitmap) {
  ReadGIF(stream, bitmap);
}

void TGIFLoader::SaveToStream(TBaseStream& stream, const std::string&, const TLinearBitmap& bitmap) {
  if (bitmap.PixelFormat == TPixelFormat::BGR24) {
    ReductionBits = 8;
    ReductionMethod = GIFReduceOptimizedPalette;
    DitherMethod = TDitherMethod::FloydSteinberg;
  }
  WriteGIF(stream, bitmap, ReductionBits, DitherMethod);
}
