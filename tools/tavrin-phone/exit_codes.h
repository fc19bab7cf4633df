#pragma once

namespace tavrin::phone {

// The exit status of every command, as its --help lists it.
inline constexpr int kExitSuccess = 0;
inline constexpr int kExitPcError = 1;     // the PC answered with an errorCode other than 0
inline constexpr int kExitLocalError = 2;  // no connection, a time-out, a refused certificate, files
inline constexpr int kExitUsage = 64;      // the command line is wrong (EX_USAGE of sysexits.h)

inline constexpr const char* kExitCodesHelp =
    "Exit status:\n"
    "  0   success\n"
    "  1   the PC answered with an error (its errorCode, meaning and what to do are printed)\n"
    "  2   a local error: no connection, a time-out, the PC closed the connection, a certificate\n"
    "      refused, or the phone's folder\n"
    "  64  a usage error in the command line\n";

}  // namespace tavrin::phone
