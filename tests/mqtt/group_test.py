"""Several real pellago-play members of one group, each with its own board on a pseudo-terminal
and its own connection to one real broker, some through a proxy that delays every message.
Every member shares this machine's clock, so what is measured is the players' own part."""

import datetime
import json
import os
import random
import select
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(__file__), '..', 'http'))
from mqtt_test import WithABroker  # noqa: E402
from player import PLAY, Player, sequence_text, wait_for  # noqa: E402
from page_test import browser, small_controls, sideways, unnamed_controls  # noqa: E402

from selenium.webdriver.common.by import By  # noqa: E402
from selenium.webdriver.support.ui import WebDriverWait  # noqa: E402

# Steps of 4, 3, 6 and 2 ticks in the first pass (its first step one tick longer).
STEPS = {1: (1, 3), 2: (2, 2), 3: (4, 5), 4: (8, 1)}
ENDLESS = sequence_text(STEPS, 0)
ONCE = sequence_text(STEPS, 1)
TICK = 0.1
# Which tick of the grid a command came on is told by the nearest one: a busy machine may delay
# the bytes by tens of milliseconds (the benchmarks measure the spread), a wrong tick is 100 ms
# off.
TOLERANCE = TICK * 0.45
SHOW = 'pellago/group/street/show'


def grid_commands(sequence_path, ticks):
    """(tick, command) of a show started at tick 0, as the player's dry run says, up to ticks."""
    output = subprocess.run([PLAY, '--dry-run', '--ticks', str(ticks), sequence_path], check=True,
                            capture_output=True).stdout.decode()
    found = []
    for line in output.splitlines()[1:]:
        fields = line.split(None, 3)
        if len(fields) == 4 and fields[0].isdigit() and fields[3].startswith('"@'):
            found.append((int(fields[0]), fields[3].strip('"').replace('\\r', '\r').encode()))
    return found


def arrivals(boards, seconds):
    """For each board, (wall-clock time, command) of every command that arrives within seconds."""
    got = {board: [] for board in boards}
    pending = {board: b'' for board in boards}
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        ready, _, _ = select.select([board.far for board in boards], [], [], 0.02)
        now = time.time()
        for board in boards:
            if board.far not in ready:
                continue
            pending[board] += os.read(board.far, 4096)
            while True:
                if pending[board].startswith(b'Open Port'):
                    pending[board] = pending[board][9:]
                    continue
                cut = pending[board].find(b'\r')
                if cut < 0:
                    break
                got[board].append((now, pending[board][:cut + 1]))
                pending[board] = pending[board][cut + 1:]
    return [got[board] for board in boards]


class DelayingProxy:
    """Between members and the broker: holds each chunk of bytes 0 to 50 ms at random, in order."""

    def __init__(self, broker_port):
        self.broker_port = broker_port
        self.listener = socket.create_server(('127.0.0.1', 0))
        self.port = self.listener.getsockname()[1]
        self.closing = False
        self.sockets = []
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while not self.closing:
            try:
                client, _ = self.listener.accept()
            except OSError:
                return
            server = socket.create_connection(('127.0.0.1', self.broker_port))
            self.sockets += [client, server]
            for source, target in ((client, server), (server, client)):
                threading.Thread(target=self._carry, args=(source, target), daemon=True).start()

    def _carry(self, source, target):
        due = 0.0
        while True:
            try:
                data = source.recv(65536)
            except OSError:
                data = b''
            if not data:
                try:
                    target.shutdown(socket.SHUT_WR)
                except OSError:
                    pass
                return
            due = max(due, time.monotonic() + random.uniform(0, 0.05))
            time.sleep(max(0.0, due - time.monotonic()))
            try:
                target.sendall(data)
            except OSError:
                return

    def close(self):
        self.closing = True
        self.listener.close()
        for each in self.sockets:
            try:
                each.close()
            except OSError:
                pass


class Group(WithABroker):
    def setUp(self):
        super().setUp()
        self.endless = os.path.join(self.folder.name, 'endless.seq')
        with open(self.endless, 'wb') as file:
            file.write(ENDLESS)
        self.once = os.path.join(self.folder.name, 'once.seq')
        with open(self.once, 'wb') as file:
            file.write(ONCE)

    def member(self, name, port=None, library=None, extra=()):
        url = 'mqtt://pellago@127.0.0.1:%d' % (port or self.broker.port)
        player = Player('--mqtt', url, '--mqtt-password-file', self.password_file, '--mqtt-id', name, '--group', 'street',
                        *extra, library_files={'endless.seq': ENDLESS, 'once.seq': ONCE} if library is None else library)
        self.addCleanup(player.close)
        return player

    def member_state(self, name, state, seconds=15):
        found = self.watcher.wait_for(lambda t, p, r: t == 'pellago/group/street/members/' + name and p and
                                      json.loads(p)['state'] == state, seconds)
        return json.loads(found[1]) if found else None

    def publish_show(self, sequence, repeat, at):
        show = {'sequence': sequence, 'repeat': repeat,
                'at': time.strftime('%Y-%m-%dT%H:%M:%S', time.gmtime(at)) + '.%03dZ' % round((at % 1) * 1000)}
        self.watcher.publish(SHOW, json.dumps(show), retain=True)
        return show

    def assertOnTheGrid(self, got, at, sequence_path, member):
        """The first command puts the state the grid says on its tick, and every later one comes on
        the tick of the grid the dry run gives it: none missing, none on another tick."""
        self.assertTrue(got, member + ' got nothing')
        ticks = [round((arrived - at) / TICK) for arrived, _ in got]
        expected = dict(grid_commands(sequence_path, ticks[-1] + 1))
        for (arrived, command), tick in zip(got, ticks):
            in_force = expected[max(start for start in expected if start <= tick)]
            self.assertEqual(command, in_force, '%s: tick %d' % (member, tick))
            self.assertLess(abs(arrived - (at + tick * TICK)), TOLERANCE,
                            '%s: %r arrived %.1f ms from tick %d' % (member, command, (arrived - at - tick * TICK) * 1000, tick))
        self.assertEqual(ticks[1:], [start for start in expected if ticks[0] < start <= ticks[-1]], member)

    def test_members_start_together_and_step_on_the_same_ticks_with_or_without_delay(self):
        for delayed in (False, True):
            with self.subTest(delayed=delayed):
                proxy = DelayingProxy(self.broker.port) if delayed else None
                if proxy:
                    self.addCleanup(proxy.close)
                names = ['a%d' % delayed, 'b%d' % delayed, 'c%d' % delayed]
                members = [self.member(name, proxy.port if proxy else None) for name in names]
                for name in names:
                    self.assertIsNotNone(self.member_state(name, 'stopped'))
                for member in members:
                    member.board.drain()
                status, answer = members[1].json('POST', '/api/group/street/play', b'{"sequence": "endless.seq", "in": 2}')
                self.assertEqual(status, 202, answer)
                at = datetime.datetime.fromisoformat(answer['show']['at'].replace('Z', '+00:00')).timestamp()
                self.assertIsNotNone(self.member_state(names[2], 'waiting'))
                got = arrivals([member.board for member in members], at - time.time() + 3.5)
                for name, commands in zip(names, got):
                    self.assertOnTheGrid(commands, at, self.endless, name)
                    self.assertEqual(commands[0][1], b'@00 WR 1\r', name)
                    self.assertLess(abs(commands[0][0] - at), TOLERANCE, name)
                state = self.member_state(names[0], 'playing')
                self.assertEqual(state['sequence'], 'endless.seq')
                self.assertEqual(sorted(state), ['clock', 'sequence', 'state', 'step'])
                members[0].json('POST', '/api/group/street/stop')
                for member in members:
                    self.assertTrue(wait_for(lambda: member.json('GET', '/api/status')[1]['state'] == 'stopped'))
                for member in members:
                    member.close()
                self.watcher.publish(SHOW, '', retain=True)

    def test_a_port_with_a_latency_gets_its_bytes_that_much_before_the_tick(self):
        members = [self.member('slow', extra=('--latency-ms', '40')), self.member('quick')]
        for name in ('slow', 'quick'):
            self.assertIsNotNone(self.member_state(name, 'stopped'))
        at = round(time.time() + 1.5, 3)
        self.publish_show('endless.seq', '0', at)
        slow, quick = arrivals([member.board for member in members], at - time.time() + 2.5)
        self.assertOnTheGrid(slow, at - 0.04, self.endless, 'slow')
        self.assertOnTheGrid(quick, at, self.endless, 'quick')
        # The grid tells the tick; how much earlier the slow port's bytes go is told by comparing
        # the two members on the same ticks, whom a busy machine delays alike: by the median.
        slow_at = {round((arrived - at + 0.04) / TICK): arrived for arrived, _ in slow}
        ahead = sorted(quick_arrived - slow_at[tick] for tick, quick_arrived in
                       ((round((arrived - at) / TICK), arrived) for arrived, _ in quick) if tick in slow_at)
        self.assertTrue(ahead)
        self.assertLess(abs(ahead[len(ahead) // 2] - 0.04), 0.015, ahead)

    def test_a_member_that_joins_late_puts_the_step_the_grid_says_on_its_board_at_the_next_tick(self):
        member = self.member('late')
        self.assertIsNotNone(self.member_state('late', 'stopped'))
        member.board.drain()
        at = time.time() - 7.3
        self.publish_show('endless.seq', '0', at)
        got = arrivals([member.board], 2.0)[0]
        self.assertOnTheGrid(got, at, self.endless, 'late')
        self.assertIn("on the group's grid 7.", member.read_log())

    def test_a_finite_show_that_has_ended_leaves_a_joining_member_stopped(self):
        self.publish_show('once.seq', '1', time.time() - 60)
        member = self.member('after')
        state = self.member_state('after', 'ended')
        self.assertEqual(state['sequence'], 'once.seq')
        self.assertEqual(arrivals([member.board], 0.5)[0], [])
        self.assertEqual(member.json('GET', '/api/status')[1]['state'], 'stopped')

    def test_a_member_without_the_file_says_so_and_the_others_play(self):
        having = self.member('having')
        self.member('lacking', library={})
        self.assertIsNotNone(self.member_state('lacking', 'stopped'))
        self.watcher.mark()
        self.publish_show('endless.seq', '0', time.time() + 1)
        state = self.member_state('lacking', 'error')
        self.assertEqual(state['error'], "'endless.seq' is not in the library.")
        error = self.watcher.wait_for(lambda t, p, r: t == 'pellago/lacking/error')
        self.assertEqual(json.loads(error[1]), {'error': "'endless.seq' is not in the library.", 'topic': SHOW})
        self.assertIsNotNone(self.member_state('having', 'playing'))
        groups = having.json('GET', '/api/status')[1]['groups']
        self.assertEqual([(member['id'], member['state']) for member in groups[0]['members']],
                         [('having', 'playing'), ('lacking', 'error')])

    def test_a_flood_of_shows_plays_a_few_a_second_and_costs_the_log_a_few_lines(self):
        # Any client may publish a group's show: 300 of them, each new, for a sequence the member lacks.
        member = self.member('flooded', library={})
        self.assertIsNotNone(self.member_state('flooded', 'stopped'))
        self.watcher.mark()
        began = time.monotonic()
        for n in range(300):
            last = self.publish_show('endless.seq', '0', time.time() + 60 + n)
        seconds = time.monotonic() - began + 1
        errors = self.watcher.all_since_mark(lambda t, p, r: t == 'pellago/flooded/error', 1000, seconds=seconds)
        # Four a second at most, however fast they come, and the newest last.
        self.assertLessEqual(len(errors), 4 * seconds + 2, errors)
        self.assertTrue(wait_for(lambda: member.json('GET', '/api/status')[1]['groups'][0]['show'] == last), last)
        # What is said of them: a few lines, then a count.
        self.assertLessEqual(member.read_log().count('endless.seq cannot be played'), 6, member.read_log())

    def test_a_local_play_leaves_the_group_show_until_the_next(self):
        member = self.member('own')
        self.publish_show('endless.seq', '0', time.time() + 0.5)
        self.assertIsNotNone(self.member_state('own', 'playing'))
        member.json('POST', '/api/play', b'{"sequence": "once.seq"}')
        self.assertIsNotNone(self.member_state('own', 'left'))
        self.watcher.mark()
        self.publish_show('endless.seq', '0', time.time() + 0.5)
        self.assertIsNotNone(self.member_state('own', 'playing'))

    def test_a_broker_gone_for_5_s_leaves_the_members_in_step(self):
        members = [self.member('one'), self.member('two')]
        for name in ('one', 'two'):
            self.assertIsNotNone(self.member_state(name, 'stopped'))
        at = time.time() + 1.5
        self.publish_show('endless.seq', '0', at)
        self.assertTrue(wait_for(lambda: all(m.json('GET', '/api/status')[1]['state'] == 'playing' for m in members)))
        self.broker.stop()
        for member in members:
            member.board.drain()
        got = arrivals([member.board for member in members], 5.0)
        self.broker.start()
        for name, commands in zip(('one', 'two'), got):
            self.assertGreater(len(commands), 10, name)
            self.assertOnTheGrid(commands, at, self.endless, name)
        for member in members:
            self.assertEqual(member.read_log().count('lost the MQTT broker'), 1)

    def test_the_page_lists_the_members_and_plays_and_stops_the_group(self):
        here = self.member('here')
        there = self.member('there')
        for name in ('here', 'there'):
            self.assertIsNotNone(self.member_state(name, 'stopped'))
        driver = browser()
        self.addCleanup(driver.quit)
        driver.get('http://127.0.0.1:%d/#token=%s' % (here.port, here.token))
        wait = WebDriverWait(driver, 15)
        rows = lambda: driver.execute_script(  # noqa: E731
            "return [...document.querySelectorAll('#groups .members tbody tr')]"
            ".map((row) => [...row.cells].slice(0, 3).map((cell) => cell.textContent));")
        wait.until(lambda d: rows() == [['here', 'stopped', '–'], ['there', 'stopped', '–']])
        synchronised = here.json('GET', '/api/status')[1]['clock']['synchronised']
        self.assertEqual(driver.find_element(By.ID, 'clockNote').is_displayed(), not synchronised)
        if not synchronised:
            self.assertEqual(driver.find_element(By.ID, 'clockNote').text,
                             'The clock is not synchronised: this player may not be in step with the group.')
        driver.find_element(By.XPATH, "//button[text()='Play on the group']").click()
        wait.until(lambda d: [row[:2] for row in rows()] == [['here', 'playing'], ['there', 'playing']])
        self.assertTrue(wait_for(lambda: there.json('GET', '/api/status')[1]['sequence'] == 'endless.seq'))
        self.assertLessEqual(sideways(driver), 0)
        self.assertEqual(unnamed_controls(driver), [])
        self.assertEqual(small_controls(driver), [])
        driver.execute_script("document.getElementById('groupSection').scrollIntoView()")
        driver.save_screenshot(os.path.join(tempfile.gettempdir(), 'pellago-group.png'))
        driver.find_element(By.XPATH, "//button[text()='Stop the group']").click()
        wait.until(lambda d: [row[:2] for row in rows()] == [['here', 'stopped'], ['there', 'stopped']])


if __name__ == '__main__':
    unittest.main()
