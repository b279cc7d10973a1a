// The exception hierarchy of Pixmill: every error carries the user-visible
// message; the batch run turns them into log lines, the front ends into
// message dialogs. EAbort is the silent abort of a cancelled run.
#pragma once

#include <stdexcept>
#include <string>

class Exception : public std::runtime_error {
 public:
  explicit Exception(const std::string& message) : std::runtime_error(message) {}
  std::string Message() const { return what(); }
  // Name of the class as the system shows it ("Cannot assign X to Y", the
  // stream messages that name a class).
  virtual const char* ClassName() const { return "Exception"; }
};

#define PIXMILL_EXCEPTION(Name, Base)                                     \
  class Name : public Base {                                              \
   public:                                                                \
    using Base::Base;                                                     \
    const char* ClassName() const override { return #Name; }              \
  }

// Silent abort: unwinds a cancelled run without a message.
class EAbort : public Exception {
 public:
  EAbort() : Exception("Operation aborted") {}
  const char* ClassName() const override { return "EAbort"; }
};

PIXMILL_EXCEPTION(EInOutError, Exception);
PIXMILL_EXCEPTION(EStreamError, Exception);
PIXMILL_EXCEPTION(EStreamCreate, Exception);
PIXMILL_EXCEPTION(EStringListError, Exception);
PIXMILL_EXCEPTION(ERegistryException, Exception);
PIXMILL_EXCEPTION(EOutOfMemory, Exception);
PIXMILL_EXCEPTION(ELinearBitmap, Exception);
PIXMILL_EXCEPTION(EUnsupportedFileFormat, Exception);
// A picture file whose content cannot be read ("Bitmap image is not valid").
PIXMILL_EXCEPTION(EInvalidGraphic, Exception);
PIXMILL_EXCEPTION(ESingluarMatrix, Exception);
// A fatal error of the JPEG codec, with libjpeg's message.
PIXMILL_EXCEPTION(EJPEG, Exception);

// An error of the expression language, with the 1-based position in the
// expression text where it was found (0 when no position applies).
class EExpressionError : public Exception {
 public:
  EExpressionError(const std::string& message, int position = 0)
      : Exception(message), Position(position) {}
  const char* ClassName() const override { return "EExpressionError"; }
  int Position;
};

// A text symbol used where a number is needed; carries the symbol so that a
// text argument can use its text instead. The symbol type is opaque here.
class TVarTextSymbol;
class ETextSymbol : public EExpressionError {
 public:
  ETextSymbol(const std::string& message, TVarTextSymbol* symbol)
      : EExpressionError(message), Symbol(symbol) {}
  const char* ClassName() const override { return "ETextSymbol"; }
  TVarTextSymbol* Symbol;
};

// Formats a message with the system's last error text (strerror of errno)
// in place of the last %s.
std::string SystemErrorMessage(int error);
