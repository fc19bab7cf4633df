// The host's words for servers that do not all listen: the cause an administrator can act on.
#include <gtest/gtest.h>

#include "servers_problem.h"

namespace tavrin::logonui {
namespace {

struct ProblemCase {
  const char* label;
  ServersFindings findings;
  std::string expected;
};
void PrintTo(const ProblemCase& c, std::ostream* out) { *out << c.label; }

ServerStatus Status(bool tcp, bool udp, std::optional<bool> bluetooth = std::nullopt) {
  ServerStatus status;
  status.tcp = tcp;
  status.udp = udp;
  status.bluetooth = bluetooth;
  return status;
}

class ServersProblems : public ::testing::TestWithParam<ProblemCase> {};

TEST_P(ServersProblems, NameTheLikeliestCause) { EXPECT_EQ(ServersProblem(GetParam().findings), GetParam().expected); }

INSTANTIATE_TEST_SUITE_P(
    Causes, ServersProblems,
    ::testing::Values(
        ProblemCase{"AllListening", {Status(true, true, true), "", "", "", "/pd"}, ""},
        ProblemCase{"NoRadioIsNoProblem", {Status(true, true), "", "", "", "/pd"}, ""},
        ProblemCase{"TcpTaken",
                    {Status(false, true), "process 42 (nc)", "", "/pd/Tavrin", "/pd"},
                    "TCP port 4009 is taken by process 42 (nc): stop that program, then start the host again"},
        ProblemCase{"BothTaken",
                    {Status(false, false), "process 42 (nc)", "process 43 (socat)", "", "/pd"},
                    "TCP port 4009 is taken by process 42 (nc); UDP port 4009 is taken by process 43 (socat): stop "
                    "that program, then start the host again"},
        ProblemCase{"AHolderOfAPortThatListensAnywayIsNotTheCause",
                    {Status(true, false), "process 42 (nc)", "", "/pd/Tavrin", "/pd"},
                    "the data folder /pd/Tavrin cannot be written: the module keeps its identity, pairings and "
                    "records there"},
        ProblemCase{"ReadOnlyDataFolderIsNotATakenPort",
                    {Status(false, false), "", "", "/pd/Tavrin", "/pd"},
                    "the data folder /pd/Tavrin cannot be written: the module keeps its identity, pairings and "
                    "records there"},
        ProblemCase{"OtherwiseTheModulesLog",
                    {Status(false, true, true), "", "", "", "/pd"},
                    "the module's servers did not start; see its log: start the host with --enable-logs (or create "
                    "/pd/Tavrin/enable_logs.log), then read /pd/Tavrin/logs"},
        ProblemCase{"BluetoothDownAlone",
                    {Status(true, true, false), "", "", "", "/pd"},
                    "the module's servers did not start; see its log: start the host with --enable-logs (or create "
                    "/pd/Tavrin/enable_logs.log), then read /pd/Tavrin/logs"}),
    [](const auto& param) { return std::string(param.param.label); });

}  // namespace
}  // namespace tavrin::logonui
