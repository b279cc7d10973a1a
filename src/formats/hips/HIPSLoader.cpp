// The HIPS format object: loads through ReadHIPS (HIPSReader.cpp).
#include "HIPSLoader.h"

void THIPSLoader::LoadFromStream(TBaseStream& stream, const std::string&, TLinearBitmap& bitmap) {
  ReadHIPS(stream, bitmap);
}
