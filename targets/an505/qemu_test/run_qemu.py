#!/usr/bin/env python3
"""Runs a test image on QEMU's mps2-an505 and judges it.

Without --crash: the image's exit status (semihosting) is the result; the console
is passed through.

With --crash SCENARIO: the image is started with SCENARIO as its argument, must
print the fault description of that scenario byte for byte, then the crash report
naming the origin and message, and then stop (halt, not exit). The table below is
the expected text; register and heap figures vary and are matched by pattern.
"""
import argparse
import os
import re
import select
import subprocess
import sys
import time

ESC = "\x1b"
RED = ESC + "[0;31m"
RESET = ESC + "[0m"

# scenario: (fault description, origin, message, in a thread)
CRASHES = {
    "null_write": (
        "\r\n" + RED + "Mem fault:\r\n - data access violation\r\n -- at 0x10\r\n"
        " -- NULL pointer dereference" + RESET + "\r\n",
        "[ISR MemMgmt] ", "MemManage", False),
    "null_call": (
        "\r\n" + RED + "Mem fault:\r\n - instruction access violation\r\n" + RESET + "\r\n",
        "[ISR MemMgmt] ", "MemManage", False),
    "bus_fault": (
        "\r\n" + RED + "Bus fault:\r\n - precise data access\r\n -- at 0x60000000\r\n" + RESET + "\r\n",
        "[ISR BusFault] ", "BusFault", False),
    "stack_guard": (
        "\r\n" + RED + "Mem fault:\r\n - data access violation\r\n -- at 0x{guard}\r\n"
        " -- MPU fault, possibly stack overflow" + RESET + "\r\n",
        "[ISR MemMgmt] ", "MemManage", False),
    "divide_by_zero": (
        "\r\n" + RED + "Usage fault\r\n - division by zero\r\n" + RESET,
        "[ISR UsageFault] ", "UsageFault", False),
    "undefined_instruction": (
        "\r\n" + RED + "Usage fault\r\n - undefined instruction\r\n" + RESET,
        "[ISR UsageFault] ", "UsageFault", False),
    "hard_fault": ("", "[ISR HardFault] ", "HardFault", False),
    "fpu_interrupt": ("", "[ISR FPU] ", "FpuFault", False),
    "unattached_interrupt": ("", "[ISR SDMMC1] ", "tarn_check failed", False),
    "abort": ("", "[CrashTest] ", "AbortHandler", True),
}

HALT = "\r\nSystem halted. Connect debugger for more info\r\n" + RESET + "\r\n"


def run(qemu, image, argument, timeout, stop_at=None):
    # Virtual time counts instructions (and jumps over idle time), so tick-based
    # checks do not depend on how busy the host is.
    command = [qemu, "-machine", "mps2-an505", "-nographic", "-monitor", "none",
               "-serial", "stdio", "-semihosting-config", "enable=on,target=native",
               "-icount", "shift=4,sleep=off", "-kernel", image]
    if argument:
        command += ["-append", argument]
    process = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, stdin=subprocess.DEVNULL)
    output = b""
    deadline = time.monotonic() + timeout
    halted_at = None
    while True:
        now = time.monotonic()
        if now > deadline:
            process.kill()
            process.wait()
            return None, output.decode("latin-1")
        if halted_at is not None and now > halted_at + 0.5:
            # Stopped for good: nothing more came, and it did not exit.
            still_running = process.poll() is None
            process.kill()
            process.wait()
            return ("halted" if still_running else process.returncode), output.decode("latin-1")
        ready, _, _ = select.select([process.stdout], [], [], 0.1)
        if ready:
            chunk = os.read(process.stdout.fileno(), 4096)
            if not chunk:
                process.wait()
                return process.returncode, output.decode("latin-1")
            output += chunk
            if stop_at is not None and halted_at is None and stop_at.encode("latin-1") in output:
                halted_at = time.monotonic()


def check_crash(scenario, console, status):
    fault, origin, message, in_thread = CRASHES[scenario]
    problems = []
    if status != "halted":
        problems.append("the system did not stay halted (status %r)" % (status,))
    if "{guard}" in fault:
        found = re.search(r"stack guard at 0x([0-9a-f]+)\r\n", console)
        if not found:
            return ["the image did not name its stack guard"]
        fault = fault.replace("{guard}", found.group(1))
    header = fault + "\r\n" + RED + "[CRASH]" + origin + message
    start = console.find(header)
    if start < 0:
        problems.append("expected fault text and crash header not found: %r" % header)
        return problems
    report = console[start + len(header):]
    registers = "".join(r"\r\n\tr%d : [0-9a-f]+" % i for i in range(12)) + r"\r\n\tlr : [0-9a-f]+"
    watermark = r"\r\n\tstack watermark: \d+" if in_thread else ""
    heap = r"\r\n\t     heap total: \d+\r\n\t      heap free: \d+\r\n\t heap watermark: \d+\r\n\n"
    tail = "No additional crash handler defined.\r\n" + HALT
    pattern = registers + watermark + heap + re.escape(tail) + r"\Z"
    if not re.match(pattern, report):
        problems.append("crash report does not have the expected form: %r" % report)
    return problems


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--qemu", required=True)
    parser.add_argument("--image", required=True)
    parser.add_argument("--crash", choices=sorted(CRASHES))
    parser.add_argument("--timeout", type=float, default=240)
    args = parser.parse_args()

    if args.crash is None:
        status, console = run(args.qemu, args.image, None, args.timeout)
        sys.stdout.write(console)
        if status is None:
            print("\ntimed out")
            return 1
        return status

    status, console = run(args.qemu, args.image, args.crash, args.timeout, stop_at=HALT)
    sys.stdout.write(console.encode("unicode_escape").decode("ascii") + "\n")
    problems = check_crash(args.crash, console, status)
    for problem in problems:
        print("FAIL: " + problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
