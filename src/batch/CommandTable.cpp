// The failure of a command whose operation is not built yet.
#include "CommandTable.h"

#include "Exceptions.h"

void NotAvailable(TBatchCommand command) {
  throw Exception("Command not available: " + std::string(CommandName(command)));
}
