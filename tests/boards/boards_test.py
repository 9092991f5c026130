"""pellago-play against each board format's emulated board (relayboard --board), against boards
that stall or never answer, and against an outside Modbus implementation (pymodbus as the
slave on a socat pseudo-terminal pair)."""

import errno
import fcntl
import json
import logging
import os
import pty
import re
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import termios
import threading
import time
import tty
import unittest
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(__file__), '..', 'http'))
from player import sequence_text, wait_for  # noqa: E402

PLAY = os.environ.get('PELLAGO_PLAY', 'pellago-play')
RELAYBOARD = os.environ.get('RELAYBOARD', 'relayboard')
# Without end: relays 1, 2, 3, 4 one after another, 0.2 s each.
CYCLE = [1, 2, 4, 8]
ENDLESS = sequence_text({1: (1, 2), 2: (2, 2), 3: (4, 2), 4: (8, 2)}, 0)


def listed_boards():
    """The formats pellago-play lists, each with whether it reads the board's state back."""
    listing = subprocess.run([PLAY, '--list-boards'], capture_output=True, text=True, timeout=10, check=True).stdout
    return {line.split()[0]: line.rstrip().endswith('read back') for line in listing.splitlines()[1:] if line.strip()}


BOARDS = listed_boards()
FORMATS = list(BOARDS)
LAMP_LINE = re.compile('([●○](?: [●○])+)')


def lamps(output):
    """The relay states the board showed, in order, from its lamp rows."""
    states = []
    for line in output.splitlines():
        found = LAMP_LINE.search(line)
        if found and 'ignored' not in line:
            states.append(sum(1 << i for i, lamp in enumerate(found.group(1).split(' ')) if lamp == '●'))
    return states


def steps_in_turn(states):
    """The states that are not all off, each once in a row: what the lamps went through."""
    shown = []
    for state in states:
        if state and (not shown or shown[-1] != state):
            shown.append(state)
    return shown


# A tick's wake-up that a busy machine delays past the next deadline is caught up: a few over a
# test, more under the sanitizers with a build running beside them. A writer that blocked the
# tick would catch up dozens (every frame waits up to 200 ms for an answer, every write up to
# 500 ms), so this bound still tells that fault.
BUSY_MACHINE_CATCH_UPS = 10


class Bench:
    """A folder with the sequence, a port folder, and the programs started in it."""

    def __init__(self, test):
        self.folder = tempfile.TemporaryDirectory(prefix='pellago-boards-')
        test.addCleanup(self.folder.cleanup)
        self.test = test
        self.ports = os.path.join(self.folder.name, 'ports')
        os.makedirs(self.ports)
        self.sequence = os.path.join(self.folder.name, 'endless.seq')
        with open(self.sequence, 'wb') as file:
            file.write(ENDLESS)
        self.environment = dict(os.environ, PELLAGO_PORT_DIR=self.ports, XDG_STATE_HOME=os.path.join(self.folder.name, 'state'),
                                XDG_DATA_HOME=os.path.join(self.folder.name, 'data'),
                                XDG_CONFIG_HOME=os.path.join(self.folder.name, 'config'))

    def start(self, command, **user):
        out = open(os.path.join(self.folder.name, 'out-%d' % time.monotonic_ns()), 'w+')
        process = subprocess.Popen(command, env=self.environment, stdout=out, stderr=subprocess.STDOUT, **user)

        def stop():
            if process.poll() is None:
                process.send_signal(signal.SIGTERM)
                try:
                    process.wait(10)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()
            out.close()
        self.test.addCleanup(stop)
        process.output = lambda: open(out.name, encoding='utf-8', errors='replace').read()
        process.stop = stop
        return process

    def board(self, *arguments):
        board = self.start([RELAYBOARD, '--com', '3', *arguments])
        self.test.assertTrue(wait_for(lambda: 'received' in board.output()), board.output())
        return board

    def play(self, *arguments, **user):
        return self.start([PLAY, '--com', '3', *arguments], **user)

    def listen(self, *arguments):
        player = self.start([PLAY, '--com', '3', '--listen', '127.0.0.1:0', '--library', os.path.join(self.folder.name, 'library'),
                             *arguments])
        self.test.assertTrue(wait_for(lambda: re.search(r'127\.0\.0\.1:(\d+)/', player.output())), player.output())
        port = int(re.search(r'127\.0\.0\.1:(\d+)/', player.output()).group(1))
        with open(os.path.join(self.folder.name, 'state', 'pellago', 'token')) as file:
            token = file.read().strip()

        def status():
            request = urllib.request.Request('http://127.0.0.1:%d/api/status' % port, headers={'Authorization': 'Bearer ' + token})
            with urllib.request.urlopen(request, timeout=10) as answer:
                return json.loads(answer.read())
        def request(method, path, body):
            call = urllib.request.Request('http://127.0.0.1:%d%s' % (port, path), method=method, data=json.dumps(body).encode(),
                                          headers={'Authorization': 'Bearer ' + token, 'Content-Type': 'application/json'})
            try:
                with urllib.request.urlopen(call, timeout=10) as answer:
                    return answer.status, json.loads(answer.read())
            except urllib.error.HTTPError as refused:
                return refused.code, json.loads(refused.read())
        player.status = status
        player.request = request
        return player


class EveryFormat(unittest.TestCase):
    def test_the_lamps_follow_the_sequence_step_by_step(self):
        for name in FORMATS:
            with self.subTest(name):
                bench = Bench(self)
                board = bench.board('--board', name)
                player = bench.play('--board', name, '--ticks', '30', bench.sequence)
                self.assertEqual(player.wait(20), 0, player.output())
                self.assertTrue(wait_for(lambda: 'released' in player.output()))
                board.stop()
                states = lamps(board.output())
                shown = steps_in_turn(states)
                self.assertGreaterEqual(len(shown), 5, board.output())
                first = CYCLE.index(shown[0])
                self.assertEqual(shown, [CYCLE[(first + i) % 4] for i in range(len(shown))], board.output())
                self.assertEqual(states[-1], 0, 'the stop leaves every relay off')
                self.assertNotIn('malformed', board.output())

    def test_the_gap_keeps_a_board_that_drops_close_frames_in_step(self):
        bench = Bench(self)
        board = bench.board('--board', 'lcus', '--drop-closer-than', '5')
        player = bench.play('--board', 'lcus', '--ticks', '20', bench.sequence)
        self.assertEqual(player.wait(20), 0, player.output())
        board.stop()
        self.assertNotIn('ignored', board.output(), 'the format keeps 10 ms between frames')
        self.assertGreaterEqual(len(steps_in_turn(lamps(board.output()))), 4)
        # Without the gap, the same board loses frames: the fault mode shows what the gap is for.
        bench = Bench(self)
        board = bench.board('--board', 'lcus', '--drop-closer-than', '5')
        player = bench.play('--board', 'lcus', '--frame-gap', '0', '--ticks', '20', bench.sequence)
        self.assertEqual(player.wait(20), 0, player.output())
        board.stop()
        self.assertIn('ignored (too close to the frame before)', board.output())

    def test_read_back_mends_a_board_that_loses_frames(self):
        for name in [name for name, reads_back in BOARDS.items() if reads_back]:
            with self.subTest(name):
                bench = Bench(self)
                board = bench.board('--board', name, '--lose-every', '3')
                player = bench.listen('--board', name, bench.sequence)
                self.assertTrue(wait_for(lambda: player.status()['retries'] >= 2, 20), player.output())
                status = player.status()
                self.assertEqual(status['board'], {'format': name, 'relays': 8})
                self.assertEqual(status['mismatches'], 0, 'every lost frame was mended by the one retry')
                self.assertLessEqual(status['caughtUp'], BUSY_MACHINE_CATCH_UPS)
                # The board holds the step in force, whatever it lost on the way.
                self.assertTrue(wait_for(lambda: lamps(board.output())[-1] == player.status()['relays'], 5), board.output())



# Three boards of three formats, 32 relays in all: port 1 (lcus, 8) plays relays 1-8, port 2
# (modbus, 16) relays 9-24, port 3 (devantech, 8) relays 25-32. Each step lights one relay of each
# board's lamps in turn; on the devantech board from its fifth, so that the last step sets relay 32.
SHARES = [('lcus', 8), ('modbus', 16), ('devantech', 8)]


def spread(states):
    """A sequence's step values from each board's state, in port order."""
    value = 0
    first = 0
    for (_, relays), state in zip(SHARES, states):
        value |= state << first
        first += relays
    return value


def board_cycles(hold=0):
    """Each board's cycle of states; hold keeps that state of the first board on in every step."""
    return [[state | hold for state in CYCLE], [state | state << 8 for state in CYCLE], [state << 4 for state in CYCLE]]


def signed(value):
    """A sequence file holds a relay set as a signed 32-bit number, as the windows programs write it."""
    return value - (1 << 32) if value >= 1 << 31 else value


def spread_sequence(cycles):
    return sequence_text({step + 1: (signed(spread([cycle[step] for cycle in cycles])), 2) for step in range(4)}, 0)


def followed(test, board, cycle, least=5, states=None):
    """Asserts that the board's lamps went through its cycle in turn, no step missed."""
    shown = steps_in_turn(lamps(board.output()) if states is None else states)
    test.assertGreaterEqual(len(shown), least, board.output())
    first = cycle.index(shown[0])
    test.assertEqual(shown, [cycle[(first + i) % 4] for i in range(len(shown))], board.output())


class SeveralBoards(unittest.TestCase):
    def boards(self, bench, cycles):
        with open(bench.sequence, 'wb') as file:
            file.write(spread_sequence(cycles))
        boards = []
        arguments = []
        for com, (name, relays) in enumerate(SHARES, start=3):
            boards.append(bench.start([RELAYBOARD, '--com', str(com), '--board', name, '--relays', str(relays)]))
            arguments += ['--com', str(com), '--board', name, '--relays', str(relays)]
        for board in boards:
            self.assertTrue(wait_for(lambda: 'received' in board.output()), board.output())
        return boards, arguments

    def test_each_board_follows_its_share_and_the_stop_clears_all(self):
        bench = Bench(self)
        cycles = board_cycles()
        boards, arguments = self.boards(bench, cycles)
        player = bench.start([PLAY, *arguments, '--ticks', '30', bench.sequence])
        self.assertEqual(player.wait(20), 0, player.output())
        self.assertRegex(player.output(), r'port 1 \(COM3\): \d+ frames sent; port 2 \(COM4\): \d+ frames sent; '
                                          r'port 3 \(COM5\): \d+ frames sent; every port released')
        for board, cycle in zip(boards, cycles):
            board.stop()
            followed(self, board, cycle)
            self.assertEqual(lamps(board.output())[-1], 0, 'the stop leaves every relay off')
            self.assertNotIn('malformed', board.output())

    def test_a_held_port_costs_only_its_own_frames(self):
        bench = Bench(self)
        cycles = board_cycles()
        boards, arguments = self.boards(bench, cycles)
        # The test holds the devantech board's terminal too, to stop its output as flow control would.
        held = os.open(os.readlink(os.path.join(bench.ports, 'COM5')), os.O_RDWR | os.O_NOCTTY)
        self.addCleanup(os.close, held)
        player = bench.listen(*arguments[2:], bench.sequence)  # listen() gives the first --com
        self.assertTrue(wait_for(lambda: all(port['sent'] > 0 for port in player.status()['ports']), 10), player.output())
        termios.tcflow(held, termios.TCOOFF)
        resumed = []

        def resume():
            if not resumed:
                termios.tcflow(held, termios.TCOON)
                resumed.append(True)
        self.addCleanup(resume)
        stalled_at = time.monotonic()
        since = [len(board.output()) for board in boards[:2]]
        self.assertTrue(wait_for(lambda: player.status()['ports'][2]['dropped'] > 0, 20), player.output())
        while time.monotonic() < stalled_at + 5:
            status = player.status()  # the API answers all along
            time.sleep(0.2)
        for port in status['ports'][:2]:
            # A healthy port's first bytes go out a few milliseconds after its tick (the
            # benchmarks measure how few); one that waited for the held port would be a whole
            # write timeout, 500 ms, late: half of that tells the two apart on a busy machine.
            self.assertLess(port['lateMs'], 250, status)
            self.assertEqual(port['dropped'], 0, status)
        self.assertLessEqual(status['caughtUp'], BUSY_MACHINE_CATCH_UPS)
        self.assertEqual(status['ports'][2]['state'], 'open', 'a held port is not a lost one')
        for board, cycle, start in zip(boards[:2], cycles[:2], since):
            held_time = board.output()[start:]
            shown = steps_in_turn(lamps(held_time))
            self.assertGreaterEqual(len(shown), 15, held_time)
            first = cycle.index(shown[0])
            self.assertEqual(shown, [cycle[(first + i) % 4] for i in range(len(shown))], held_time)
        resume()
        # Taking bytes again, it gets the newest state: its lamps catch up with its share.
        self.assertTrue(wait_for(lambda: lamps(boards[2].output())[-1] == (player.status()['relays'] >> 24) & 0xFF, 10),
                        boards[2].output())

    def test_an_unplugged_board_comes_back_with_the_state_in_force_and_the_others_miss_nothing(self):
        bench = Bench(self)
        # Relay 8 stays on through every step, so that replugging must not switch it off and on.
        cycles = board_cycles(hold=0x80)
        boards, arguments = self.boards(bench, cycles)
        player = bench.listen(*arguments[2:], '--reconnect', bench.sequence)
        self.assertTrue(wait_for(lambda: all(port['sent'] > 0 for port in player.status()['ports']), 10), player.output())
        since = [len(board.output()) for board in boards]
        boards[0].stop()
        self.assertTrue(wait_for(lambda: player.status()['ports'][0]['state'] == 'lost', 10), player.output())
        self.assertIn('lost the connection to port 1 (COM3)', player.output())
        replugged = bench.start([RELAYBOARD, '--com', '3', '--board', 'lcus'])
        self.assertTrue(wait_for(lambda: player.status()['ports'][0]['state'] == 'open', 20), player.output())
        self.assertTrue(wait_for(lambda: len(steps_in_turn(lamps(replugged.output()))) >= 10, 20), replugged.output())
        # A fresh board starts with every relay off; the player switches off what is off and then on
        # what is on, and relay 8, once on, never goes off again.
        states = lamps(replugged.output())
        on_from = next(index for index, state in enumerate(states) if state & 0x80)
        self.assertTrue(all(state & 0x80 for state in states[on_from:]), 'relay 8 was never switched off: %s' % replugged.output())
        # Then it follows its share; one relay a frame, a step's change passes through relay 8 alone.
        followed(self, replugged, CYCLE, least=4, states=[state & 0x7F for state in states[on_from:]])
        for board, cycle, start in zip(boards[1:], cycles[1:], since[1:]):
            self.assertTrue(wait_for(lambda: len(steps_in_turn(lamps(board.output()[start:]))) >= 8, 10))
            shown = steps_in_turn(lamps(board.output()[start:]))
            first = cycle.index(shown[0])
            self.assertEqual(shown, [cycle[(first + i) % 4] for i in range(len(shown))], 'the others never missed a change')

    def test_a_lost_board_without_reconnect_ends_the_show_and_the_others_switch_off(self):
        bench = Bench(self)
        # Every step has a relay of every board on, so only the stop leaves a board all off.
        boards, arguments = self.boards(bench, board_cycles())
        player = bench.start([PLAY, *arguments, bench.sequence])
        for board in boards:
            self.assertTrue(wait_for(lambda: len(lamps(board.output())) > 0, 10), board.output())
        boards[0].stop()
        self.assertEqual(player.wait(20), 3, player.output())
        self.assertIn('Lost the connection to port 1 (COM3).', player.output())
        for board in boards[1:]:
            self.assertTrue(wait_for(lambda: lamps(board.output())[-1] == 0, 10),
                            'a board still there is left with every relay off: %s' % board.output())


TIME_LINE = re.compile(r'^\s*(\d+\.\d+)\s')


def timed_lamps(output):
    """Each state the board showed with the second it arrived, from its lamp rows."""
    states = []
    for line in output.splitlines():
        found, at = LAMP_LINE.search(line), TIME_LINE.search(line)
        if found and at and 'ignored' not in line:
            states.append((float(at.group(1)), sum(1 << i for i, lamp in enumerate(found.group(1).split(' ')) if lamp == '●')))
    return states


def switches(states, relay):
    """When the relay went on and off: (second, on) at each change, from all off."""
    changes, before = [], False
    for at, state in states:
        now = bool(state >> (relay - 1) & 1)
        if now != before:
            changes.append((at, now))
        before = now
    return changes


# Some slack for a frame that leaves a little after its tick on a busy machine; a rule broken on
# the wire is a whole tick (100 ms) or more short.
WIRE_SLACK = 0.05


class RelayRulesOnTheWire(unittest.TestCase):
    def play_with_rules(self, bench, board, steps, rules, ticks=60):
        with open(bench.sequence, 'wb') as file:
            file.write(sequence_text(steps, 0))
        path = os.path.join(bench.folder.name, 'rules')
        with open(path, 'w') as file:
            file.write(rules)
        player = bench.play('--board', board, '--rules', path, '--ticks', str(ticks), bench.sequence)
        self.assertEqual(player.wait(30), 0, player.output())
        return player

    def test_min_off_holds_a_blink_and_the_other_relay_keeps_every_tick(self):
        bench = Bench(self)
        board = bench.board('--board', 'lcus')
        # Relay 1 asked to blink every tick; relay 2 the other way round.
        player = self.play_with_rules(bench, 'lcus', {1: (0b01, 1), 2: (0b10, 1)}, 'relay 1 min-off 0.3\n')
        board.stop()
        states = timed_lamps(board.output())
        one = switches(states, 1)
        # The board stamps a frame when it reads it. The player leaves 10 ms between lcus frames,
        # so two read closer than that were read late, from a backlog, by a board the machine held
        # up: their stamps say when the board woke, not when the frames came, and are left out.
        late = {stamp for (before, _), (at, _) in zip(states, states[1:]) if at - before < 0.005 for stamp in (before, at)}
        offs = [(off, on) for (off, was_on), (on, now_on) in zip(one, one[1:])
                if not was_on and now_on and off not in late and on not in late]
        self.assertGreaterEqual(len(offs), 3, board.output())
        for off, on in offs:
            self.assertGreaterEqual(on - off, 0.3 - WIRE_SLACK, board.output())
        two = switches(states, 2)
        self.assertGreaterEqual(len(two), 0.8 * 60, 'relay 2 changes on every tick: %s' % board.output())
        # Held in almost every 0.2 s pass: said a few times, then counted, the count said at the end.
        said = [line for line in player.output().splitlines() if 'kept off' in line]
        self.assertTrue(said[0].endswith('relay 1 kept off for its min-off 0.3 s (said once a pass)'), said[0])
        self.assertLessEqual(len(said), 6, player.output())
        self.assertRegex(said[-1], r'\(the last of \d+ more like it in a burst\)$')

    def test_the_status_counts_each_relays_held_switches(self):
        bench = Bench(self)
        bench.board('--board', 'lcus')
        with open(bench.sequence, 'wb') as file:
            file.write(sequence_text({1: (0b01, 1), 2: (0b10, 1)}, 0))
        rules = os.path.join(bench.folder.name, 'rules')
        with open(rules, 'w') as file:
            file.write('relay 1 min-off 0.3\n')
        player = bench.listen('--board', 'lcus', '--rules', rules, bench.sequence)
        self.assertTrue(wait_for(lambda: player.status()['wear'][0]['held'] >= 3, 20), player.output())
        self.assertEqual(player.status()['wear'][1]['held'], 0)

    def test_the_status_says_what_the_board_holds_while_a_switch_waits(self):
        bench = Bench(self)
        bench.board()
        rules = os.path.join(bench.folder.name, 'rules')
        with open(rules, 'w') as file:
            file.write('relay 1 min-off 100\n')
        player = bench.listen('--rules', rules)
        # On, off, and on again within its 100 s off: the board keeps it off, and so does the status.
        for relays in (1, 0, 1):
            code, status = player.request('PUT', '/api/relays', {'relays': relays})
            self.assertEqual(code, 200, status)
        self.assertEqual(status['relays'], 0, player.output())
        self.assertEqual(status['wear'][0]['held'], 1)
        self.assertEqual(player.status()['relays'], 0)

    def test_an_interlock_breaks_before_it_makes_on_a_per_relay_and_a_whole_state_board(self):
        for name in ['lcus', 'devantech']:
            with self.subTest(name):
                bench = Bench(self)
                board = bench.board('--board', name)
                self.play_with_rules(bench, name, {1: (0b01, 3), 2: (0b10, 3)}, 'interlock 1 2 gap 0.05\n', ticks=40)
                board.stop()
                states = timed_lamps(board.output())
                self.assertFalse([state for _, state in states if state & 0b11 == 0b11], board.output())
                offs = {1: [at for at, on in switches(states, 1) if not on], 2: [at for at, on in switches(states, 2) if not on]}
                ons = [(at, relay) for relay in (1, 2) for at, on in switches(states, relay) if on]
                checked = 0
                for at, relay in ons:
                    other = [off for off in offs[3 - relay] if off <= at]
                    if other:
                        self.assertGreaterEqual(at - other[-1], 0.05 - WIRE_SLACK / 5, board.output())
                        checked += 1
                self.assertGreaterEqual(checked, 5, board.output())

    def test_a_sequence_that_breaks_an_interlock_is_refused_where_it_enters(self):
        bench = Bench(self)
        rules = os.path.join(bench.folder.name, 'rules')
        with open(rules, 'w') as file:
            file.write('interlock 1 2 gap 0.05\n')
        both = os.path.join(bench.folder.name, 'both.seq')
        with open(both, 'wb') as file:
            file.write(sequence_text({1: (1, 2), 2: (4, 2), 3: (3, 2)}, 0))
        refused = bench.play('--rules', rules, both)
        self.assertEqual(refused.wait(20), 1, refused.output())
        self.assertIn('pellago-play: %s: Step 3: relays 1 and 2 are interlocked.' % both, refused.output())
        bench.board()
        player = bench.listen('--rules', rules)
        library = os.path.join(bench.folder.name, 'library')
        shutil.copy(both, os.path.join(library, 'both.seq'))
        self.assertEqual(player.request('POST', '/api/play', {'sequence': 'both.seq'}),
                         (400, {'error': 'Step 3: relays 1 and 2 are interlocked.'}))
        table = {'repeat': '0', 'steps': [{'relays': 1, 'period': 2}, {'relays': 3, 'period': 2}]}
        self.assertEqual(player.request('PUT', '/api/sequences/new.seq', table),
                         (400, {'error': 'Step 2: relays 1 and 2 are interlocked.'}))
        self.assertEqual(player.request('PUT', '/api/relays', {'relays': 3}), (409, {'error': 'Relays 1 and 2 are interlocked.'}))
        self.assertEqual(player.request('PUT', '/api/relays', {'relays': 5})[0], 200)


def wear_counts(bench, port='COM3'):
    """The operations counted for each relay of the port, from its wear file."""
    with open(os.path.join(bench.folder.name, 'state', 'pellago', 'wear', port), 'rb') as file:
        data = file.read()
    assert data[:8] == b'PLGWEAR1', data[:8]
    return list(struct.unpack('=32Q', data[8:]))


def switched_on(states, relays=8):
    """How often the board switched each relay on, from all off."""
    counts, before = [0] * relays, 0
    for state in states:
        for relay in range(relays):
            if state >> relay & 1 and not before >> relay & 1:
                counts[relay] += 1
        before = state
    return counts


class WearCounts(unittest.TestCase):
    def test_the_counts_are_what_the_board_did_after_a_stop_a_kill_and_a_restart(self):
        bench = Bench(self)
        board = bench.board('--board', 'lcus')
        player = bench.play('--board', 'lcus', '--ticks', '30', bench.sequence)
        self.assertEqual(player.wait(20), 0, player.output())
        self.assertTrue(wait_for(lambda: switched_on(lamps(board.output())) == wear_counts(bench)[:8], 5),
                        (switched_on(lamps(board.output())), wear_counts(bench)))
        # Killed mid-show: never below what the board did, at most one above.
        player = bench.play('--board', 'lcus', bench.sequence)
        self.assertTrue(wait_for(lambda: sum(wear_counts(bench)) >= 20, 10), player.output())
        player.send_signal(signal.SIGKILL)
        player.wait(10)
        counted = wear_counts(bench)[:8]
        # The board shows what was already on its line a moment later.
        wait_for(lambda: all(c <= d + 1 for c, d in zip(counted, switched_on(lamps(board.output())))), 5)
        did = switched_on(lamps(board.output()))
        # The board clears the exclusive-use mark the killed player left, as it does for any holder.
        self.assertTrue(wait_for(lambda: not exclusive(os.readlink(os.path.join(bench.ports, 'COM3'))), 5))
        for relay in range(8):
            self.assertLessEqual(did[relay], counted[relay], (did, counted))
            self.assertLessEqual(counted[relay], did[relay] + 1, (did, counted))
        # A new show counts on from there; --reset-wear starts a relay again from 0.
        before = wear_counts(bench)
        player = bench.play('--board', 'lcus', '--ticks', '10', bench.sequence)
        self.assertEqual(player.wait(20), 0, player.output())
        self.assertGreater(wear_counts(bench)[0], before[0])
        reset = bench.play('--board', 'lcus', '--reset-wear', '1')
        self.assertEqual(reset.wait(10), 0, reset.output())
        self.assertRegex(reset.output(), r'relay 1 \(COM3, its relay 1\): \d+ operations set back to 0')
        self.assertEqual(wear_counts(bench)[0], 0)
        self.assertGreater(wear_counts(bench)[1], 0)

    def test_the_status_says_each_relays_wear_across_ports(self):
        bench = Bench(self)
        bench.board('--board', 'lcus', '--relays', '2')
        rules = os.path.join(bench.folder.name, 'rules')
        with open(rules, 'w') as file:
            file.write('relay 1 rated 5\nrelay 2 rated 5000\n')
        player = bench.listen('--board', 'lcus', '--relays', '2', '--rules', rules, bench.sequence)
        self.assertTrue(wait_for(lambda: player.status()['wear'][1]['operations'] > 0, 10), player.output())
        wear = player.status()['wear']
        self.assertEqual([(w['relay'], w['port'], w['rated']) for w in wear], [(1, 1, 5), (2, 1, 5000)])
        # Relay 1 goes on every 0.8 s: past 80 % and then 100 % of its five operations, said once each.
        self.assertTrue(wait_for(lambda: 'relay 1 has used 100 % of its rated life' in player.output(), 20), player.output())
        self.assertEqual(player.output().count('relay 1 has used 80 % of its rated life (4 of 5 operations)'), 1, player.output())


TIOCGEXCL = 0x80045440  # _IOR('T', 0x40, int)
NOBODY = 65534


def as_normal_user():
    """Popen's arguments that run a program as a normal user: nobody when the tests run as root."""
    return {'user': NOBODY, 'group': NOBODY, 'extra_groups': []} if os.geteuid() == 0 else {}


def open_error(device):
    """What a normal user's plain open() of the device meets: the errno's name, or '' when it opens."""
    probe = ('import errno, os, sys\n'
             'try:\n os.close(os.open(sys.argv[1], os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)); print("")\n'
             'except OSError as e:\n print(errno.errorcode[e.errno])\n')
    return subprocess.run([sys.executable, '-c', probe, device], capture_output=True, text=True, timeout=10,
                          **as_normal_user()).stdout.strip()


def exclusive(device):
    """Whether the terminal is marked for exclusive use (EBUSY for a normal user's open)."""
    try:
        fd = os.open(device, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
    except OSError as error:
        return error.errno == errno.EBUSY
    try:
        return struct.unpack('i', fcntl.ioctl(fd, TIOCGEXCL, b'\0' * 4))[0] != 0
    finally:
        os.close(fd)


class KilledPlayers(unittest.TestCase):
    def shared_board(self, bench):
        """The virtual board, its device and folders open to a normal user, as a dialout member has them."""
        board = bench.board()
        device = os.readlink(os.path.join(bench.ports, 'COM3'))
        os.chmod(device, 0o666)
        for folder in (bench.folder.name, bench.ports):
            os.chmod(folder, 0o777)
        os.chmod(bench.sequence, 0o644)
        return board, device

    def test_another_users_program_is_kept_off_the_port_while_a_player_holds_it(self):
        bench = Bench(self)
        board, device = self.shared_board(bench)
        self.assertEqual(open_error(device), '', 'free before the player opens it')
        player = bench.play(bench.sequence)
        self.assertTrue(wait_for(lambda: 'COM3 open' in player.output()), player.output())
        self.assertEqual(open_error(device), 'EBUSY', 'a terminal program or script cannot write to the board mid-show')
        player.stop()
        self.assertTrue(wait_for(lambda: open_error(device) == ''), 'an orderly end clears the mark at once')
        board.stop()

    def test_a_player_killed_while_holding_the_virtual_board_leaves_it_free(self):
        bench = Bench(self)
        board, device = self.shared_board(bench)
        holders = [{}, as_normal_user()] if os.geteuid() == 0 else [{}, {}]
        for round, user in enumerate(holders):
            with self.subTest(round=round, user=user.get('user', 'this user')):
                player = bench.play(bench.sequence, **user)
                self.assertTrue(wait_for(lambda: 'COM3 open' in player.output()), player.output())
                self.assertTrue(exclusive(device), 'a player holds the port for itself alone')
                player.send_signal(signal.SIGKILL)
                player.wait(10)
                # The board still holds its end open; it clears the mark the killed player left.
                self.assertTrue(wait_for(lambda: not exclusive(device), 5), 'the board clears what a killed holder left')
        # The next player, as a normal user, gets the port.
        last = bench.play('--ticks', '10', bench.sequence, **as_normal_user())
        self.assertEqual(last.wait(20), 0, last.output())
        self.assertIn('COM3 open', last.output())
        self.assertNotIn('Cannot connect', last.output())
        board.stop()


class BoardsThatFail(unittest.TestCase):
    def far_end(self, bench):
        """A pseudo-terminal mapped as COM3 whose far end the test holds and nobody answers."""
        far, device = pty.openpty()
        tty.setraw(device)
        self.addCleanup(os.close, far)
        self.addCleanup(os.close, device)
        os.symlink(os.ttyname(device), os.path.join(bench.ports, 'COM3'))
        return far, device

    def test_a_modbus_board_that_never_answers_changes_no_tick(self):
        bench = Bench(self)
        self.far_end(bench)
        player = bench.listen('--board', 'modbus', bench.sequence)
        first = player.status()['tick']
        self.assertTrue(wait_for(lambda: player.status()['tick'] >= first + 20, 20))
        status = player.status()
        self.assertLessEqual(status['caughtUp'], BUSY_MACHINE_CATCH_UPS)
        self.assertGreater(status['dropped'], 0, 'unanswered frames are given up and counted')
        self.assertIn('did not answer', player.output())

    def test_a_stalled_port_changes_no_tick(self):
        bench = Bench(self)
        far, device = self.far_end(bench)
        player = bench.listen('--board', 'kmtronic', bench.sequence)
        self.assertTrue(wait_for(lambda: player.status()['sent'] > 0))
        termios.tcflow(device, termios.TCOOFF)
        self.addCleanup(lambda: termios.tcflow(device, termios.TCOON))
        first = player.status()['tick']
        self.assertTrue(wait_for(lambda: player.status()['dropped'] > 0, 20), player.output())
        self.assertTrue(wait_for(lambda: player.status()['tick'] >= first + 20, 20))
        self.assertLessEqual(player.status()['caughtUp'], BUSY_MACHINE_CATCH_UPS)
        self.assertIn('timed out or failed', player.output())


@unittest.skipUnless(shutil.which('socat'), 'needs socat for a pseudo-terminal pair with two paths')
class OutsideModbus(unittest.TestCase):
    def test_the_coils_of_a_pymodbus_slave_equal_each_step(self):
        from pymodbus.datastore import ModbusSequentialDataBlock, ModbusServerContext, ModbusSlaveContext
        from pymodbus.server import StartSerialServer
        from pymodbus.transaction import ModbusRtuFramer
        logging.getLogger('pymodbus').setLevel(logging.CRITICAL)  # it reports its own ending as an error
        bench = Bench(self)
        slave = os.path.join(bench.folder.name, 'slave')
        socat = subprocess.Popen(['socat', 'pty,raw,echo=0,link=' + slave, 'pty,raw,echo=0,link=' + os.path.join(bench.ports, 'COM3')],
                                 stderr=subprocess.DEVNULL)
        self.addCleanup(socat.wait)
        self.addCleanup(socat.terminate)
        self.assertTrue(wait_for(lambda: os.path.exists(slave) and os.path.exists(os.path.join(bench.ports, 'COM3'))))
        blocks = {kind: ModbusSequentialDataBlock(0, [0] * 16) for kind in ('co', 'di', 'hr', 'ir')}
        store = ModbusSlaveContext(zero_mode=True, **blocks)
        context = ModbusServerContext(slaves={1: store}, single=False)
        threading.Thread(target=lambda: StartSerialServer(context=context, framer=ModbusRtuFramer, port=slave, baudrate=9600),
                         daemon=True).start()
        time.sleep(1)
        # Steps of 0.5 s, so that a reading well inside a step is not a race with its change.
        slow = os.path.join(bench.folder.name, 'slow.seq')
        with open(slow, 'wb') as file:
            file.write(sequence_text({1: (1, 5), 2: (2, 5), 3: (4, 5), 4: (8, 5)}, 0))
        player = bench.listen('--board', 'modbus', slow)
        coils = []
        end = time.monotonic() + 30
        while len(steps_in_turn(coils)) < 8 and time.monotonic() < end:
            before = player.status()
            state = sum(1 << i for i, on in enumerate(store.getValues(1, 0, count=8)) if on)
            after = player.status()
            # Mid-step: at least 0.2 s after the step began, and the same step before and after
            # the coils were read.
            if (before['state'] == 'playing' and before['timeLeft'] <= 0.2 and
                    (before['step'], before['pass']) == (after['step'], after['pass'])):
                self.assertEqual(state, before['relays'], 'the coils mid-step')
                coils.append(state)
            time.sleep(0.05)
        shown = steps_in_turn(coils)
        self.assertGreaterEqual(len(shown), 8, coils)
        first = CYCLE.index(shown[0])
        self.assertEqual(shown, [CYCLE[(first + i) % 4] for i in range(len(shown))])
        self.assertEqual(player.status()['mismatches'], 0)


LOG_TIME = re.compile(r'^(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3})  (.*)$')


def logged(output):
    """Each line of the player's log with its time, in seconds since the epoch."""
    lines = []
    for line in output.splitlines():
        found = LOG_TIME.match(line)
        if found:
            stamp, text = found.groups()
            lines.append((time.mktime(time.strptime(stamp[:19], '%Y-%m-%d %H:%M:%S')) + float(stamp[19:]), text))
    return lines


def utc_text(instant):
    return time.strftime('%Y-%m-%d %H:%M:%S UTC', time.gmtime(instant))


class PlaysByTheCalendar(unittest.TestCase):
    def scheduled(self, bench, schedule, *arguments):
        library = os.path.join(bench.folder.name, 'library')
        os.makedirs(library, exist_ok=True)
        shutil.copy(bench.sequence, os.path.join(library, 'endless.seq'))
        path = os.path.join(bench.folder.name, 'schedule')
        with open(path, 'w') as file:
            file.write(schedule)
        return bench.listen('--schedule', path, '--verbose', *arguments)

    def test_an_entry_starts_on_time_and_its_until_stops_it(self):
        bench = Bench(self)
        board = bench.board()
        start = int(time.time()) + 4
        player = self.scheduled(bench, 'play endless.seq at %s until %s\n' % (utc_text(start), utc_text(start + 2)))
        self.assertEqual((player.status()['next']['sequence'], player.status()['next']['line']), ('endless.seq', 1))
        self.assertTrue(wait_for(lambda: 'stop from schedule, line 1' in player.output(), 20), player.output())
        self.assertTrue(wait_for(lambda: player.status()['state'] == 'stopped'), player.output())
        lines = logged(player.output())
        began = next(at for at, text in lines if text.startswith('playing endless.seq, without end, from schedule, line 1'))
        first = next(at for at, text in lines if at >= began and ' step 1 ' in text)
        stopped = next(at for at, text in lines if text.startswith('stop from schedule, line 1, until'))
        # Never early; late by a tick and the time a busy machine takes to log it.
        self.assertGreaterEqual(first, start, player.output())
        self.assertLess(first - start, 1.0, player.output())
        self.assertGreaterEqual(stopped, start + 2, player.output())
        self.assertLess(stopped - (start + 2), 1.0, player.output())
        self.assertTrue(timed_lamps(board.output()), board.output())

    def test_a_player_started_inside_a_window_starts_at_once_and_a_person_takes_over(self):
        bench = Bench(self)
        board = bench.board()
        now = int(time.time())
        player = self.scheduled(bench, '# a window that opened a minute ago\nplay endless.seq at %s until %s\n'
                                % (utc_text(now - 60), utc_text(now + 3)))
        self.assertTrue(wait_for(lambda: player.status()['state'] == 'playing'), player.output())
        self.assertIn('from schedule, line 2', player.output())
        # Started once the port was open: the board shows the steps, and nothing was dropped.
        self.assertTrue(wait_for(lambda: timed_lamps(board.output())), board.output())
        self.assertEqual(player.status()['dropped'], 0)
        self.assertEqual(player.request('POST', '/api/play', {'sequence': 'endless.seq', 'repeat': '0'})[0], 200)
        # The until stops only the schedule's own play: the one a person started plays on.
        self.assertTrue(wait_for(lambda: time.time() > now + 5, 10))
        self.assertEqual(player.status()['state'], 'playing', player.output())
        self.assertNotIn('stop from schedule', player.output())


if __name__ == '__main__':
    unittest.main()
