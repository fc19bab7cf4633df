"""Counts the system calls in an strace -f log of unlock-latency --syscalls (see
syscalls-per-unlock.sh): between each "begin KIND ROUNDS FLOOR-THREAD" marker and its "end", the
calls of the servers' threads per connection, by name. The phone's thread (the one writing the
markers) is left out; for the floor only its server's thread counts, for the unlock every thread but
the phone's and the floor's (the module's)."""

import collections
import re
import sys

LINE = re.compile(r"^(\d+)\s+(?:<\.\.\. (\w+) resumed>|(\w+)\()")
MARKER = re.compile(r'^(\d+)\s+write\(-1, "(begin (\w+) (\d+) (\d+)|end)"')


def main(path):
    stretches = []
    current = None
    with open(path, errors="replace") as log:
        for line in log:
            marker = MARKER.match(line)
            if marker:
                if marker.group(3):
                    current = {
                        "kind": marker.group(3),
                        "rounds": int(marker.group(4)),
                        "phone": marker.group(1),
                        "floor": marker.group(5),
                        "calls": collections.Counter(),
                    }
                else:
                    stretches.append(current)
                    current = None
                continue
            if current is None:
                continue
            match = LINE.match(line)
            if not match or match.group(2):  # a resumed call was counted where it started
                continue
            thread, name = match.group(1), match.group(3)
            if thread == current["phone"]:
                continue
            if (current["kind"] == "floor") != (thread == current["floor"]):
                continue
            current["calls"][name] += 1
    if len(stretches) != 2:
        sys.exit("the log holds no complete floor and unlock stretches")
    names = sorted(set().union(*(s["calls"] for s in stretches)))
    print(f"{'calls per connection':24}" + "".join(f"{s['kind']:>10}" for s in stretches))
    for name in names:
        print(f"  {name:22}" + "".join(f"{s['calls'][name] / s['rounds']:10.1f}" for s in stretches))
    print(f"  {'all':22}" + "".join(f"{sum(s['calls'].values()) / s['rounds']:10.1f}" for s in stretches))


if __name__ == "__main__":
    main(sys.argv[1])
