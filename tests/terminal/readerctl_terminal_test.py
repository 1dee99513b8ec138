#!/usr/bin/env python3
"""readerctl in a terminal: while it waits for a card the terminal echoes nothing,
also with standard input redirected (the terminal still gets the card's keys); what
was typed into the terminal meanwhile is discarded; however the wait ends (Ctrl+C, a
second stop signal right after the first, which ends the program at once, or any
other signal that ends a program), the terminal echoes again afterwards; and as a
background job it leaves the terminal alone and is not stopped for it. And an
output closed early (a pipe whose reader has gone) does not end the program
by SIGPIPE: every reader is still done, and the write error gives exit code 5.

Usage: readerctl_terminal_test.py READERCTL [--sanitized]

--sanitized: READERCTL was built with AddressSanitizer, whose own handlers of
SIGSEGV, SIGBUS and SIGFPE report and end the program; readerctl leaves those to it.
"""
import fcntl
import os
import resource
import select
import subprocess
import signal
import sys
import termios
import time
import unittest

READERCTL = sys.argv.pop(1) if len(sys.argv) > 1 else "readerctl"
SANITIZED = "--sanitized" in sys.argv
if SANITIZED:
    sys.argv.remove("--sanitized")
SANITIZERS_SIGNALS = (signal.SIGSEGV, signal.SIGBUS, signal.SIGFPE)
BOUND = 60  # seconds: generous, for a busy machine
WAIT = [READERCTL, "--simulate", "report-beside-keyboard:types-nothing", "read", "--timeout", "600"]


def echoes(fd):
    return bool(termios.tcgetattr(fd)[3] & termios.ECHO)


# What readerctl's standard input is: the terminal, /dev/null, or a pipe that holds
# a card number (as `echo 0012345678 | readerctl read` gives it).
STDINS = ("terminal", "null", "pipe")
CARD = b"0012345678"


def spawn(args, stdin="terminal", background=False):
    """readerctl in a new terminal of which it is the foreground job (or, with
    `background`, a job beside the foreground one, with the terminal on standard
    input): its pid, the terminal's master and slave side. Its standard output and
    errors go to the terminal; standard input is as `stdin` says (STDINS). A
    background job's pid is that of its session's leader, which ends with the job's
    exit status, or 99 when the job was stopped. It leaves no core file."""
    master, slave = os.openpty()
    settings = termios.tcgetattr(master)
    piped, into = os.pipe()
    os.write(into, CARD + b"\n")
    os.close(into)
    pid = os.fork()
    if pid == 0:
        try:
            resource.setrlimit(resource.RLIMIT_CORE, (0, 0))
            # As a shell starts a program: Python ignores these, and a program
            # inherits what its parent ignores.
            for sig in (signal.SIGPIPE, signal.SIGXFSZ):
                signal.signal(sig, signal.SIG_DFL)
            os.setsid()
            fcntl.ioctl(slave, termios.TIOCSCTTY, 0)
            os.dup2(slave, 1)
            os.dup2(slave, 2)
            os.dup2({"terminal": slave, "null": os.open(os.devnull, os.O_RDONLY), "pipe": piped}[stdin], 0)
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
    os.close(piped)
    return pid, master, slave, settings


class Terminal(unittest.TestCase):
    def start(self, args=WAIT, stdin="terminal", background=False):
        pid, master, slave, self.settings = spawn(args, stdin, background)
        self.addCleanup(os.close, master)
        self.addCleanup(os.close, slave)
        self.said = b""
        return pid, master, slave

    def ended(self, pid):
        """The exit status and resource usage of `pid` once it has ended, within BOUND."""
        pidfd = os.pidfd_open(pid)
        try:
            if not select.select([pidfd], [], [], BOUND)[0]:
                os.kill(pid, signal.SIGKILL)
                os.waitpid(pid, 0)
                self.fail("readerctl did not end")
        finally:
            os.close(pidfd)
        _, status, usage = os.wait4(pid, 0)
        return status, usage

    def read_until(self, master, text):
        deadline = time.monotonic() + BOUND
        while text not in self.said:
            self.assertLess(time.monotonic(), deadline, self.said)
            if select.select([master], [], [], 1)[0]:
                self.said += os.read(master, 1024)

    def run_until_waiting(self, stdin):
        """readerctl waiting for a card on a simulated reader, in a new terminal."""
        pid, master, slave = self.start(stdin=stdin)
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
        # Every other signal that ends a program, faults sent from outside among them.
        cases += [(sig.name, [sig], sig) for sig in (
            signal.SIGHUP, signal.SIGQUIT, signal.SIGABRT, signal.SIGALRM, signal.SIGUSR1, signal.SIGUSR2,
            signal.SIGXCPU, signal.SIGXFSZ, signal.SIGVTALRM, signal.SIGPROF, signal.SIGSYS, signal.SIGTRAP,
            signal.SIGSEGV, signal.SIGBUS, signal.SIGFPE, signal.SIGILL)
            if not (SANITIZED and sig in SANITIZERS_SIGNALS)]
        for name, signals, ended_by in cases:
            for stdin in STDINS:
                with self.subTest(name, stdin=stdin):
                    pid, master, _ = self.run_until_waiting(stdin)
                    for stop in signals:
                        os.kill(pid, stop)
                    status, _ = self.ended(pid)
                    self.assertTrue(os.WIFSIGNALED(status), status)
                    self.assertIn(os.WTERMSIG(status), ended_by if isinstance(ended_by, tuple) else (ended_by,))
                    self.assertTrue(echoes(master), "the terminal was left without its echo")
                    self.assertNotIn(CARD, self.said)

    def test_what_was_typed_into_the_terminal_is_discarded(self):
        # A card typed into the terminal while the program waits (here written into
        # it) is not left for the shell, standard input redirected or not.
        for stdin in STDINS:
            with self.subTest(stdin=stdin):
                pid, master, slave = self.start(WAIT[:-1] + ["2"], stdin)
                self.read_until(master, b"tap a card")
                deadline = time.monotonic() + BOUND
                while echoes(master):
                    self.assertLess(time.monotonic(), deadline, "the terminal still echoes")
                    select.select([master], [], [], 0.05)
                os.write(master, CARD + b"\n")
                status, usage = self.ended(pid)
                self.assertEqual(os.waitstatus_to_exitcode(status), 1)  # no card on the simulated reader
                # The wait sleeps: two seconds of it take a small part of a second's processor time.
                self.assertLess(usage.ru_utime + usage.ru_stime, 0.25, "the wait for a card spins")
                self.assertTrue(echoes(master))
                self.assertEqual(select.select([slave], [], [], 0.5)[0], [], "the card was left for the shell")
                self.read_until(master, b"no card was tapped")
                self.assertNotIn(CARD, self.said)

    def test_a_background_job_leaves_the_terminal_alone(self):
        pid, master, _ = self.start(WAIT[:-1] + ["1"], background=True)
        status, _ = self.ended(pid)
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
