"""The control API against the real pellago-play on a loopback port and a pseudo-terminal."""

import json
import re
import os
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from player import PLAY, Player, dry_run_commands, sequence_text, wait_for  # noqa: E402

# Relays 1 and 8 for 0.3 s, relay 2 for 0.2 s, two passes.
TWO_PASSES = sequence_text({1: (129, 3), 2: (2, 2)}, 2)
# Without end: relays 1, 2, 3, 4 for 0.3 s each.
ENDLESS = sequence_text({1: (1, 3), 2: (2, 3), 3: (4, 3), 4: (8, 3)}, 0)
TOKEN_ERROR = b'{"error":"A valid token is needed."}'
NAME_ERROR = b'{"error":"Invalid sequence name."}'


class Api(unittest.TestCase):
    def setUp(self):
        self.player = Player(library_files={'two.seq': TWO_PASSES, 'endless.seq': ENDLESS})
        self.addCleanup(self.player.close)
        arrivals = self.player.board.commands(3, until=lambda got: len(got) >= 1)
        self.assertEqual([bytes for _, bytes in arrivals], [b'Open Port'], 'greeted, then waiting, stopped')

    def test_every_api_request_needs_the_token(self):
        cases = [
            ('GET', '/api/status', None), ('GET', '/api/sequences', None), ('GET', '/api/sequences/two.seq', None),
            ('PUT', '/api/sequences/new.seq', TWO_PASSES), ('DELETE', '/api/sequences/two.seq', None),
            ('POST', '/api/play', b'{"sequence":"two.seq"}'), ('POST', '/api/stop', None), ('GET', '/api/events', None),
            ('PUT', '/api/relays', b'{"relays":1}'), ('PUT', '/api/relays/1', b'{"on":true}'),
            ('POST', '/api/check', b'{"repeat":"0","steps":[]}'),
        ]
        for token in (None, 'Bearer wrong', 'Basic ' + 'x' * 20, 'Bearer ' + self.player.token + 'x'):
            for method, path, body in cases:
                with self.subTest(token=token, method=method, path=path):
                    status, headers, data = self.player.request(method, path, body, token=token)
                    self.assertEqual(status, 401)
                    self.assertEqual(headers.get('www-authenticate'), 'Bearer')
                    self.assertEqual(data, TOKEN_ERROR)
                    self.assertNotIn('set-cookie', headers)
                    self.assertNotIn('access-control-allow-origin', headers)
        self.assertEqual(self.player.board.read(0.3), b'', 'nothing happened')
        self.assertEqual(sorted(os.listdir(self.player.library)), ['endless.seq', 'two.seq'])
        self.assertNotIn(self.player.token, self.player.read_log(), 'the token is never logged')

    def test_names_outside_the_rule_are_refused_before_any_file_is_touched(self):
        outside = os.path.join(self.player.folder.name, 'outside.seq')
        with open(outside, 'wb') as file:
            file.write(TWO_PASSES)
        for name in ('..%2Foutside.seq', '%2E%2E%2Foutside.seq', '../outside.seq', '.hidden.seq', 'a' * 61 + '.seq',
                     'two.txt', 'tw%00o.seq', 'a%0Ab.seq', '.seq', 'a/b.seq'):
            for method, body in (('GET', None), ('PUT', TWO_PASSES), ('DELETE', None)):
                with self.subTest(name=name, method=method):
                    status, _, data = self.player.request(method, '/api/sequences/' + name, body)
                    self.assertIn(status, (400, 404))
                    if status == 400:
                        self.assertEqual(data, NAME_ERROR)
        self.assertEqual(sorted(os.listdir(self.player.library)), ['endless.seq', 'two.seq'])
        with open(outside, 'rb') as file:
            self.assertEqual(file.read(), TWO_PASSES)
        status, _, _ = self.player.request('PUT', '/api/sequences/' + 'a' * 60 + '.seq', TWO_PASSES)
        self.assertEqual(status, 201, 'sixty-four characters are allowed')

    def test_the_library_lists_stores_reads_and_deletes(self):
        status, body = self.player.json('GET', '/api/sequences')
        self.assertEqual(status, 200)
        self.assertEqual([entry['name'] for entry in body['sequences']], ['endless.seq', 'two.seq'])
        self.assertEqual(body['sequences'][1]['bytes'], len(TWO_PASSES))
        self.assertRegex(body['sequences'][1]['modified'], r'^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$')

        self.assertEqual(self.player.request('PUT', '/api/sequences/My%20show.seq', ENDLESS)[0], 201)
        self.assertEqual(self.player.request('PUT', '/api/sequences/My%20show.seq', TWO_PASSES)[0], 200)
        status, headers, data = self.player.request('GET', '/api/sequences/My%20show.seq')
        self.assertEqual((status, headers['content-type'], data), (200, 'text/plain; charset=utf-8', TWO_PASSES))
        with open(os.path.join(self.player.library, 'My show.seq'), 'rb') as file:
            self.assertEqual(file.read(), TWO_PASSES)

        status, _, data = self.player.request('PUT', '/api/sequences/bad.seq', b'0\r\n1 1 x 1\r\n')
        self.assertEqual((status, data), (400, b'{"error":"\'x\' is not a valid integer value."}'))
        status, _, data = self.player.request('PUT', '/api/sequences/big.seq', b'0' * (64 * 1024 + 1))
        self.assertEqual(status, 413)
        self.assertNotIn('bad.seq', os.listdir(self.player.library))

        self.assertEqual(self.player.request('DELETE', '/api/sequences/My%20show.seq')[0], 204)
        status, _, data = self.player.request('DELETE', '/api/sequences/My%20show.seq')
        self.assertEqual((status, data), (404, b'{"error":"\'My show.seq\' is not in the library."}'))

    def test_a_sequence_as_a_table_is_saved_only_over_the_version_it_was_read_as(self):
        status, headers, data = self.player.request('GET', '/api/sequences/two.seq', headers={'Accept': 'application/json'})
        self.assertEqual((status, headers['content-type'], headers['vary']), (200, 'application/json', 'Accept'))
        self.assertEqual(data, b'{"repeat":"2","steps":[{"period":3,"relays":129},{"period":2,"relays":2},'
                               b'{"period":0,"relays":0}]}')
        tag = headers['etag']
        self.assertRegex(tag, r'^"[0-9a-f]{32}"$')
        self.assertEqual(self.player.request('GET', '/api/sequences/two.seq')[1]['etag'], tag, 'the bytes have the same tag')

        edited = b'{"repeat":"3","steps":[{"relays":129,"seconds":"0.5"},{"relays":6,"period":2}]}'
        as_json = {'Content-Type': 'application/json'}
        path = os.path.join(self.player.library, 'two.seq')
        refusals = [
            ({}, 428, "Replacing 'two.seq' needs the version it was read as: send If-Match with its ETag."),
            ({'If-Match': '"0123"'}, 412,
             "'two.seq' has changed since it was read: load it again, or save yours under another name."),
            ({'If-Match': 'W/' + tag}, 412,
             "'two.seq' has changed since it was read: load it again, or save yours under another name."),
            ({'If-None-Match': '*'}, 412, "'two.seq' is there already: choose another name."),
            ({'If-Match': 'nonsense'}, 400, 'If-Match and If-None-Match take * or a list of quoted entity tags.'),
        ]
        for extra, expected_status, message in refusals:
            with self.subTest(headers=extra):
                status, _, data = self.player.request('PUT', '/api/sequences/two.seq', edited, headers={**as_json, **extra})
                self.assertEqual((status, json.loads(data)), (expected_status, {'error': message}))
        status, _, data = self.player.request('PUT', '/api/sequences/two.seq',
                                              b'{"repeat":"3","steps":[{"relays":1,"seconds":"x"}]}',
                                              headers={**as_json, 'If-Match': tag})
        self.assertEqual((status, json.loads(data)), (400, {'error': "Step 1: 'x' is not a valid floating point value."}))
        with open(path, 'rb') as file:
            self.assertEqual(file.read(), TWO_PASSES, 'no refusal touched the file')

        status, headers, _ = self.player.request('PUT', '/api/sequences/two.seq', edited, headers={**as_json, 'If-Match': tag})
        self.assertEqual(status, 200)
        saved = sequence_text({1: (129, 5), 2: (6, 2)}, 3)
        with open(path, 'rb') as file:
            self.assertEqual(file.read(), saved, 'written as File > Save writes it')
        self.assertNotEqual(headers['etag'], tag)
        self.assertEqual(self.player.request('GET', '/api/sequences/two.seq')[1]['etag'], headers['etag'])
        status, _, _ = self.player.request('PUT', '/api/sequences/two.seq', edited, headers={**as_json, 'If-Match': tag})
        self.assertEqual(status, 412, 'the old tag no longer fits')

        self.assertEqual(self.player.request('PUT', '/api/sequences/copy.seq', edited, headers=as_json)[0], 201)
        self.assertEqual(self.player.request('PUT', '/api/sequences/two.seq', TWO_PASSES)[0], 200,
                         'raw bytes still replace a file by name')

    def test_a_table_is_checked_for_what_it_costs_the_relays(self):
        blink = {'repeat': '0', 'steps': [{'relays': 1, 'period': 1}, {'relays': 0, 'seconds': '0.1'}]}
        self.assertEqual(self.player.json('POST', '/api/check', json.dumps(blink).encode()),
                         (200, {'summary': 'a pass: 2 steps, 0.2 s; played without end',
                                'relays': ['relay 1: 1 operation a pass, 18000 an hour; 100000 rated: used up in 5.6 hours'], 'broken': []}))
        self.assertEqual(self.player.json('POST', '/api/check', b'{"repeat":"1","steps":[{"relays":256,"period":1}]}'),
                         (400, {'error': 'Step 1: the relays must be a whole number from 0 to 255.'}))

    def test_a_link_in_the_library_is_neither_read_nor_written(self):
        secret = os.path.join(self.player.folder.name, 'secret')
        with open(secret, 'wb') as file:
            file.write(b'secret')
        os.symlink(secret, os.path.join(self.player.library, 'link.seq'))
        self.assertEqual(self.player.request('GET', '/api/sequences/link.seq')[0], 404)
        status, _, data = self.player.request('PUT', '/api/sequences/link.seq', TWO_PASSES)
        self.assertEqual((status, data), (400, b'{"error":"File access denied."}'))
        self.assertEqual(self.player.json('POST', '/api/play', b'{"sequence":"link.seq"}')[0], 404)
        names = [entry['name'] for entry in self.player.json('GET', '/api/sequences')[1]['sequences']]
        self.assertNotIn('link.seq', names)
        with open(secret, 'rb') as file:
            self.assertEqual(file.read(), b'secret')

    def test_play_sends_what_the_dry_run_says_and_stop_sends_the_stop_command(self):
        path = os.path.join(self.player.library, 'two.seq')
        expected = dry_run_commands(path)[1:]  # without the greeting, sent when the port opened
        status, body = self.player.json('POST', '/api/play', b'{"sequence":"two.seq"}')
        self.assertEqual(status, 200)
        self.assertEqual((body['state'], body['sequence'], body['repeat'], body['pass'], body['step'], body['relays']),
                         ('playing', 'two.seq', 2, 1, 1, 129))
        arrivals = self.player.board.commands(5, until=lambda got: len(got) >= len(expected))
        self.assertEqual([bytes for _, bytes in arrivals], expected)
        time.sleep(0.3)
        status, body = self.player.json('GET', '/api/status')
        self.assertEqual((body['state'], body['step'], body['relays'], body['pass']), ('stopped', None, 0, 2))
        self.assertIsNone(self.player.process.poll(), 'it stays up once the sequence has ended')

        status, body = self.player.json('POST', '/api/play', b'{"sequence":"endless.seq","repeat":"0"}')
        self.assertEqual((status, body['repeat']), (200, 0))
        self.player.board.commands(1, until=lambda got: len(got) >= 2)
        status, body = self.player.json('POST', '/api/stop')
        self.assertEqual((status, body['state']), (200, 'stopped'))
        self.assertEqual([bytes for _, bytes in self.player.board.commands(1, until=lambda got: got)], [b'@00 WR 00\r'])

    def test_refused_plays_change_nothing_and_what_plays_goes_on(self):
        self.player.json('POST', '/api/play', b'{"sequence":"endless.seq"}')
        with open(os.path.join(self.player.library, 'bad.seq'), 'wb') as file:
            file.write(b'0\r\n1 1 255 1\r\n1 2 x 1\r\n')
        cases = [
            (b'{"sequence":"nothere.seq"}', 404, b'{"error":"\'nothere.seq\' is not in the library."}'),
            (b'{"sequence":"bad.seq"}', 400, b'{"error":"\'x\' is not a valid integer value."}'),
            (b'{"sequence":"two.seq","repeat":"1.5"}', 400, b'{"error":"\'1.5\' is not a valid integer value."}'),
            (b'{"sequence":"two.seq","repeat":3}', 400, None),
            (b'["two.seq"]', 400, None),
            (b'{"sequence":"../two.seq"}', 400, NAME_ERROR),
            (b'', 400, None),
        ]
        for body, expected_status, expected_body in cases:
            with self.subTest(body=body):
                status, _, data = self.player.request('POST', '/api/play', body)
                self.assertEqual(status, expected_status)
                if expected_body:
                    self.assertEqual(data, expected_body)
        status, body = self.player.json('GET', '/api/status')
        self.assertEqual((body['state'], body['sequence']), ('playing', 'endless.seq'))
        commands = [bytes for _, bytes in self.player.board.commands(1.5, until=lambda got: len(got) >= 4)]
        self.assertTrue(set(commands) <= {b'@00 WR 1\r', b'@00 WR 2\r', b'@00 WR 4\r', b'@00 WR 8\r'}, commands)

    def test_relays_by_hand_are_sent_while_stopped_and_refused_while_playing(self):
        status, headers, data = self.player.request('PUT', '/api/relays', b'{"relays":129}')
        self.assertEqual((status, json.loads(data)['relays'], json.loads(data)['state']), (200, 129, 'stopped'))
        self.assertEqual(self.player.board.commands(3, until=lambda got: got)[0][1], b'@00 WR 129\r')
        # One relay at a time, the others kept as they are.
        self.assertEqual(self.player.json('PUT', '/api/relays/2', b'{"on":true}')[1]['relays'], 131)
        self.assertEqual(self.player.board.commands(3, until=lambda got: got)[0][1], b'@00 WR 131\r')
        self.assertEqual(self.player.json('PUT', '/api/relays/1', b'{"on":false}')[1]['relays'], 130)
        self.assertEqual(self.player.board.commands(3, until=lambda got: got)[0][1], b'@00 WR 130\r')
        cases = [
            ('/api/relays', b'{"relays":256}', 400, b'{"error":"The relays must be a whole number from 0 to 255."}'),
            ('/api/relays', b'{"relays":-1}', 400,
             b'{"error":"The request must be a JSON object with a whole number \\"relays\\", bit 0 for relay 1."}'),
            ('/api/relays/9', b'{"on":true}', 404, b'{"error":"There is no relay 9 on this 8-relay board."}'),
            ('/api/relays/0', b'{"on":true}', 404, b'{"error":"There is no relay 0 on this 8-relay board."}'),
            ('/api/relays/x', b'{"on":true}', 404, None),
            ('/api/relays/1', b'{"on":"yes"}', 400,
             b'{"error":"The request must be a JSON object with \\"on\\": true or false."}'),
        ]
        self.player.json('POST', '/api/play', b'{"sequence":"endless.seq"}')
        cases += [('/api/relays', b'{"relays":1}', 409, b'{"error":"Relays can be switched by hand only while no sequence plays."}'),
                  ('/api/relays/3', b'{"on":true}', 409, b'{"error":"Relays can be switched by hand only while no sequence plays."}')]
        for path, body, expected_status, expected_body in cases:
            with self.subTest(path=path, body=body):
                status, _, data = self.player.request('PUT', path, body)
                self.assertEqual(status, expected_status)
                if expected_body:
                    self.assertEqual(data, expected_body)
        self.assertEqual(self.player.json('GET', '/api/status')[1]['state'], 'playing')

    def test_a_flood_of_one_request_is_a_few_log_lines_and_its_count(self):
        self.player.json('POST', '/api/play', b'{"sequence":"endless.seq"}')
        for _ in range(300):
            self.assertEqual(self.player.request('PUT', '/api/relays', b'{"relays":1}')[0], 409)
        refused = 'HTTP 409 PUT /api/relays from 127.0.0.1: Relays can be switched by hand only while no sequence plays.'
        end = time.monotonic() + 10
        while '(the last of' not in self.player.read_log() and time.monotonic() < end:
            time.sleep(0.1)
        lines = [line for line in self.player.read_log().splitlines() if refused in line]
        # Five said as they came and one with the count of the rest; a machine so busy that the
        # requests paused for a second makes two bursts of it, but every request is counted.
        counted = sum(int(re.search(r'the last of (\d+) more', line).group(1)) if 'the last of' in line else 1 for line in lines)
        self.assertEqual(counted, 300, lines)
        self.assertLessEqual(len(lines), 18, lines)
        self.assertTrue(lines[-1].endswith(' more like it in a burst)'), lines[-1])

    def test_the_page_comes_from_the_program_alone(self):
        for path, kind, content in (('/', 'text/html; charset=utf-8', b'<script src="/app.js" defer></script>'),
                                    ('/app.js', 'text/javascript; charset=utf-8', b"fetch(path"),
                                    ('/style.css', 'text/css; charset=utf-8', b'.lamp.on'),
                                    ('/favicon.svg', 'image/svg+xml', b'<svg'), ('/favicon.ico', 'image/svg+xml', b'<svg')):
            with self.subTest(path=path):
                status, headers, data = self.player.request('GET', path, token=None)
                self.assertEqual((status, headers['content-type']), (200, kind))
                self.assertEqual(headers['content-security-policy'], "default-src 'self'; frame-ancestors 'none'")
                self.assertEqual(headers['x-frame-options'], 'DENY')
                self.assertIn(content, data)
                self.assertNotIn(b'http://', data.replace(b'http://www.w3.org', b''), 'nothing from elsewhere')
        self.assertEqual(self.player.request('POST', '/', token=None)[0], 405)
        self.assertEqual(self.player.request('GET', '/secret', token=None)[0], 404)

    def test_methods_that_do_not_fit_are_refused_with_allow(self):
        for method, path, allow in (('GET', '/api/play', 'POST'), ('POST', '/api/status', 'GET'),
                                     ('PUT', '/api/stop', 'POST'), ('POST', '/api/sequences/two.seq', 'GET, PUT, DELETE'),
                                     ('DELETE', '/api/events', 'GET'), ('POST', '/api/relays', 'PUT'),
                                     ('GET', '/api/relays/1', 'PUT')):
            with self.subTest(method=method, path=path):
                status, headers, _ = self.player.request(method, path)
                self.assertEqual((status, headers.get('allow')), (405, allow))

    def test_the_event_stream_sends_the_status_at_once_and_on_every_change(self):
        stream = socket.create_connection(('127.0.0.1', self.player.port), timeout=5)
        self.addCleanup(stream.close)
        stream.sendall(b'GET /api/events HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer %s\r\n\r\n' % self.player.token.encode())
        received = b''
        end = time.monotonic() + 5
        while received.count(b'\n\n') < 1 and time.monotonic() < end:
            received += stream.recv(4096)
        head, _, events = received.partition(b'\r\n\r\n')
        self.assertTrue(head.startswith(b'HTTP/1.1 200 OK'), head)
        self.assertIn(b'Content-Type: text/event-stream', head)
        first = events.split(b'\n\n')[0]
        self.assertTrue(first.startswith(b'event: status\ndata: {'), first)
        self.assertEqual(json.loads(first.split(b'data: ', 1)[1])['state'], 'stopped')

        self.player.json('POST', '/api/play', b'{"sequence":"endless.seq"}')
        states = []
        pending = events.split(b'\n\n', 1)[1]
        end = time.monotonic() + 5
        while len(states) < 3 and time.monotonic() < end:
            pending += stream.recv(4096)
            while b'\n\n' in pending:
                frame, pending = pending.split(b'\n\n', 1)
                if frame.startswith(b'event: status'):
                    states.append(json.loads(frame.split(b'data: ', 1)[1]))
        self.assertGreaterEqual(len(states), 3)
        self.assertEqual([state['step'] for state in states[:3]], [1, 2, 3], 'one event as each step begins')

    def test_at_most_sixteen_event_streams_and_nonsense_never_crashes_it(self):
        request = b'GET /api/events HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer %s\r\n\r\n' % self.player.token.encode()
        streams = []
        self.addCleanup(lambda: [stream.close() for stream in streams])
        for _ in range(16):
            stream = socket.create_connection(('127.0.0.1', self.player.port), timeout=5)
            stream.sendall(request)
            self.assertTrue(stream.recv(4096).startswith(b'HTTP/1.1 200 OK'))
            streams.append(stream)
        status, _, data = self.player.request('GET', '/api/events')
        self.assertEqual((status, data), (503, b'{"error":"Too many event streams; try again later."}'))
        for nonsense in (b'garbage\r\n\r\n', b'GET\r\n\r\n', b'\x00\xff\r\n\r\n', b'GET / HTTP/9.9\r\n\r\n',
                         b'PUT /api/sequences/a.seq HTTP/1.1\r\nContent-Length: -1\r\n\r\n'):
            with self.subTest(nonsense=nonsense):
                connection = socket.create_connection(('127.0.0.1', self.player.port), timeout=5)
                connection.sendall(nonsense)
                answer = connection.recv(4096)
                connection.close()
                # Answered (400 for what cannot be read) or closed; never a crash.
                self.assertTrue(answer == b'' or answer.startswith(b'HTTP/1.1 '), answer)
                self.assertIsNone(self.player.process.poll())
        lower_case = {'authorization': 'Bearer ' + self.player.token}
        self.assertEqual(self.player.request('GET', '/api/status', token=False, headers=lower_case)[0], 200,
                         'header names are not case-sensitive')
        self.assertIsNone(self.player.process.poll())

    def test_a_connection_without_a_whole_request_in_ten_seconds_is_closed_and_a_stream_is_kept_alive(self):
        idle = socket.create_connection(('127.0.0.1', self.player.port), timeout=40)
        self.addCleanup(idle.close)
        stream = socket.create_connection(('127.0.0.1', self.player.port), timeout=40)
        self.addCleanup(stream.close)
        stream.sendall(b'GET /api/events HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer %s\r\n\r\n' % self.player.token.encode())
        opened = time.monotonic()
        received = b''
        while b': keep-alive\n\n' not in received and time.monotonic() - opened < 20:
            received += stream.recv(4096)
        self.assertIn(b': keep-alive\n\n', received, 'a comment every 15 s keeps proxies from closing it')
        self.assertEqual(idle.recv(4096), b'', 'closed, having said nothing')
        self.assertGreater(time.monotonic() - opened, 9)
        stream.settimeout(0.5)
        try:
            self.assertNotEqual(stream.recv(4096), b'', 'the stream is still open')
        except socket.timeout:
            pass

    def test_a_client_that_does_not_read_its_events_is_dropped(self):
        stalled = socket.socket()
        stalled.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        stalled.connect(('127.0.0.1', self.player.port))
        self.addCleanup(stalled.close)
        stalled.sendall(b'GET /api/events HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer %s\r\n\r\n' % self.player.token.encode())
        # Every play is a change, and every change an event for the stream that is never read.
        end = time.monotonic() + 30
        plays = 0
        while 'dropped the event stream' not in self.player.read_log() and plays < 3000 and time.monotonic() < end:
            self.player.request('POST', '/api/play', b'{"sequence":"%s"}' % (b'two.seq' if plays % 2 else b'endless.seq'))
            plays += 1
        self.assertIn('dropped the event stream to 127.0.0.1: it does not read', self.player.read_log())
        status, body = self.player.json('GET', '/api/status')
        self.assertEqual(status, 200, 'the server goes on')

    def test_limits_keep_one_client_from_hurting_the_show(self):
        self.player.json('POST', '/api/play', b'{"sequence":"endless.seq"}')
        self.player.board.commands(2, until=lambda got: got)
        connections = [socket.create_connection(('127.0.0.1', self.player.port), timeout=5) for _ in range(70)]
        self.addCleanup(lambda: [connection.close() for connection in connections])
        time.sleep(0.5)
        closed, idle = [], []
        for connection in connections:
            connection.setblocking(False)
            try:
                closed.append(connection.recv(4096))
            except BlockingIOError:
                idle.append(connection)
            except ConnectionResetError:
                closed.append(b'')
            connection.setblocking(True)
        # Never more than sixty-four at once: the oldest of those that never sent a token made
        # room for the newest, closed without a word.
        self.assertIn(len(idle), (63, 64))
        self.assertEqual(len(idle) + len(closed), 70)
        self.assertEqual(set(closed), {b''})
        self.assertEqual(idle, connections[70 - len(idle):], 'the newest stay')
        # Slow clients: one header byte at a time, and a header that never ends.
        for connection in idle[:8]:
            connection.sendall(b'GET /api/status HTTP/1.1\r\nX: ')
        big = idle[8]
        big.sendall(b'GET /api/status HTTP/1.1\r\nX: ' + b'y' * (17 * 1024))
        self.assertTrue(big.recv(4096).startswith(b'HTTP/1.1 431'), 'a header over 16 KiB')
        bad = idle[9]
        bad.sendall(b'GET /api/status HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n')
        self.assertTrue(bad.recv(4096).startswith(b'HTTP/1.1 400'), 'a body in chunks')
        # The show went on meanwhile: every step in turn, one every 0.3 s, none lost or doubled.
        self.player.board.drain()
        cycle = [b'@00 WR 1\r', b'@00 WR 2\r', b'@00 WR 4\r', b'@00 WR 8\r']
        commands = [command for _, command in self.player.board.commands(3.0)]
        self.assertIn(len(commands), range(9, 12), commands)
        first = cycle.index(commands[0])
        self.assertEqual(commands, [cycle[(first + i) % 4] for i in range(len(commands))])
        for connection in idle:
            connection.close()
        time.sleep(0.3)
        self.assertEqual(self.player.request('GET', '/api/status')[0], 200, 'connections are taken again')


class ScheduleOverTheApi(unittest.TestCase):
    def setUp(self):
        self.player = Player(library_files={'endless.seq': ENDLESS})
        self.addCleanup(self.player.close)
        self.file = os.path.join(self.player.state, 'config', 'pellago', 'schedule')

    def put(self, text, headers):
        return self.player.request('PUT', '/api/schedule', text.encode(), headers=headers)

    def test_the_schedule_is_read_and_replaced_with_the_version_it_replaces(self):
        status, headers, data = self.player.request('GET', '/api/schedule')
        self.assertEqual((status, json.loads(data)), (200, {'entries': [], 'text': ''}))
        self.assertNotIn('etag', headers, 'no file, no version')
        text = '# the shop\nplay endless.seq repeat 0 at 2199-12-24 18:00 until 2199-12-24 23:00\n'
        # Each refusal leaves no file behind.
        self.assertEqual(self.put(text, {})[0], 428)
        status, _, data = self.put('play endless.seq at 17:00\nplay x.seq at 25:00\n', {'If-None-Match': '*'})
        self.assertEqual((status, json.loads(data)), (400, {'error': "line 2: '25' is not an hour from 0 to 23."}))
        self.assertFalse(os.path.exists(self.file))
        status, headers, data = self.put(text, {'If-None-Match': '*'})
        self.assertEqual(status, 200, data)
        with open(self.file, 'rb') as file:
            self.assertEqual(file.read(), text.encode())
        entry = json.loads(data)['entries'][0]
        self.assertEqual(entry['sequence'], 'endless.seq')
        self.assertEqual((entry['line'], entry['repeat'], entry['at'], entry['until']), (2, '0', '2199-12-24 18:00', '2199-12-24 23:00'))
        self.assertEqual(entry['understood'], {'at': '2199-12-24 18:00:00', 'until': '2199-12-24 23:00:00'}, 'as systemd says it')
        self.assertTrue(entry['next'].startswith('2199-12-24T18:00:00'), entry)
        self.assertEqual(self.player.json('GET', '/api/status')[1]['next']['sequence'], 'endless.seq')
        tag = headers['etag']
        self.assertEqual(self.put(text, {'If-None-Match': '*'})[0], 412)
        self.assertEqual(self.put(text, {'If-Match': '"stale"'})[0], 412)
        # Only a version named replaces: these would replace what was never read.
        self.assertEqual(self.put(text, {'If-Match': '*'})[0], 428)
        self.assertEqual(self.put(text, {'If-None-Match': '"other"'})[0], 428)
        # The version is judged before the text: a stale one is stale, whatever its lines.
        self.assertEqual(self.put('play x.seq at 25:00\n', {'If-Match': '"stale"'})[0], 412)
        status, headers, _ = self.put('', {'If-Match': tag})
        self.assertEqual(status, 200)
        self.assertIsNone(self.player.json('GET', '/api/status')[1]['next'])
        # A change made by hand is noticed; one that cannot be taken is said and changes nothing.
        with open(self.file, 'w') as file:
            file.write('play endless.seq at 2199-01-01 00:00\n')
        self.assertTrue(wait_for(lambda: self.player.json('GET', '/api/schedule')[1]['text'].startswith('play endless')))
        with open(self.file, 'w') as file:
            file.write('play endless.seq at noon\n')
        self.assertTrue(wait_for(lambda: 'the schedule in force stays' in self.player.read_log()), self.player.read_log())
        self.assertEqual(self.player.json('GET', '/api/schedule')[1]['entries'][0]['at'], '2199-01-01 00:00')


class StartingUp(unittest.TestCase):
    def test_a_port_that_is_taken_ends_with_status_four(self):
        taken = socket.socket()
        taken.bind(('127.0.0.1', 0))
        taken.listen()
        self.addCleanup(taken.close)
        port = taken.getsockname()[1]
        with tempfile.TemporaryDirectory() as folder:
            result = subprocess.run([PLAY, '--listen', str(port), '--library', folder + '/lib', '--token-file',
                                     folder + '/token', '--device', '/dev/null'], capture_output=True, timeout=10)
        self.assertEqual(result.returncode, 4)
        self.assertEqual(result.stderr.decode(),
                         'pellago-play: Cannot listen on 127.0.0.1:%d (The bound address is already in use).\n' % port)

    def test_a_token_file_others_can_read_is_refused(self):
        with tempfile.TemporaryDirectory() as folder:
            token = os.path.join(folder, 'token')
            with open(token, 'w') as file:
                file.write('secret-token\n')
            os.chmod(token, 0o644)
            result = subprocess.run([PLAY, '--listen', '0', '--library', folder + '/lib', '--token-file', token,
                                     '--device', '/dev/null'], capture_output=True, timeout=10)
        self.assertEqual(result.returncode, 64)
        self.assertEqual(result.stderr.decode(), 'pellago-play: %s: group or others may read or change it; '
                                                 'allow its owner only, with chmod 600.\n' % token)
        self.assertNotIn(b'secret-token', result.stderr + result.stdout)

    def test_a_new_token_file_is_private_and_random(self):
        with tempfile.TemporaryDirectory() as folder:
            state = os.path.join(folder, 'state')
            process = subprocess.Popen([PLAY, '--listen', '0', '--library', folder + '/lib', '--com', '9'],
                                       env=dict(os.environ, XDG_STATE_HOME=state, PELLAGO_PORT_DIR=folder),
                                       stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            try:
                process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                process.kill()
            token_file = os.path.join(state, 'pellago', 'token')
            self.assertEqual(os.stat(token_file).st_mode & 0o777, 0o600)
            self.assertEqual(os.stat(os.path.dirname(token_file)).st_mode & 0o777, 0o700)
            with open(token_file) as file:
                token = file.read().strip()
            self.assertRegex(token, r'^[A-Za-z0-9_-]{32}$')
            self.assertNotIn(token.encode(), process.stdout.read() + process.stderr.read())

    def test_with_a_file_it_plays_then_stays_up_until_signalled(self):
        player = Player(os.path.join(os.path.dirname(__file__), '..', '..', 'examples', 'blink.seq'), '--repeat', '1')
        self.addCleanup(player.close)
        arrivals = player.board.commands(5, until=lambda got: len(got) >= 4)
        self.assertEqual([bytes for _, bytes in arrivals], [b'Open Port', b'@00 WR 255\r', b'@00 WR 0\r', b'@00 WR 0\r'])
        time.sleep(0.3)
        self.assertIsNone(player.process.poll())
        self.assertEqual(player.json('GET', '/api/status')[1]['sequence'], 'blink.seq')
        self.assertEqual(player.stop(signal.SIGTERM), 143)
        self.assertEqual(player.board.read(0.5), b'@00 WR 00\r')


if __name__ == '__main__':
    unittest.main()
