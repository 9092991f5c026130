"""What no client may do to the show or to its owner, against the real pellago-play: floods and
slow clients without a token, answers nobody reads, a full library or disk, connections that
ask to end, a page framed by another site, token files that are not the player's own."""

import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from player import PLAY, Player, sequence_text  # noqa: E402

# Without end: relays 1, 2, 4, 8 for 0.3 s each.
ENDLESS = sequence_text({1: (1, 3), 2: (2, 3), 3: (4, 3), 4: (8, 3)}, 0)
CYCLE = [b'@00 WR 1\r', b'@00 WR 2\r', b'@00 WR 4\r', b'@00 WR 8\r']
BIG = sequence_text({step: (step % 256, 1) for step in range(1, 101)}, 0) + b' ' * 40000


def resident_kib(pid):
    with open('/proc/%d/status' % pid) as status:
        for line in status:
            if line.startswith('VmRSS:'):
                return int(line.split()[1])
    return 0


def read_until_closed(connection, seconds):
    """Everything the server sends until it closes, or until the time is up (then None)."""
    connection.settimeout(seconds)
    received = b''
    try:
        while True:
            chunk = connection.recv(65536)
            if not chunk:
                return received
            received += chunk
    except ConnectionResetError:
        return received
    except socket.timeout:
        return None


class Hardening(unittest.TestCase):
    def setUp(self):
        self.player = Player(library_files={'endless.seq': ENDLESS, 'big.seq': BIG})
        self.addCleanup(self.player.close)
        self.player.board.commands(3, until=lambda got: got)

    def play_and_watch(self, during, seconds=3.0):
        """Plays the endless sequence, runs `during` in the background, and returns what the
        board heard meanwhile and the status after."""
        self.assertEqual(self.player.json('POST', '/api/play', b'{"sequence":"endless.seq"}')[0], 200)
        self.player.board.commands(2, until=lambda got: got)
        worker = threading.Thread(target=during, daemon=True)
        worker.start()
        self.player.board.drain()
        commands = [command for _, command in self.player.board.commands(seconds)]
        worker.join(60)
        return commands, self.player.json('GET', '/api/status')[1]

    def assert_every_step_in_turn(self, commands, status):
        self.assertGreaterEqual(len(commands), 5, commands)
        first = CYCLE.index(commands[0])
        self.assertEqual(commands, [CYCLE[(first + i) % 4] for i in range(len(commands))], 'no step lost or doubled')
        # One wake-up a busy machine delays is caught up; a request that held the tick would catch
        # up one for every 100 ms it held it, over and over in a flood.
        self.assertLessEqual(status['caughtUp'], 2, 'no tick was held up by the flood')

    def test_a_pipelined_flood_without_a_token_is_cut_off_and_the_show_misses_no_tick(self):
        request = b'GET /api/status HTTP/1.1\r\nHost: x\r\n\r\n'

        def flood():
            def one():
                connection = socket.create_connection(('127.0.0.1', self.player.port), timeout=5)
                try:
                    for _ in range(100):
                        connection.sendall(request * 500)
                except OSError:
                    pass  # closed by the player, as it should be
                finally:
                    connection.close()
            workers = [threading.Thread(target=one) for _ in range(8)]
            for worker in workers:
                worker.start()
            for worker in workers:
                worker.join(30)

        commands, status = self.play_and_watch(flood)
        self.assert_every_step_in_turn(commands, status)
        self.assertIn('closed the connection', self.player.read_log())

    def test_a_connection_that_asks_nothing_is_closed_without_a_word(self):
        # A browser opens spare connections it may never use; their closing is no event.
        idle = socket.create_connection(('127.0.0.1', self.player.port), timeout=5)
        self.addCleanup(idle.close)
        self.assertIsNotNone(read_until_closed(idle, 20), 'closed once its head is overdue')
        self.assertNotIn('no whole request', self.player.read_log())

    def test_a_client_is_closed_after_eight_requests_in_a_row_without_a_token(self):
        connection = socket.create_connection(('127.0.0.1', self.player.port), timeout=10)
        self.addCleanup(connection.close)
        connection.sendall(b'GET /api/status HTTP/1.1\r\nHost: x\r\n\r\n' * 12)
        answers = read_until_closed(connection, 10)
        self.assertIsNotNone(answers, 'closed')
        self.assertEqual(answers.count(b'HTTP/1.1 401'), 8)
        self.assertIn('8 requests in a row without a valid token', self.player.read_log())

    def test_slow_clients_without_a_token_never_lock_the_owner_out(self):
        slow = []
        for index in range(80):
            connection = socket.create_connection(('127.0.0.1', self.player.port), timeout=5)
            if index % 2:
                connection.sendall(b'GET /api/status HTTP/1.1\r\nHost: x\r\nX-Slow: ')
            else:
                connection.sendall(b'PUT /api/sequences/x.seq HTTP/1.1\r\nHost: x\r\nContent-Length: 60000\r\n\r\n')
            slow.append(connection)
        self.addCleanup(lambda: [connection.close() for connection in slow])
        answered = []
        end = time.monotonic() + 12
        while time.monotonic() < end:
            for connection in slow:
                try:
                    connection.send(b'a')
                except OSError:
                    pass
            status, _, _ = self.player.request('GET', '/api/status')
            answered.append(status)
            time.sleep(1)
        self.assertEqual(set(answered), {200}, 'every request of the owner answered while they trickle')
        # A head must arrive whole within 10 s: the trickling heads have been closed by now.
        heads = slow[1::2]
        self.assertTrue(all(read_until_closed(connection, 5) is not None for connection in heads[-10:]))
        self.assertIn('no whole request within 10 s', self.player.read_log())

    def test_answers_nobody_reads_never_grow_memory_without_bound(self):
        before = resident_kib(self.player.process.pid)
        connection = socket.socket()
        connection.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        connection.connect(('127.0.0.1', self.player.port))
        self.addCleanup(connection.close)
        request = b'GET /api/sequences/big.seq HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer %s\r\n\r\n' % self.player.token.encode()
        connection.settimeout(5)
        try:
            for _ in range(20000 // 100):
                connection.sendall(request * 100)
        except OSError:
            pass  # closed by the player
        peak = before
        end = time.monotonic() + 10
        while 'closed the connection' not in self.player.read_log() and time.monotonic() < end:
            peak = max(peak, resident_kib(self.player.process.pid))
            time.sleep(0.05)
        peak = max(peak, resident_kib(self.player.process.pid))
        self.assertIn('closed the connection', self.player.read_log())
        self.assertLess(peak - before, 32 * 1024, 'resident memory grew by at most 32 MiB (%d KiB)' % (peak - before))
        self.assertEqual(self.player.request('GET', '/api/status')[0], 200)

    def test_connection_close_http_1_0_and_a_half_closed_client_are_answered_then_closed(self):
        token = self.player.token.encode()
        for request in (b'GET /api/status HTTP/1.1\r\nHost: x\r\nConnection: close\r\nAuthorization: Bearer %s\r\n\r\n',
                        b'GET /api/status HTTP/1.0\r\nAuthorization: Bearer %s\r\n\r\n'):
            with self.subTest(request=request[:40]):
                connection = socket.create_connection(('127.0.0.1', self.player.port), timeout=5)
                connection.sendall(request % token)
                answer = read_until_closed(connection, 5)
                connection.close()
                self.assertIsNotNone(answer, 'closed after the answer, not kept for seconds')
                self.assertTrue(answer.startswith(b'HTTP/1.1 200'), answer)
        answered = 0
        for _ in range(20):
            connection = socket.create_connection(('127.0.0.1', self.player.port), timeout=5)
            connection.sendall(b'GET /api/status HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer %s\r\n\r\n' % token)
            connection.shutdown(socket.SHUT_WR)
            answer = read_until_closed(connection, 5) or b''
            connection.close()
            answered += answer.startswith(b'HTTP/1.1 200')
        self.assertEqual(answered, 20, 'a client that half-closed after its request gets its answer')

    def test_lesser_refusals(self):
        token = 'Bearer ' + self.player.token
        self.assertEqual(self.player.request('GET', '/api/status', token='bEARER ' + self.player.token)[0], 200)
        cases = [
            ('bare line feeds', b'GET /api/status HTTP/1.1\nHost: x\nAuthorization: %s\n\n' % token.encode(), b'HTTP/1.1 400'),
            ('a chunked body with bare line feeds',
             b'PUT /api/sequences/a.seq HTTP/1.1\nHost: x\nTransfer-Encoding: chunked\n\n1\na\n0\n\n', b'HTTP/1.1 400'),
            ('a hundred headers', b'GET /api/status HTTP/1.1\r\nHost: x\r\n' +
             b''.join(b'X-%d: 1\r\n' % i for i in range(100)) + b'\r\n', b'HTTP/1.1 431'),
            ('no Host', b'GET /api/status HTTP/1.1\r\nAuthorization: %s\r\n\r\n' % token.encode(), b'HTTP/1.1 400'),
        ]
        for name, request, expected in cases:
            with self.subTest(name):
                connection = socket.create_connection(('127.0.0.1', self.player.port), timeout=5)
                connection.sendall(request)
                answer = read_until_closed(connection, 5)
                connection.close()
                self.assertIsNotNone(answer, 'answered, then closed')
                self.assertTrue(answer.startswith(expected), answer)
        status, reply = self.player.json('POST', '/api/play', b'{"sequence":"endless.seq","repeat":"%s"}' % (b'9' * 5000))
        self.assertEqual(status, 400)
        self.assertEqual(reply, {'error': "'" + '9' * 64 + "\u2026' is not a valid integer value."})
        status, reply = self.player.json('POST', '/api/play', b'{"sequence":"nothing.seq","sequence":"endless.seq"}')
        self.assertEqual((status, reply['error'][:20]), (400, 'The request must be '))
        self.assertEqual(self.player.board.read(0.3), b'', 'nothing played')


class Storage(unittest.TestCase):
    def test_a_full_library_gets_507_and_replacing_a_file_still_works(self):
        player = Player('--library-max', '2', library_files={'a.seq': ENDLESS})
        self.addCleanup(player.close)
        self.assertEqual(player.request('PUT', '/api/sequences/b.seq', ENDLESS)[0], 201)
        status, _, data = player.request('PUT', '/api/sequences/c.seq', ENDLESS)
        self.assertEqual((status, json.loads(data)), (507, {
            'error': 'The library is full: it holds 2 sequences, the most it may (--library-max); delete one first.'}))
        self.assertEqual(player.request('PUT', '/api/sequences/b.seq', ENDLESS)[0], 200)
        self.assertEqual(sorted(os.listdir(player.library)), ['a.seq', 'b.seq'])

    def test_a_full_disk_gets_507_with_a_message(self):
        if shutil.which('unshare') is None or subprocess.run(['unshare', '-rm', 'true']).returncode != 0:
            self.skipTest('needs a mount namespace of its own (unshare -rm) for a small disk')
        script = r'''
import os, subprocess, sys, time
sys.path.insert(0, %r)
from player import Player, sequence_text
os.makedirs('/tmp/pellago-full', exist_ok=True)
subprocess.run(['mount', '-t', 'tmpfs', '-o', 'size=12k', 'none', '/tmp/pellago-full'], check=True)
player = Player('--library', '/tmp/pellago-full/library')
try:
    body = sequence_text({1: (1, 3)}, 0) + b' ' * 30000
    print(player.request('PUT', '/api/sequences/a.seq', body)[0], player.request('PUT', '/api/sequences/a.seq', body)[2].decode())
    print(sorted(os.listdir('/tmp/pellago-full/library')))
finally:
    player.close()
''' % os.path.dirname(os.path.abspath(__file__))
        result = subprocess.run(['unshare', '-rm', sys.executable, '-c', script], capture_output=True, timeout=60)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout.decode().splitlines(), [
            '507 {"error":"The disk is full: \'a.seq\' was not saved."}', '[]'])


class TokenFiles(unittest.TestCase):
    def start(self, token_file):
        result = subprocess.run([PLAY, '--listen', '127.0.0.1:0', '--token-file', token_file, '--device', '/dev/null',
                                 '--library', os.path.dirname(token_file) + '/lib'],
                                capture_output=True, timeout=10)
        return result.returncode, result.stderr.decode()

    def test_tokens_and_token_files_the_player_refuses(self):
        with tempfile.TemporaryDirectory() as root:
            cases = [
                ('short', 'abcdefgh\n', 0o700, "the token is shorter than 22 characters"),
                ('one character', 'a\n', 0o700, "the token is shorter than 22 characters"),
                ('a blank inside', 'abcdefghijk lmnopqrstuvwxyz\n', 0o700, "letters, digits, '-' and '_' only"),
                ('a trailing blank', 'abcdefghijklmnopqrstuvwxyz \n', 0o700, "letters, digits, '-' and '_' only"),
                ('a line feed inside', 'abcdefghijklm\nnopqrstuvwxyz\n', 0o700, "letters, digits, '-' and '_' only"),
                ('a folder anyone may change', 'abcdefghijklmnopqrstuvwxyz\n', 0o777, 'its folder may be changed by others'),
            ]
            for index, (name, content, folder_mode, reason) in enumerate(cases):
                with self.subTest(name):
                    folder = os.path.join(root, str(index))
                    os.mkdir(folder)
                    token = os.path.join(folder, 'token')
                    with open(token, 'w') as file:
                        file.write(content)
                    os.chmod(token, 0o600)
                    os.chmod(folder, folder_mode)
                    status, error = self.start(token)
                    self.assertEqual(status, 64, error)
                    self.assertIn(reason, error)
                    if len(content) > 3:
                        self.assertNotIn(content.strip(), error, 'the token is never shown')

    def test_a_token_file_of_another_user_is_refused(self):
        if os.geteuid() != 0:
            self.skipTest('making a file of another user needs root')
        with tempfile.TemporaryDirectory() as folder:
            token = os.path.join(folder, 'token')
            with open(token, 'w') as file:
                file.write('abcdefghijklmnopqrstuvwxyz\n')
            os.chmod(token, 0o600)
            os.chown(token, 65534, 65534)
            status, error = self.start(token)
            self.assertEqual(status, 64, error)
            self.assertIn('it belongs to another user', error)


if __name__ == '__main__':
    unittest.main()
