#pragma once
#include <string>

namespace tavrin::measuring {

// The rows of new pairings during a pairing flood, against the servers that run in this process on
// port 4009: attackers pair new uuids as fast as they are answered from one, then 64 addresses,
// while a new phone tries to pair from 127.0.0.1 every 2.3 s until it is paired (26 tries at most,
// about a minute); a row prints how many of its tries were refused and whether it paired. attackerPem is the
// certificate the pairings present. Takes about three minutes (each row waits for the last one's minute of new pairings
// to pass).
void PrintPairingRows(const std::string& attackerPem);

}  // namespace tavrin::measuring
