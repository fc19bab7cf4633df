// Built and run once at configure time through the emulator. Its line shows that the emulator runs
// this target's programs (an exit code alone does not: Wine may end with 0 without starting one).
#include <cstdio>

int main() {
  std::puts("tavrin emulator probe ran");
  return 0;
}
