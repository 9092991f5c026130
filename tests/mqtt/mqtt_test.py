"""pellago-play on MQTT against a real broker, with the real program on a pseudo-terminal."""

import json
import os
import queue
import signal
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(__file__), '..', 'http'))
from broker import PASSWORD, TESTER_PASSWORD, Broker, make_authority  # noqa: E402
from player import Player, dry_run_commands, sequence_text  # noqa: E402

import paho.mqtt.client as mqtt  # noqa: E402

TWO_PASSES = sequence_text({1: (129, 3), 2: (2, 2)}, 2)
ENDLESS = sequence_text({1: (1, 3), 2: (2, 3), 3: (4, 3), 4: (8, 3)}, 0)


class Watcher:
    """A client of the broker that keeps every message it hears, retained ones too."""

    def __init__(self, broker, topics=('pellago/#', 'homeassistant/#')):
        self.messages = queue.Queue()
        self.history = []
        self.start = 0
        self.client = mqtt.Client(client_id='watcher-%d' % os.getpid(), clean_session=True)
        self.client.username_pw_set('tester', TESTER_PASSWORD)
        self.client.on_message = lambda client, data, message: self.messages.put(
            (message.topic, message.payload, message.retain))
        self.client.connect('127.0.0.1', broker.port)
        for topic in topics:
            self.client.subscribe(topic, qos=1)
        self.client.loop_start()

    def _take(self):
        while True:
            try:
                self.history.append(self.messages.get_nowait())
            except queue.Empty:
                return

    def mark(self):
        """From now on, only what is heard after this counts."""
        self._take()
        self.start = len(self.history)

    def wait_for(self, predicate, seconds=10):
        """The first message (topic, payload, retained) since the mark that the predicate takes."""
        end = time.monotonic() + seconds
        index = self.start
        while True:
            self._take()
            for message in self.history[index:]:
                if predicate(*message):
                    return message
            index = len(self.history)
            if time.monotonic() >= end:
                return None
            time.sleep(0.02)

    def all_since_mark(self, predicate, count, seconds=10):
        """The messages since the mark that the predicate takes, once there are count of them."""
        end = time.monotonic() + seconds
        while True:
            self._take()
            found = [message for message in self.history[self.start:] if predicate(*message)]
            if len(found) >= count or time.monotonic() >= end:
                return found
            time.sleep(0.02)

    def publish(self, topic, payload):
        self.client.publish(topic, payload, qos=1).wait_for_publish()

    def close(self):
        self.client.loop_stop()
        self.client.disconnect()


class Mqtt(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory(prefix='pellago-mqtt-')
        self.addCleanup(self.folder.cleanup)
        self.broker = Broker(self.folder.name)
        self.addCleanup(self.broker.stop)
        self.password_file = os.path.join(self.folder.name, 'password')
        with open(self.password_file, 'w') as file:
            file.write(PASSWORD + '\n')
        os.chmod(self.password_file, 0o600)
        self.watcher = Watcher(self.broker)
        self.addCleanup(self.watcher.close)

    def player(self, *extra, url=None):
        player = Player('--mqtt', url or self.broker.url(), '--mqtt-password-file', self.password_file, '--mqtt-id', 'shop',
                        *extra, library_files={'two.seq': TWO_PASSES, 'endless.seq': ENDLESS})
        self.addCleanup(player.close)
        return player

    def heard(self, topic, payload=None, seconds=10):
        return self.watcher.wait_for(lambda t, p, r: t == topic and (payload is None or p == payload), seconds)

    def test_availability_is_online_then_offline_by_the_will_and_on_a_clean_exit(self):
        for ending, status in ((signal.SIGKILL, -signal.SIGKILL), (signal.SIGTERM, 143)):
            with self.subTest(ending=ending):
                self.watcher.mark()
                player = self.player()
                self.assertIsNotNone(self.heard('pellago/shop/availability', b'online'))
                self.watcher.mark()
                self.assertEqual(player.stop(ending), status)
                # The broker says the will once it notices the player is gone (at once for a
                # closed socket).
                self.assertIsNotNone(self.heard('pellago/shop/availability', b'offline', seconds=15))

    def test_the_retained_status_follows_play_and_stop_as_the_api_says(self):
        player = self.player()
        self.assertIsNotNone(self.heard('pellago/shop/availability', b'online'))
        player.json('POST', '/api/play', b'{"sequence":"endless.seq"}')
        message = self.watcher.wait_for(lambda t, p, r: t == 'pellago/shop/status' and json.loads(p)['state'] == 'playing')
        self.assertIsNotNone(message)
        over_mqtt = json.loads(message[1])
        over_http = player.json('GET', '/api/status')[1]
        for moving in ('tick', 'timeLeft', 'sent', 'step', 'relays'):
            over_mqtt.pop(moving)
            over_http.pop(moving)
        self.assertEqual(over_mqtt, over_http)
        self.watcher.mark()
        player.json('POST', '/api/stop')
        message = self.watcher.wait_for(lambda t, p, r: t == 'pellago/shop/status' and json.loads(p)['state'] == 'stopped')
        self.assertIsNotNone(message)
        # A client that comes later gets it at once, retained.
        late = Watcher(self.broker, topics=('pellago/shop/status',))
        self.addCleanup(late.close)
        retained = late.wait_for(lambda t, p, r: r)
        self.assertEqual(json.loads(retained[1])['state'], 'stopped')
        self.watcher.start = 0
        sequences = self.heard('pellago/shop/sequences')
        self.assertEqual(json.loads(sequences[1]), ['endless.seq', 'two.seq'])

    def test_commands_put_on_the_line_what_the_dry_run_and_stop_say(self):
        player = self.player()
        self.assertIsNotNone(self.heard('pellago/shop/availability', b'online'))
        player.board.drain()
        expected = dry_run_commands(os.path.join(player.library, 'two.seq'))[1:]
        self.watcher.publish('pellago/shop/command/play', b'two.seq')
        arrivals = player.board.commands(5, until=lambda got: len(got) >= len(expected))
        self.assertEqual([bytes for _, bytes in arrivals], expected)
        self.watcher.publish('pellago/shop/command/play', b'{"sequence": "endless.seq", "repeat": "0"}')
        player.board.commands(2, until=lambda got: len(got) >= 2)
        self.watcher.publish('pellago/shop/command/stop', b'')
        stop = player.board.commands(3, until=lambda got: got and got[-1][1] == b'@00 WR 00\r')
        self.assertEqual(stop[-1][1], b'@00 WR 00\r')

    def test_bad_commands_publish_their_error_and_change_nothing(self):
        player = self.player()
        self.assertIsNotNone(self.heard('pellago/shop/availability', b'online'))
        self.watcher.publish('pellago/shop/command/play', b'endless.seq')
        player.board.commands(2, until=lambda got: len(got) >= 2)
        with open(os.path.join(player.library, 'bad.seq'), 'wb') as file:
            file.write(b'0\r\n1 1 x 1\r\n')
        cases = [
            (b'nothere.seq', "'nothere.seq' is not in the library."),
            (b'../two.seq', 'Invalid sequence name.'),
            (b'bad.seq', "'x' is not a valid integer value."),
            (b'{"sequence": "two.seq", "repeat": "x"}', "'x' is not a valid integer value."),
            (b'{"sequence": 3}', 'The request must be a JSON object with a "sequence" name and an optional "repeat" text.'),
        ]
        for payload, message in cases:
            with self.subTest(payload=payload):
                self.watcher.mark()
                self.watcher.publish('pellago/shop/command/play', payload)
                error = self.heard('pellago/shop/error')
                self.assertIsNotNone(error)
                self.assertEqual(json.loads(error[1]), {'error': message, 'topic': 'pellago/shop/command/play'})
                self.assertFalse(error[2], 'errors are not retained')
        self.assertEqual(player.json('GET', '/api/status')[1]['sequence'], 'endless.seq')
        self.assertIn('MQTT pellago/shop/command/play refused: Invalid sequence name.', player.read_log())

    def test_discovery_describes_the_device_and_is_sent_again_when_home_assistant_returns(self):
        player = self.player('--mqtt-discovery')
        found = self.watcher.all_since_mark(lambda t, p, r: t.startswith('homeassistant/') and t.endswith('/config'), 13)
        configs = {topic: json.loads(payload) for topic, payload, _ in found}
        self.assertEqual(len(configs), 13, sorted(configs))
        for topic, config in configs.items():
            with self.subTest(topic=topic):
                self.assertTrue(config['unique_id'].startswith('pellago_shop_'))
                self.assertEqual(config['availability_topic'], 'pellago/shop/availability')
                self.assertEqual(config['device']['identifiers'], ['pellago_shop'])
                self.assertEqual(config['device']['name'], 'Pellago shop')
                self.assertIn('sw_version', config['device'])
                self.assertTrue('state_topic' in config or 'command_topic' in config)
        select = configs['homeassistant/select/pellago_shop/sequence/config']
        self.assertEqual(select['options'], ['endless.seq', 'two.seq'])
        self.assertEqual(select['command_topic'], 'pellago/shop/command/play')
        self.assertIn('homeassistant/button/pellago_shop/stop/config', configs)
        self.assertIn('homeassistant/binary_sensor/pellago_shop/relay_8/config', configs)
        self.assertNotIn('homeassistant/binary_sensor/pellago_shop/relay_9/config', configs)
        self.watcher.mark()
        self.watcher.publish('homeassistant/status', b'online')
        self.assertIsNotNone(self.heard('homeassistant/select/pellago_shop/sequence/config'))
        # A new sequence in the library is a new option.
        self.watcher.mark()
        player.request('PUT', '/api/sequences/new.seq', TWO_PASSES)
        message = self.heard('homeassistant/select/pellago_shop/sequence/config')
        self.assertEqual(json.loads(message[1])['options'], ['endless.seq', 'new.seq', 'two.seq'])

    def test_a_broker_gone_for_seconds_costs_no_tick_and_everything_is_sent_again(self):
        player = self.player('--mqtt-discovery')
        self.assertIsNotNone(self.heard('pellago/shop/availability', b'online'))
        self.watcher.close()
        player.json('POST', '/api/play', b'{"sequence":"endless.seq"}')
        player.board.commands(2, until=lambda got: got)
        player.board.drain()
        self.broker.stop()
        commands = [bytes for _, bytes in player.board.commands(4.0)]
        self.broker.start()
        self.watcher = Watcher(self.broker)
        self.assertIsNotNone(self.heard('pellago/shop/availability', b'online', seconds=15))
        self.assertIsNotNone(self.heard('homeassistant/select/pellago_shop/sequence/config'))
        status = self.heard('pellago/shop/status')
        self.assertEqual(json.loads(status[1])['state'], 'playing')
        # Meanwhile every step in turn, one every 0.3 s.
        cycle = [b'@00 WR 1\r', b'@00 WR 2\r', b'@00 WR 4\r', b'@00 WR 8\r']
        self.assertIn(len(commands), range(12, 15), commands)
        first = cycle.index(commands[0])
        self.assertEqual(commands, [cycle[(first + i) % 4] for i in range(len(commands))])
        log = player.read_log()
        self.assertEqual(log.count('lost the MQTT broker'), 1, log)

    def test_tls_with_the_right_authority_connects_and_with_another_is_refused(self):
        self.watcher.mark()
        player = self.player('--mqtt-ca-file', self.broker.ca, url=self.broker.url(tls=True))
        self.assertIsNotNone(self.heard('pellago/shop/availability', b'online'))
        player.close()
        other_ca, _, _ = make_authority(self.folder.name, 'other')
        refused = self.player('--mqtt-ca-file', other_ca, url=self.broker.url(tls=True))
        refused.json('POST', '/api/play', b'{"sequence":"endless.seq"}')
        commands = refused.board.commands(3, until=lambda got: len(got) >= 4)
        self.assertGreaterEqual(len(commands), 4, 'it plays all the same')
        log = refused.read_log()
        self.assertIn('cannot reach the MQTT broker localhost:%d' % self.broker.tls_port, log)
        self.assertEqual(log.count('cannot reach the MQTT broker'), 1, 'one line, not one per try')

    def test_a_wrong_password_is_said_once_and_playing_goes_on(self):
        wrong = os.path.join(self.folder.name, 'wrong')
        with open(wrong, 'w') as file:
            file.write('not-the-password\n')
        os.chmod(wrong, 0o600)
        player = Player('--mqtt', self.broker.url(), '--mqtt-password-file', wrong, '--mqtt-id', 'shop',
                        library_files={'endless.seq': ENDLESS})
        self.addCleanup(player.close)
        player.json('POST', '/api/play', b'{"sequence":"endless.seq"}')
        commands = player.board.commands(4, until=lambda got: len(got) >= 8)
        self.assertGreaterEqual(len(commands), 8)
        log = player.read_log()
        self.assertEqual(log.count('the MQTT broker refused the connection'), 1, log)
        self.assertNotIn('not-the-password', log)

    def test_a_password_file_others_can_read_is_refused(self):
        os.chmod(self.password_file, 0o644)
        result = subprocess.run([os.environ.get('PELLAGO_PLAY', 'pellago-play'), '--mqtt', self.broker.url(),
                                 '--mqtt-password-file', self.password_file, '--device', '/dev/null'],
                                capture_output=True, timeout=10)
        self.assertEqual(result.returncode, 64)
        self.assertNotIn(PASSWORD.encode(), result.stdout + result.stderr)
        self.assertIn(b'group or others may read or change it', result.stderr)


if __name__ == '__main__':
    unittest.main()
