// The root class of the system's polymorphic objects: owning containers
// (the object lists, the symbol table) destroy what they hold through it.
#pragma once

class TObject {
 public:
  TObject() = default;
  TObject(const TObject&) = default;
  TObject& operator=(const TObject&) = default;
  virtual ~TObject() = default;
};
