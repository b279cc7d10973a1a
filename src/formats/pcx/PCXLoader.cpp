// The PCX format object: loads through ReadPCX (PCXReader.cpp) and saves
// through WritePCX (PCXWriter.cpp).
#include "PCXLoader.h"

void TPCXLoader::LoadFromStream(TBaseStream& stream, const std::string&, TLinearBitmap& bitmap) {
  ReadPCX(stream, bitmap);
}

void TPCXLoader::SaveToStream(TBaseStream& stream, const std::string&, const TLinearBitmap& bitmap) {
  WritePCX(stream, bitmap);
}
