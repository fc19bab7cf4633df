#pragma once

namespace tavrin::measuring {

// The rows of the log and of discovery, against the servers that run in this process on port 4009
// with their data folder set: logging is switched on for them and off again after. Prints a table;
// false when the servers could not be reached.
bool PrintLogAndDiscoveryRows();

}  // namespace tavrin::measuring
