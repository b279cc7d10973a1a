// The BMP format object: loads through ReadBMP (BMPReader.cpp) and saves
// through WriteBMP (BMPWriter.cpp).
#include "BMPLoader.h"

void TBMPLoader::LoadFromStream(TBaseStream& stream, const std::string&, TLinearBitmap& bitmap) {
  ReadBMP(stream, bitmap);
}

void TBMPLoader::SaveToStream(TBaseStream& stream, const std::string&, const TLinearBitmap& bitmap) {
  WriteBMP(stream, bitmap);
}
