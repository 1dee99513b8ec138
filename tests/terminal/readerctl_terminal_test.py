#!/usr/bin/env python3
"""readerctl in a terminal: while it waits for a card the terminal echoes nothing,
also with standard input redirected (the terminal still gets the card's keys); what
was typed into the terminal meanwhile is discarded; however the wait ends (Ctrl+C, a
second stop signal right after the first, which ends the program at once, or any
other signal that ends a program), the terminal echoes again afterwards; and as a
background job it leaves the terminal alone and is not stopped for it. And an
output closed early (a pipe whose reader has gone) does not end the program
by SIGPIPE: every reader is still done, and the write error gives exit code 5.

Usage: readerctl_terminal_test.py READERCTL
"""
import fcntl
import os
import select
import subprocess
import signal
import sys
import termios
import time
import unittest

READERCTL = sys.argv.pop(1) if len(sys.argv) > 1 else "readerctl"
BOUND = 60  # seconds: generous, for a busy machine
WAIT = [READERCTL, "--simulate", "report-beside-keyboard:types-nothing", "read", "--timeout", "600"]


def echoes(fd):
    return bool(termios.tcgetattr(fd)[3] & termios.ECHO)


def spawn(args, stdin_redirected, background=False):
    """readerctl in a new terminal of which it is the foreground job (or, with
    `background`, a job beside the foreground one, with the terminal on standard
    input): its pid, the terminal's master and slave side. Its standard output and
    errors go to the terminal; standard input is /dev/null when redirected. A
    background job's pid is that of its session's leader, which ends with the job's
    exit status, or 99 when the job was stopped."""
    master, slave = os.openpty()
    settings = termios.tcgetattr(master)
    pid = os.fork()
    if pid == 0:
        try:
            os.setsid()
            fcntl.ioctl(slave, termios.TIOCSCTTY, 0)
            os.dup2(slave, 1)
            os.dup2(slave, 2)
            os.dup2(os.open(os.devnull, os.O_RDONLY) if stdin_redirected else slave, 0)
            os.close(master)
            if not background:
                os.execv(args[0], args)
            job = os.fork()
            if job == 0:
                os.setpgid(0, 0)
                os.execv(args[0], args)
            _, status = os.waitpid(job, os.WUNTRACED)
            if os.WIFSTOPPED(status):
                os.kill(job, signal.SIGKILL)
                os._exit(99)
            os._exit(os.waitstatus_to_exitcode(status) & 0xFF)
        finally:
            os._exit(127)
    return pid, master, slave, settings


class Terminal(unittest.TestCase):
    def start(self, args=WAIT, stdin_redirected=False, background=False):
        pid, master, slave, self.settings = spawn(args, stdin_redirected, background)
        self.addCleanup(os.close, master)
        self.addCleanup(os.close, slave)
        self.said = b""
        return pid, master, slave

    def read_until(self, master, text):
        deadline = time.monotonic() + BOUND
        while text not in self.said:
            self.assertLess(time.monotonic(), deadline, self.said)
            if select.select([master], [], [], 1)[0]:
                self.said += os.read(master, 1024)

    def run_until_waiting(self, stdin_redirected):
        """readerctl waiting for a card on a simulated reader, in a new terminal."""
        pid, master, slave = self.start(stdin_redirected=stdin_redirected)
        self.read_until(master, b"tap a card")
        # The echo goes off once the wait has begun, just after the prompt.
        deadline = time.monotonic() + BOUND
        while echoes(master):
            self.assertLess(time.monotonic(), deadline, "the terminal still echoes while a card is waited for")
            select.select([master], [], [], 0.05)
        return pid, master, slave

    def test_the_echo_comes_back_however_the_wait_ends(self):
        # Two stop signals given while the program is held stopped reach it together
        # when it goes on: the first ends the wait, the second the program at once.
        cases = [("Ctrl+C", [signal.SIGINT], signal.SIGINT),
                 ("SIGTERM", [signal.SIGTERM], signal.SIGTERM),
                 ("two stop signals at once", [signal.SIGSTOP, signal.SIGTERM, signal.SIGINT, signal.SIGCONT],
                  (signal.SIGINT, signal.SIGTERM))]
        cases += [(sig.name, [sig], sig) for sig in (signal.SIGQUIT, signal.SIGHUP, signal.SIGABRT, signal.SIGALRM,
                                                     signal.SIGUSR1, signal.SIGUSR2)]
        for name, signals, ended_by in cases:
            for stdin_redirected in (False, True):
                with self.subTest(name, stdin_redirected=stdin_redirected):
                    pid, master, _ = self.run_until_waiting(stdin_redirected)
                    for stop in signals:
                        os.kill(pid, stop)
                    _, status = os.waitpid(pid, 0)
                    self.assertTrue(os.WIFSIGNALED(status), status)
                    self.assertIn(os.WTERMSIG(status), ended_by if isinstance(ended_by, tuple) else (ended_by,))
                    self.assertTrue(echoes(master), "the terminal was left without its echo")

    def test_what_was_typed_into_the_terminal_is_discarded(self):
        # A card typed into the terminal while the program waits (here written into
        # it) is not left for the shell, standard input redirected or not.
        for stdin_redirected in (False, True):
            with self.subTest(stdin_redirected=stdin_redirected):
                pid, master, slave = self.start(WAIT[:-1] + ["2"], stdin_redirected)
                self.read_until(master, b"tap a card")
                deadline = time.monotonic() + BOUND
                while echoes(master):
                    self.assertLess(time.monotonic(), deadline, "the terminal still echoes")
                    select.select([master], [], [], 0.05)
                os.write(master, b"0012345678\n")
                _, status = os.waitpid(pid, 0)
                self.assertEqual(os.waitstatus_to_exitcode(status), 1)  # no card on the simulated reader
                self.assertTrue(echoes(master))
                self.assertEqual(select.select([slave], [], [], 0.5)[0], [], "the card was left for the shell")
                self.read_until(master, b"no card was tapped")
                self.assertNotIn(b"0012345678", self.said)

    def test_a_background_job_leaves_the_terminal_alone(self):
        pid, master, _ = self.start(WAIT[:-1] + ["1"], stdin_redirected=False, background=True)
        _, status = os.waitpid(pid, 0)
        code = os.waitstatus_to_exitcode(status)
        self.assertNotEqual(code, 99, "the background job was stopped for the terminal")
        self.assertEqual(code, 1)  # no card on the simulated reader within its time-out
        self.assertEqual(termios.tcgetattr(master), self.settings)


class ClosedOutput(unittest.TestCase):
    def test_a_closed_output_is_a_write_error_after_every_reader(self):
        read_end, write_end = os.pipe()
        os.close(read_end)
        ran = subprocess.run([READERCTL, "--simulate", "feature,report", "set", "--all", "--format", "8H"],
                             stdin=subprocess.DEVNULL, stdout=write_end, stderr=subprocess.PIPE, timeout=BOUND)
        os.close(write_end)
        self.assertEqual(ran.returncode, 5, ran.stderr)
        self.assertIn(b"the results could not be written", ran.stderr)
        # Both simulated readers were configured: each tells what it received.
        self.assertIn(b"simulated reader sim1 (feature) received", ran.stderr)
        self.assertIn(b"simulated reader sim2 (report) received", ran.stderr)


if __name__ == "__main__":
    unittest.main()
