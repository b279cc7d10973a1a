// Base bridges of TBitmapLoader (temporary).
#include "BitmapLoaders.h"
#include "Exceptions.h"
void TBitmapLoader::LoadFromStream(TBaseStream&, const std::string&, TLinearBitmap&) { throw Exception("x"); }
void TBitmapLoader::SaveToStream(TBaseStream&, const std::string&, const TLinearBitmap&) { throw Exception("x"); }
void TBitmapLoader::LoadFromFile(const std::string&, const std::string&, TLinearBitmap&) { throw Exception("x"); }
void TBitmapLoader::SaveToFile(const std::string&, const std::string&, const TLinearBitmap&) { throw Exception("x"); }
