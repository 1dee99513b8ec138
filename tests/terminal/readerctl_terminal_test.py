#!/usr/bin/env python3
"""readerctl in a terminal: while it waits for a card the terminal echoes nothing,
and however the wait ends (Ctrl+C, or a second stop signal right after the first,
which ends the program at once), the terminal echoes again afterwards.

Usage: readerctl_terminal_test.py READERCTL
"""
import os
import pty
import select
import signal
import sys
import termios
import time
import unittest

READERCTL = sys.argv.pop(1) if len(sys.argv) > 1 else "readerctl"
BOUND = 60  # seconds: generous, for a busy machine


def echoes(fd):
    return bool(termios.tcgetattr(fd)[3] & termios.ECHO)


class WaitingForACard(unittest.TestCase):
    def run_until_waiting(self):
        """readerctl waiting for a card on a simulated reader, in a new terminal; its pid and the terminal."""
        pid, fd = pty.fork()
        if pid == 0:
            os.execv(READERCTL, [READERCTL, "--simulate", "report-beside-keyboard:types-nothing", "read", "--timeout", "600"])
        self.addCleanup(os.close, fd)
        said, deadline = b"", time.monotonic() + BOUND
        while b"tap a card" not in said:
            self.assertLess(time.monotonic(), deadline, said)
            if select.select([fd], [], [], 1)[0]:
                said += os.read(fd, 1024)
        # The echo goes off once the wait has begun, just after the prompt.
        while echoes(fd):
            self.assertLess(time.monotonic(), deadline, "the terminal still echoes while a card is waited for")
            select.select([fd], [], [], 0.05)
        return pid, fd

    def test_the_echo_comes_back_however_the_wait_ends(self):
        # Two stop signals given while the program is held stopped reach it together
        # when it goes on: the first ends the wait, the second the program at once.
        for name, signals in [("Ctrl+C", [signal.SIGINT]),
                              ("two stop signals at once", [signal.SIGSTOP, signal.SIGTERM, signal.SIGINT,
                                                            signal.SIGCONT])]:
            with self.subTest(name):
                pid, fd = self.run_until_waiting()
                for stop in signals:
                    os.kill(pid, stop)
                _, status = os.waitpid(pid, 0)
                self.assertTrue(os.WIFSIGNALED(status), status)
                self.assertIn(os.WTERMSIG(status), (signal.SIGINT, signal.SIGTERM))
                self.assertTrue(echoes(fd), "the terminal was left without its echo")

if __name__ == "__main__":
    unittest.main()
