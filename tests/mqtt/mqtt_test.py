"""pellago-play on MQTT against a real broker, with the real program on a pseudo-terminal."""

import json
import os
import queue
import select
import signal
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(__file__), '..', 'http'))
from broker import PASSWORD, TESTER_PASSWORD, Broker, make_authority  # noqa: E402
from player import Board, Player, dry_run_commands, sequence_text, wait_for  # noqa: E402

import paho.mqtt.client as mqtt  # noqa: E402

TWO_PASSES = sequence_text({1: (129, 3), 2: (2, 2)}, 2)
ENDLESS = sequence_text({1: (1, 3), 2: (2, 3), 3: (4, 3), 4: (8, 3)}, 0)
DEVICE_TOPIC = 'homeassistant/device/pellago_shop/config'
RETAINED = 'A retained command is ignored; publish commands without retain.'


class Watcher:
    """A client of the broker that keeps every message it hears, retained ones too."""

    count = 0

    def __init__(self, broker, topics=('pellago/#', 'homeassistant/#')):
        self.messages = queue.Queue()
        self.history = []
        self.start = 0
        Watcher.count += 1
        self.client = mqtt.Client(client_id='watcher-%d-%d' % (os.getpid(), Watcher.count), clean_session=True)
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

    def publish(self, topic, payload, retain=False):
        self.client.publish(topic, payload, qos=1, retain=retain).wait_for_publish()

    def close(self):
        self.client.loop_stop()
        self.client.disconnect()


# Births heard this soon after an announcement are answered by it already (the adapter's own).
MqttQuietAfterAnnouncing = 5.0


class WithABroker(unittest.TestCase):
    """A broker of the test's own, a password file for the players, and a watcher of every topic."""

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


class Mqtt(WithABroker):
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
        for status in (over_mqtt, over_http):
            for port in status['ports']:  # each port's own counters move with every frame too
                port.pop('sent')
                port.pop('lateMs')
            for relay in status['wear']:  # and each relay's operations with every switch
                relay.pop('operations')
            for figure in ('estimatedErrorMs', 'maximumErrorMs'):  # and the clock's error as the kernel counts it
                status['clock'].pop(figure)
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

    def test_refusals_publish_their_error_and_change_nothing(self):
        player = self.player()
        self.assertIsNotNone(self.heard('pellago/shop/availability', b'online'))
        stopped = [
            ('command/play', b'two.seq', True, RETAINED),
            ('command/stop', b'stop', True, RETAINED),
            ('command/relay/1', b'ON', True, RETAINED),
            ('command/relay/9', b'ON', False, 'There is no relay 9 on this 8-relay board.'),
            ('command/relay/x', b'ON', False, "There is no relay 'x' on this 8-relay board."),
            ('command/relay/2', b'on', False, 'A relay command must be ON or OFF.'),
            ('command/relay/2', b'TOGGLE', False, 'A relay command must be ON or OFF.'),
        ]
        playing = [
            ('command/relay/3', b'ON', False, 'Relays can be switched by hand only while no sequence plays.'),
            ('command/play', b'two.seq', True, RETAINED),
        ]
        for cases, state in ((stopped, 'stopped'), (playing, 'playing')):
            if state == 'playing':
                self.watcher.publish('pellago/shop/command/play', b'endless.seq')
                player.board.commands(3, until=lambda got: got)
            for leaf, payload, retain, message in cases:
                with self.subTest(topic=leaf, payload=payload, retain=retain):
                    player.board.drain()
                    self.watcher.mark()
                    self.watcher.publish('pellago/shop/' + leaf, payload, retain=retain)
                    error = self.heard('pellago/shop/error')
                    self.assertIsNotNone(error)
                    self.assertEqual(json.loads(error[1]), {'error': message, 'topic': 'pellago/shop/' + leaf})
                    status = player.json('GET', '/api/status')[1]
                    self.assertEqual(status['state'], state)
                    if state == 'stopped':
                        self.assertEqual(status['relays'], 0)
                        self.assertEqual(player.board.read(0.3), b'', 'nothing reached the board')
                    else:
                        self.assertEqual(status['sequence'], 'endless.seq')
                    if retain:  # the sender's retained message stays theirs to clear
                        self.watcher.publish('pellago/shop/' + leaf, b'', retain=True)
        log = player.read_log()
        self.assertEqual(log.count('MQTT pellago/shop/command/relay/1 refused: ' + RETAINED), 1, log)

    def test_relays_are_switched_by_hand_and_give_way_to_a_sequence(self):
        player = self.player()
        self.assertIsNotNone(self.heard('pellago/shop/availability', b'online'))
        player.board.drain()
        # Each command reaches the board before the next is sent: the board is always sent the
        # newest state, and one that is overtaken before it is written is never sent.
        for leaf, payload, command in (('relay/1', b'ON', b'@00 WR 1\r'), ('relay/8', b'ON', b'@00 WR 129\r'),
                                       ('relay/1', b'OFF', b'@00 WR 128\r')):
            self.watcher.publish('pellago/shop/command/' + leaf, payload)
            self.assertEqual([bytes for _, bytes in player.board.commands(5, until=lambda got: got)], [command])
        status = self.watcher.wait_for(lambda t, p, r: t == 'pellago/shop/status' and json.loads(p)['relays'] == 128)
        self.assertEqual(json.loads(status[1])['state'], 'stopped')
        self.watcher.publish('pellago/shop/command/play', b'two.seq')
        self.assertEqual(player.board.commands(5, until=lambda got: got)[0][1], b'@00 WR 129\r')
        self.watcher.mark()
        self.watcher.publish('pellago/shop/command/stop', b'')
        self.assertIsNotNone(self.watcher.wait_for(
            lambda t, p, r: t == 'pellago/shop/status' and json.loads(p)['state'] == 'stopped' and json.loads(p)['relays'] == 0))
        self.assertIn('relays switched by hand: 1, 8 on', player.read_log())

    def test_a_flood_of_commands_ends_on_the_newest_of_each(self):
        player = self.player()
        self.assertIsNotNone(self.heard('pellago/shop/availability', b'online'))
        # 5,000 commands at QoS 0, as fast as they go; the last one for each relay switches it on.
        for n in range(5000):
            self.watcher.client.publish('pellago/shop/command/relay/%d' % (n % 8 + 1), b'OFF' if n < 4992 else b'ON', qos=0)
        status = self.watcher.wait_for(lambda t, p, r: t == 'pellago/shop/status' and json.loads(p)['relays'] == 255, 30)
        self.assertIsNotNone(status, 'the newest command of every relay was obeyed')
        self.assertEqual(player.board.commands(5, until=lambda got: got and got[-1][1] == b'@00 WR 255\r')[-1][1],
                         b'@00 WR 255\r')

    def test_a_flood_of_other_retained_topics_loses_no_announcement_of_1_2_0(self):
        old = ['homeassistant/binary_sensor/pellago_shop/relay_%d/config' % n for n in range(1, 9)]
        for topic in old:
            self.watcher.client.publish(topic, '{"name":"x"}', qos=1, retain=True).wait_for_publish()
        # Thousands of retained topics under the player's own prefix, each answered by a refusal.
        for n in range(3000):
            self.watcher.client.publish('pellago/shop/command/relay/%d' % (n + 100), b'ON', qos=0, retain=True)
        self.watcher.client.publish('pellago/shop/command/relay/99', b'ON', qos=1, retain=True).wait_for_publish()
        self.watcher.mark()
        player = self.player('--mqtt-discovery')
        cleared = self.watcher.all_since_mark(lambda t, p, r: t in old and p == b'', len(old), seconds=30)
        self.assertEqual(sorted(t for t, p, r in cleared), sorted(old))
        self.assertTrue(wait_for(lambda: 'dropped in a flood; the newest of each topic was kept' in player.read_log(), 10),
                        player.read_log())
        for n in range(3000):
            self.watcher.client.publish('pellago/shop/command/relay/%d' % (n + 100), b'', qos=0, retain=True)
        self.watcher.client.publish('pellago/shop/command/relay/99', b'', qos=1, retain=True).wait_for_publish()

    def test_a_storm_of_home_assistant_births_gets_one_announcement(self):
        self.player('--mqtt-discovery')
        self.assertIsNotNone(self.heard(DEVICE_TOPIC))
        time.sleep(MqttQuietAfterAnnouncing)
        self.watcher.mark()
        for _ in range(1000):
            self.watcher.client.publish('homeassistant/status', b'online', qos=0)
        self.assertIsNotNone(self.heard(DEVICE_TOPIC))
        announcements = self.watcher.all_since_mark(lambda t, p, r: t == DEVICE_TOPIC, 2, seconds=4)
        self.assertEqual(len(announcements), 1)

    def test_a_retained_play_never_plays_across_broker_and_player_restarts(self):
        self.broker.stop()
        self.broker = Broker(self.folder.name, persistent=True)
        self.addCleanup(self.broker.stop)
        self.watcher.close()
        self.watcher = Watcher(self.broker)
        self.watcher.publish('pellago/shop/command/play', b'endless.seq', retain=True)
        player = self.player()
        refusals = 0
        for round in range(8):
            with self.subTest(round=round):
                # Each new connection is handed the retained command, and refuses it.
                error = self.heard('pellago/shop/error', seconds=20)
                self.assertIsNotNone(error)
                self.assertEqual(json.loads(error[1])['error'], RETAINED)
                refusals += 1
                self.assertEqual(player.json('GET', '/api/status')[1]['state'], 'stopped')
                self.assertNotIn(b'WR', player.board.read(0.2))
                self.watcher.mark()
                if round in (2, 5):
                    player.close()
                    player = self.player()
                elif round < 7:
                    self.watcher.close()
                    self.broker.stop()
                    self.broker.start()
                    self.watcher = Watcher(self.broker)
        self.assertEqual(refusals, 8)
        self.assertNotIn('pass 1 of', player.read_log())
        # Still there for whoever published it to clear.
        late = Watcher(self.broker, topics=('pellago/shop/command/play',))
        self.addCleanup(late.close)
        self.assertIsNotNone(late.wait_for(lambda t, p, r: r and p == b'endless.seq'))

    def test_discovery_is_one_device_sent_again_when_home_assistant_returns(self):
        player = self.player('--mqtt-discovery')
        self.assertIsNotNone(self.heard(DEVICE_TOPIC))
        late = Watcher(self.broker, topics=(DEVICE_TOPIC,))
        self.addCleanup(late.close)
        message = late.wait_for(lambda t, p, r: r)
        config = json.loads(message[1])
        self.assertEqual(config['dev']['identifiers'], ['pellago_shop'])
        self.assertEqual(config['o']['name'], 'pellago-play')
        self.assertEqual(config['availability_topic'], 'pellago/shop/availability')
        components = config['cmps']
        self.assertEqual(sorted(components), sorted(['sequence', 'stop', 'playing', 'step', 'pass', 'next_start', 'clock_synchronised', 'clock_maximum_error'] +
                                                    ['relay_%d' % n for n in range(1, 9)] +
                                                    ['relay_%d_switch' % n for n in range(1, 9)] +
                                                    ['relay_%d_operations' % n for n in range(1, 9)]))
        self.assertEqual(components['relay_3_operations']['state_class'], 'total_increasing')
        self.assertEqual(components['sequence']['options'], ['endless.seq', 'two.seq'])
        self.assertEqual(components['relay_8_switch']['command_topic'], 'pellago/shop/command/relay/8')
        for name, component in components.items():
            with self.subTest(component=name):
                self.assertEqual(component['unique_id'], 'pellago_shop_' + name)
                self.assertEqual(component['default_entity_id'], component['p'] + '.pellago_shop_' + name)
                self.assertNotIn('object_id', component)
        # Home Assistant restarts: the device is announced again, after a short random delay (a
        # birth heard just after an announcement is answered by it already).
        time.sleep(MqttQuietAfterAnnouncing)
        self.watcher.mark()
        self.watcher.publish('homeassistant/status', b'online')
        self.assertIsNotNone(self.heard(DEVICE_TOPIC))
        # A new sequence in the library is a new option.
        self.watcher.mark()
        player.request('PUT', '/api/sequences/new.seq', TWO_PASSES)
        message = self.heard(DEVICE_TOPIC)
        self.assertEqual(json.loads(message[1])['cmps']['sequence']['options'], ['endless.seq', 'new.seq', 'two.seq'])
        old = self.watcher.wait_for(lambda t, p, r: t.startswith('homeassistant/') and t != DEVICE_TOPIC, seconds=0)
        self.assertIsNone(old, 'no per-entity topic is written when none was left')

    def test_the_templates_home_assistant_is_given_read_the_players_own_status(self):
        import jinja2
        player = self.player('--mqtt-discovery')
        config = json.loads(self.heard(DEVICE_TOPIC)[1])
        # Relays 1 and 3, then 3 only, once relay 1's switch on is counted: a count the templates pick out.
        self.assertEqual(player.request('PUT', '/api/relays', b'{"relays":5}')[0], 200)
        self.assertTrue(wait_for(lambda: player.json('GET', '/api/status')[1]['wear'][0]['operations'] >= 1, 10))
        self.assertEqual(player.request('PUT', '/api/relays', b'{"relays":4}')[0], 200)
        message = self.watcher.wait_for(lambda t, p, r: t == 'pellago/shop/status' and json.loads(p)['relays'] == 4)
        self.assertIsNotNone(message)
        status = json.loads(message[1])
        # Jinja as Home Assistant sets it up: its own bitwise_and filter besides Jinja's.
        environment = jinja2.Environment()
        environment.filters['bitwise_and'] = lambda value, other: value & other
        operations = {relay['relay']: relay['operations'] for relay in status['wear']}
        self.assertGreaterEqual(operations[1], 1)
        expected = {'playing': 'OFF', 'step': 'stopped', 'next_start': 'None', 'relay_1': 'OFF', 'relay_2': 'OFF', 'relay_3': 'ON',
                    'relay_3_switch': 'ON', 'relay_8': 'OFF'}
        expected.update({'relay_%d_operations' % n: str(operations[n]) for n in range(1, 9)})
        expected['clock_synchronised'] = 'ON' if status['clock']['synchronised'] else 'OFF'
        expected['clock_maximum_error'] = str(status['clock']['maximumErrorMs'])
        for name, value in expected.items():
            with self.subTest(component=name):
                template = environment.from_string(config['cmps'][name]['value_template'])
                self.assertEqual(template.render(value_json=status), value)

    def test_files_copied_or_removed_by_hand_are_announced(self):
        player = self.player('--mqtt-discovery')
        self.assertIsNotNone(self.heard(DEVICE_TOPIC))
        self.watcher.mark()
        with open(os.path.join(player.library, 'by hand.seq'), 'wb') as file:
            file.write(TWO_PASSES)
        names = self.watcher.wait_for(lambda t, p, r: t == 'pellago/shop/sequences' and b'by hand.seq' in p)
        self.assertEqual(json.loads(names[1]), ['by hand.seq', 'endless.seq', 'two.seq'])
        device = self.watcher.wait_for(lambda t, p, r: t == DEVICE_TOPIC and b'by hand.seq' in p)
        self.assertEqual(json.loads(device[1])['cmps']['sequence']['options'], ['by hand.seq', 'endless.seq', 'two.seq'])
        self.watcher.mark()
        os.remove(os.path.join(player.library, 'two.seq'))
        names = self.watcher.wait_for(lambda t, p, r: t == 'pellago/shop/sequences' and b'two.seq' not in p)
        self.assertEqual(json.loads(names[1]), ['by hand.seq', 'endless.seq'])

    def test_a_home_hub_written_elsewhere_reads_the_device_and_drives_it(self):
        """MQTT.js (Debian's node-mqtt) in a home hub's part: the schema, a switch, the select, the button."""
        self.player('--mqtt-discovery')
        self.assertIsNotNone(self.heard(DEVICE_TOPIC))
        result = subprocess.run(['node', os.path.join(os.path.dirname(os.path.abspath(__file__)), 'home_hub.js'),
                                 'mqtt://127.0.0.1:%d' % self.broker.port, 'tester', TESTER_PASSWORD, 'homeassistant',
                                 'pellago_shop'],
                                env=dict(os.environ, NODE_PATH='/usr/share/nodejs'), capture_output=True, timeout=90)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertEqual(json.loads(result.stdout.decode().splitlines()[-1]),
                         {'problems': [], 'done': ['switched relay 2 on', 'played two.seq', 'stopped']})

    def test_the_announcements_of_1_2_0_move_to_the_device_and_are_cleared(self):
        # What 1.2.0 left retained: one config per entity, by the topics and ids it used.
        old = {}
        for component, entity in [('select', 'sequence'), ('button', 'stop'), ('binary_sensor', 'playing'),
                                  ('sensor', 'step'), ('sensor', 'pass')] + \
                                 [('binary_sensor', 'relay_%d' % n) for n in range(1, 9)]:
            topic = 'homeassistant/%s/pellago_shop/%s/config' % (component, entity)
            old[topic] = json.dumps({'name': entity, 'unique_id': 'pellago_shop_' + entity,
                                     'object_id': 'pellago_shop_' + entity, 'state_topic': 'pellago/shop/status',
                                     'device': {'identifiers': ['pellago_shop']}})
            self.watcher.client.publish(topic, old[topic], qos=1, retain=True).wait_for_publish()
        # Another device's retained config is left alone.
        self.watcher.client.publish('homeassistant/sensor/pellago_other/step/config', '{"name":"x"}', qos=1,
                                    retain=True).wait_for_publish()
        self.watcher.mark()
        self.player('--mqtt-discovery')
        cleared = self.watcher.all_since_mark(lambda t, p, r: t in old and p == b'', len(old), seconds=15)
        self.assertEqual(len(cleared), len(old))
        heard = self.watcher.history[self.watcher.start:]
        device_at = next(i for i, (t, p, r) in enumerate(heard) if t == DEVICE_TOPIC)
        for topic in old:
            with self.subTest(topic=topic):
                said = [(i, p) for i, (t, p, r) in enumerate(heard) if t == topic]
                migrate = [i for i, p in said if p and json.loads(p) == {'migrate_discovery': True}]
                clear = [i for i, p in said if p == b'']
                self.assertTrue(migrate and clear, said)
                self.assertLess(migrate[0], device_at)
                self.assertLess(device_at, clear[0])
        # Nothing is left retained of them; the other device's config is.
        late = Watcher(self.broker, topics=('homeassistant/#',))
        self.addCleanup(late.close)
        self.assertIsNotNone(late.wait_for(lambda t, p, r: t == DEVICE_TOPIC))
        late.wait_for(lambda t, p, r: False, seconds=1)
        left = sorted(t for t, p, r in late.history if r)
        self.assertEqual(left, [DEVICE_TOPIC, 'homeassistant/sensor/pellago_other/step/config'])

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
        self.assertIsNotNone(self.heard(DEVICE_TOPIC))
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

    def test_two_players_of_one_id_say_so_once_and_back_off(self):
        first = self.player()
        self.assertIsNotNone(self.heard('pellago/shop/availability', b'online'))
        self.watcher.mark()
        second = self.player()
        # Taking the session back at once, the two went online twice a second between them;
        # backing off, each waits twice as long every time it is put out.
        onlines = self.watcher.all_since_mark(
            lambda t, p, r: t == 'pellago/shop/availability' and p == b'online', 1000, seconds=20)
        self.assertLessEqual(len(onlines), 9, onlines)
        said = [player.read_log().count('another client may use its id, pellago-shop: give each player its own --mqtt-id')
                for player in (first, second)]
        self.assertGreaterEqual(sum(said), 1, 'the likely cause is said')
        self.assertLessEqual(max(said), 1, 'once')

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

    def test_quiet_still_says_once_what_needs_a_person(self):
        wrong = os.path.join(self.folder.name, 'wrong')
        with open(wrong, 'w') as file:
            file.write('not-the-password\n')
        os.chmod(wrong, 0o600)
        other_ca, _, _ = make_authority(self.folder.name, 'other')
        cases = [
            ('a refused login', self.broker.url(), wrong, [], 'the MQTT broker refused the connection'),
            ('a refused certificate', self.broker.url(tls=True), self.password_file, ['--mqtt-ca-file', other_ca],
             'cannot reach the MQTT broker localhost:%d' % self.broker.tls_port),
            ('a name that does not resolve', 'mqtt://pellago@no-such-broker.invalid:1883', self.password_file, [],
             'cannot reach the MQTT broker no-such-broker.invalid:1883'),
        ]
        for name, url, password, extra, said in cases:
            with self.subTest(name), tempfile.TemporaryDirectory() as ports:
                board = Board(ports)
                process = subprocess.Popen(
                    [os.environ.get('PELLAGO_PLAY', 'pellago-play'), '--quiet', '--com', '3', '--mqtt', url,
                     '--mqtt-password-file', password, '--mqtt-id', 'shop', *extra],
                    env=dict(os.environ, PELLAGO_PORT_DIR=ports), stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                first = b''
                try:
                    # The first try's line, however long the name takes to resolve on this machine...
                    os.set_blocking(process.stderr.fileno(), False)
                    end = time.monotonic() + 30
                    while b'\n' not in first and time.monotonic() < end and process.poll() is None:
                        select.select([process.stderr], [], [], 0.5)
                        first += process.stderr.read() or b''
                    # ...then at least two more tries (1 s, then 2 s later), which say nothing more.
                    time.sleep(3.5)
                finally:
                    process.terminate()
                    out, errors = process.communicate(timeout=10)
                    board.close()
                self.assertEqual(out, b'')
                lines = (first + (errors or b'')).decode().splitlines()
                self.assertEqual(len(lines), 1, lines)
                self.assertTrue(lines[0].startswith('pellago-play: ' + said), lines)
                self.assertNotIn('not-the-password', lines[0])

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
