#!/usr/bin/env python3
"""Runs the port benchmark image on QEMU (-icount shift=0: one instruction per
virtual nanosecond) and prints its figures, the wall-clock context-switch rate,
and, when given, the host port's benchmark (rtos_bench) beside them."""
import argparse
import re
import subprocess
import sys
import time


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--qemu", required=True)
    parser.add_argument("--image", required=True)
    parser.add_argument("--host-bench")
    args = parser.parse_args()

    command = [args.qemu, "-machine", "mps2-an505", "-nographic", "-monitor", "none", "-serial", "stdio",
               "-semihosting-config", "enable=on,target=native", "-icount", "shift=0,sleep=off",
               "-kernel", args.image]
    process = subprocess.Popen(command, stdout=subprocess.PIPE, stdin=subprocess.DEVNULL)
    stamps = {}
    lines = []
    for raw in process.stdout:
        line = raw.decode("latin-1").rstrip("\r\n")
        if line.startswith("BENCH switches start"):
            stamps["start"] = time.monotonic()
        elif line.startswith("BENCH switches end"):
            stamps["end"] = time.monotonic()
        elif line.startswith("BENCH "):
            lines.append(line)
    status = process.wait()
    if status != 0:
        print("benchmark image failed with status %d" % status)
        return 1
    print("QEMU mps2-an505 (Cortex-M33 port, -icount shift=0: 1 instruction = 1 virtual ns):")
    for line in lines:
        print("  " + line[len("BENCH "):])
    switches = int(re.search(r"context_switches (\d+)", "\n".join(lines)).group(1))
    wall = stamps["end"] - stamps["start"]
    print("  wall clock: %d switches in %.3f s = %.0f context switches per wall-clock second"
          % (switches, wall, switches / wall))
    if args.host_bench:
        print("Host port (lib/rtos/portable/sim, rtos_bench; code costs no simulated time, so the")
        print("interrupt-to-task latency there is 0 simulated ns):")
        output = subprocess.run([args.host_bench], capture_output=True, text=True, check=True).stdout
        for line in output.splitlines():
            print("  " + line)
    return 0


if __name__ == "__main__":
    sys.exit(main())
