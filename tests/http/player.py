"""The real pellago-play with --listen, on a loopback port it picks and a pseudo-terminal the test
reads as the board does; shared by the API and the page tests."""

import http.client
import json
import os
import pty
import re
import select
import signal
import subprocess
import tempfile
import time
import tty

PLAY = os.environ.get('PELLAGO_PLAY', 'pellago-play')
EXAMPLES = os.environ.get('PELLAGO_EXAMPLES', 'examples')

# Every program a test starts keeps its wear counts, schedule and sequences in folders of the
# test run's own, never in the tester's: a test run must not rewrite a real board's counts.
_OWN_FOLDERS = tempfile.TemporaryDirectory(prefix='pellago-test-home-')
for _variable in ('XDG_STATE_HOME', 'XDG_CONFIG_HOME', 'XDG_DATA_HOME'):
    os.environ[_variable] = os.path.join(_OWN_FOLDERS.name, _variable.lower())


def sequence_text(steps, repeat):
    """A sequence file: steps maps a step number to (relays, period in tenths)."""
    lines = [str(repeat)]
    for step in range(1, 101):
        relays, period = steps.get(step, (0, 0))
        lines.append('1 %d %d %d' % (step, relays, period))
    return ('\r\n'.join(lines) + '\r\n').encode()


class Board:
    """The far end of a pseudo-terminal mapped as COM3: the bytes the player sends."""

    def __init__(self, ports):
        self.far, device = pty.openpty()
        tty.setraw(device)
        self.device_path = os.ttyname(device)
        self.device = device
        os.symlink(self.device_path, os.path.join(ports, 'COM3'))
        self.pending = b''

    def read(self, seconds):
        """Everything that arrives within the time."""
        end = time.monotonic() + seconds
        data = b''
        while True:
            left = end - time.monotonic()
            if left <= 0:
                return data
            ready, _, _ = select.select([self.far], [], [], left)
            if ready:
                try:
                    data += os.read(self.far, 4096)
                except OSError:
                    return data

    def drain(self):
        """Forgets whatever has arrived so far."""
        self.pending = b''
        while select.select([self.far], [], [], 0)[0]:
            try:
                if not os.read(self.far, 4096):
                    return
            except OSError:
                return

    def commands(self, seconds, until=None):
        """The greeting and commands, each with its arrival time, until `until` says so."""
        arrivals = []
        end = time.monotonic() + seconds
        while time.monotonic() < end and not (until and until(arrivals)):
            ready, _, _ = select.select([self.far], [], [], 0.05)
            if not ready:
                continue
            self.pending += os.read(self.far, 4096)
            now = time.monotonic()
            while True:
                if self.pending.startswith(b'Open Port'):
                    arrivals.append((now, b'Open Port'))
                    self.pending = self.pending[9:]
                    continue
                cut = self.pending.find(b'\r')
                if cut < 0:
                    break
                arrivals.append((now, self.pending[:cut + 1]))
                self.pending = self.pending[cut + 1:]
        return arrivals

    def close(self):
        for fd in (self.far, self.device):
            try:
                os.close(fd)
            except OSError:
                pass


class Player:
    """pellago-play --listen 0 --com 3 with a library and a token of its own."""

    def __init__(self, *arguments, library_files=None, hex=False):
        self.folder = tempfile.TemporaryDirectory(prefix='pellago-http-')
        root = self.folder.name
        self.ports = os.path.join(root, 'ports')
        self.library = os.path.join(root, 'library')
        self.state = os.path.join(root, 'state')
        os.makedirs(self.ports)
        os.makedirs(self.library)
        for name, data in (library_files or {}).items():
            with open(os.path.join(self.library, name), 'wb') as file:
                file.write(data)
        self.board = Board(self.ports)
        environment = dict(os.environ, PELLAGO_PORT_DIR=self.ports, XDG_STATE_HOME=self.state,
                           XDG_CONFIG_HOME=os.path.join(self.state, 'config'))  # no schedule of the tester's own
        command = [PLAY, '--listen', '127.0.0.1:0', '--library', self.library, '--com', '3']
        if hex:
            command.append('--hex')
        command += list(arguments)
        self.process = subprocess.Popen(command, env=environment, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.log = b''
        self.port = self._wait_for_port()
        with open(os.path.join(self.state, 'pellago', 'token')) as file:
            self.token = file.read().strip()

    def _wait_for_port(self):
        end = time.monotonic() + 10
        while time.monotonic() < end:
            ready, _, _ = select.select([self.process.stdout], [], [], 0.1)
            if ready:
                chunk = os.read(self.process.stdout.fileno(), 4096)
                if not chunk:
                    break
                self.log += chunk
                found = re.search(rb'http://127\.0\.0\.1:(\d+)/', self.log)
                if found:
                    return int(found.group(1))
        raise RuntimeError('pellago-play did not start listening: %r %r' % (self.log, self.process.stderr.read()))

    def request(self, method, path, body=None, token=True, headers=None):
        """(status, headers as a dict with lower-case names, body bytes)."""
        connection = http.client.HTTPConnection('127.0.0.1', self.port, timeout=10)
        sent = dict(headers or {})
        if token is True:
            sent['Authorization'] = 'Bearer ' + self.token
        elif token:
            sent['Authorization'] = token
        connection.request(method, path, body=body, headers=sent)
        response = connection.getresponse()
        data = response.read()
        answer = (response.status, {name.lower(): value for name, value in response.getheaders()}, data)
        connection.close()
        return answer

    def json(self, method, path, body=None):
        status, _, data = self.request(method, path, body)
        return status, json.loads(data)

    def read_log(self):
        while True:
            ready, _, _ = select.select([self.process.stdout], [], [], 0.05)
            if not ready:
                return self.log.decode(errors='replace')
            chunk = os.read(self.process.stdout.fileno(), 65536)
            if not chunk:
                return self.log.decode(errors='replace')
            self.log += chunk

    def stop(self, signal_number=signal.SIGTERM):
        if self.process.poll() is None:
            self.process.send_signal(signal_number)
        try:
            return self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            return self.process.wait()

    def close(self):
        self.stop(signal.SIGKILL)
        self.process.stdout.close()
        self.process.stderr.close()
        self.board.close()
        self.folder.cleanup()


def dry_run_commands(path, *arguments):
    """The commands `pellago-play --dry-run` says would be sent, as bytes, in order."""
    output = subprocess.run([PLAY, '--dry-run', *arguments, path], check=True, capture_output=True).stdout.decode()
    commands = []
    for line in output.splitlines()[1:]:
        quoted = re.search(r'"(.*)"$', line)
        if quoted:
            commands.append(quoted.group(1).replace('\\r', '\r').encode())
    return commands


def wait_for(condition, seconds=10):
    """Whether the condition came true within seconds, asked every 50 ms."""
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if condition():
            return True
        time.sleep(0.05)
    return False
