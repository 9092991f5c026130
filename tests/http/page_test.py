"""The control page in a real browser (Debian's chromium, headless, at a phone's size) against the
real pellago-play on a loopback port and a pseudo-terminal."""

import os
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from player import Player, sequence_text  # noqa: E402

from selenium import webdriver  # noqa: E402
from selenium.webdriver.chrome.service import Service  # noqa: E402
from selenium.webdriver.common.by import By  # noqa: E402
from selenium.webdriver.support.ui import Select, WebDriverWait  # noqa: E402
from selenium.webdriver.support import expected_conditions  # noqa: E402

ENDLESS = sequence_text({1: (1, 3), 2: (2, 3), 3: (4, 3), 4: (8, 3)}, 0)
GOOD = sequence_text({1: (129, 2), 2: (6, 2)}, 3)


def browser(downloads=None):
    options = webdriver.ChromeOptions()
    if downloads:
        options.add_experimental_option('prefs', {'download.default_directory': downloads,
                                                  'download.prompt_for_download': False})
    options.binary_location = '/usr/bin/chromium'
    for argument in ('--headless=new', '--no-sandbox', '--disable-gpu', '--disable-dev-shm-usage',
                     '--no-first-run', '--disable-extensions', '--disable-background-networking'):
        options.add_argument(argument)
    options.add_experimental_option('mobileEmulation', {'deviceMetrics': {'width': 360, 'height': 640, 'pixelRatio': 2}})
    return webdriver.Chrome(service=Service('/usr/bin/chromedriver'), options=options)


class ControlPage(unittest.TestCase):
    def setUp(self):
        self.player = Player(library_files={'endless.seq': ENDLESS})
        self.addCleanup(self.player.close)
        self.downloads = tempfile.TemporaryDirectory(prefix='pellago-downloads-')
        self.addCleanup(self.downloads.cleanup)
        self.driver = browser(self.downloads.name)
        self.addCleanup(self.driver.quit)
        self.wait = WebDriverWait(self.driver, 10)
        self.player.board.commands(3, until=lambda got: got)  # the greeting
        self.driver.get('http://127.0.0.1:%d/#token=%s' % (self.player.port, self.player.token))
        self.wait.until(lambda driver: driver.find_element(By.ID, 'connection').text == 'Live.')

    def text(self, element_id):
        return self.driver.find_element(By.ID, element_id).text

    def lamps(self):
        return [lamp.get_attribute('data-on') == '1' for lamp in self.driver.find_elements(By.CSS_SELECTOR, '#lamps .lamp')]

    def message(self, where, expected):
        """The message beside an action: in the box under it, until dismissed or replaced."""
        said = lambda: self.driver.execute_script(  # noqa: E731
            'const box = document.getElementById(arguments[0]);'
            'return box.hidden ? "" : box.querySelector("span").textContent;', where)
        self.wait.until(lambda driver: said() == expected, 'the page said %r beside %s' % (said(), where))

    def test_plays_follows_the_line_and_stops(self):
        self.assertNotIn('token=', self.driver.current_url, 'the token leaves the address bar')
        self.assertEqual(len(self.lamps()), 8)
        self.assertEqual((self.text('state'), self.text('pass')), ('Stopped', '–'))
        Select(self.driver.find_element(By.ID, 'sequenceChoice')).select_by_visible_text('endless.seq')
        self.driver.find_element(By.ID, 'repeatInput').send_keys('0')
        self.driver.find_element(By.ID, 'playButton').click()
        self.player.board.drain()
        for _ in range(3):
            arrival = self.player.board.commands(3, until=lambda got: got)
            relays = int(arrival[-1][1].split(b' ')[2])
            expected = [bool(relays >> relay & 1) for relay in range(8)]
            self.wait.until(lambda driver: self.lamps() == expected, 'lamps %s, line %d' % (self.lamps(), relays))
        self.assertEqual(self.text('state'), 'Playing')
        self.assertEqual(self.text('sequence'), 'endless.seq')
        # Which pass depends on how busy the machine is; that it plays without end does not.
        self.assertRegex(self.text('pass'), r'^[1-9][0-9]* of endless$')
        # Read in one go: the sequence plays on, and a lamp may change between two reads.
        lamps = self.driver.execute_script(
            "return [...document.querySelectorAll('#lamps .lamp')].map((l) => [l.classList.contains('on'), l.getAttribute('aria-label')]);")
        lit = [label for on, label in lamps if on]
        self.assertEqual(len(lit), 1, lamps)
        self.assertRegex(lit[0], r'^Relay [1-4] on$')

        self.driver.find_element(By.ID, 'stopButton').click()
        stop = self.player.board.commands(3, until=lambda got: got and got[-1][1] == b'@00 WR 00\r')
        self.assertEqual(stop[-1][1], b'@00 WR 00\r')
        self.wait.until(lambda driver: self.text('state') == 'Stopped')
        self.assertEqual(self.lamps(), [False] * 8)
        self.assertEqual(self.text('pass'), '–', 'no pass while stopped')
        self.assertNotIn(' 404 ', self.player.read_log(), 'the browser found everything it asked for, its icon too')

    def test_a_refusal_is_said_beside_the_action_until_dismissed(self):
        self.driver.find_element(By.ID, 'repeatInput').send_keys('x')
        self.driver.find_element(By.ID, 'playButton').click()
        self.message('playMessage', "'x' is not a valid integer value.")
        box = self.driver.find_element(By.ID, 'playMessage').rect
        button = self.driver.find_element(By.ID, 'playButton').rect
        self.assertLess(box['y'] - (button['y'] + button['height']), 80, 'right under Play')
        self.assertEqual(self.driver.find_element(By.ID, 'libraryMessage').get_attribute('hidden'), 'true')
        self.driver.find_element(By.CSS_SELECTOR, '#playMessage .dismiss').click()
        self.message('playMessage', '')

    def test_the_list_follows_files_copied_into_the_folder(self):
        with open(os.path.join(self.player.library, 'copied.seq'), 'wb') as file:
            file.write(GOOD)
        names = lambda: [item.text for item in self.driver.find_elements(By.CSS_SELECTOR, '#library li span')]  # noqa: E731
        self.wait.until(lambda driver: names() == ['copied.seq', 'endless.seq'], 'the list was %s' % names())

    def test_a_sequence_downloads_as_its_file(self):
        self.driver.find_element(By.CSS_SELECTOR, 'button[aria-label="Download endless.seq"]').click()
        saved = os.path.join(self.downloads.name, 'endless.seq')
        WebDriverWait(self.driver, 10).until(lambda driver: os.path.exists(saved) and os.path.getsize(saved) == len(ENDLESS))
        with open(saved, 'rb') as file:
            self.assertEqual(file.read(), ENDLESS)

    def test_lamps_switch_relays_by_hand_while_stopped(self):
        self.player.board.drain()
        self.driver.find_element(By.CSS_SELECTOR, '#lamps .lamp:nth-child(3)').click()
        self.assertEqual(self.player.board.commands(3, until=lambda got: got)[-1][1], b'@00 WR 4\r')
        self.wait.until(lambda driver: self.lamps() == [False, False, True] + [False] * 5)
        self.message('relayMessage', 'Relay 3 switched on.')
        # Plain without colour: the word, and filled against outlined.
        looks = self.driver.execute_script(
            "return [...document.querySelectorAll('#lamps .lamp')].slice(1, 3).map((l) => "
            "[l.querySelector('small').textContent, getComputedStyle(l).backgroundColor]);")
        self.assertEqual(looks, [['off', 'rgba(0, 0, 0, 0)'], ['on', 'rgb(211, 47, 47)']])
        self.assertEqual(self.driver.find_element(By.CSS_SELECTOR, '#lamps .lamp:nth-child(3)').get_attribute('aria-pressed'),
                         'true')
        self.driver.find_element(By.CSS_SELECTOR, '#lamps .lamp:nth-child(3)').click()
        self.assertEqual(self.player.board.commands(3, until=lambda got: got)[-1][1], b'@00 WR 0\r')
        self.wait.until(lambda driver: self.lamps() == [False] * 8)
        # While a sequence plays a tap changes nothing, and says why.
        self.driver.find_element(By.ID, 'playButton').click()
        self.wait.until(lambda driver: self.text('state') == 'Playing')
        self.player.board.drain()
        self.driver.find_element(By.CSS_SELECTOR, '#lamps .lamp:nth-child(8)').click()
        self.message('relayMessage', 'Relays can be switched by hand only while no sequence plays.')
        self.assertNotIn(b'WR 128', self.player.board.read(0.3))

    def test_uploads_show_the_servers_answer(self):
        with tempfile.TemporaryDirectory() as folder:
            good = os.path.join(folder, 'evening show.seq')
            bad = os.path.join(folder, 'broken.seq')
            with open(good, 'wb') as file:
                file.write(GOOD)
            with open(bad, 'wb') as file:
                file.write(b'0\r\n1 1 x 1\r\n')
            self.driver.find_element(By.ID, 'fileInput').send_keys(good)
            self.driver.find_element(By.ID, 'uploadButton').click()
            self.message('libraryMessage', 'Uploaded evening show.seq.')
            with open(os.path.join(self.player.library, 'evening show.seq'), 'rb') as file:
                self.assertEqual(file.read(), GOOD)
            names = [item.text for item in self.driver.find_elements(By.CSS_SELECTOR, '#library li span')]
            self.assertEqual(names, ['endless.seq', 'evening show.seq'])

            self.driver.find_element(By.ID, 'fileInput').send_keys(bad)
            self.driver.find_element(By.ID, 'uploadButton').click()
            self.message('libraryMessage', "'x' is not a valid integer value.")
            self.assertFalse(os.path.exists(os.path.join(self.player.library, 'broken.seq')))

        # Delete asks first: declined, the file stays.
        delete = 'button[aria-label="Delete evening show.seq"]'
        self.driver.find_element(By.CSS_SELECTOR, delete).click()
        confirmation = WebDriverWait(self.driver, 10).until(expected_conditions.alert_is_present())
        self.assertEqual(confirmation.text, 'Delete evening show.seq? This cannot be undone.')
        confirmation.dismiss()
        self.assertEqual(sorted(os.listdir(self.player.library)), ['endless.seq', 'evening show.seq'])
        self.driver.find_element(By.CSS_SELECTOR, delete).click()
        WebDriverWait(self.driver, 10).until(expected_conditions.alert_is_present()).accept()
        self.message('libraryMessage', 'Deleted evening show.seq.')
        self.assertEqual(sorted(os.listdir(self.player.library)), ['endless.seq'])

    def test_fits_a_phone_and_every_control_is_named(self):
        width = self.driver.execute_script('return window.innerWidth')
        self.assertEqual(width, 360)
        self.assertLessEqual(self.driver.execute_script('return document.documentElement.scrollWidth'), width,
                             'no sideways scrolling')
        unnamed = self.driver.execute_script('''
            const names = [];
            for (const control of document.querySelectorAll('input, select, button')) {
              const label = control.id && document.querySelector('label[for="' + control.id + '"]');
              const name = control.getAttribute('aria-label') || (label && label.textContent.trim()) || control.textContent.trim();
              if (!name) names.push(control.outerHTML);
            }
            return names;''')
        self.assertEqual(unnamed, [])
        small = self.driver.execute_script('''
            return [...document.querySelectorAll('button, input, select')].filter((control) => {
              const box = control.getBoundingClientRect();
              return control.offsetParent !== null && (box.height < 44 || box.width < 44);
            }).map((control) => control.id || control.outerHTML);''')
        self.assertEqual(small, [], 'every control is big enough for a thumb')
        self.driver.save_screenshot(os.path.join(tempfile.gettempdir(), 'pellago-control-page.png'))


class EmptyLibraryPage(unittest.TestCase):
    def test_says_what_to_do(self):
        player = Player()
        self.addCleanup(player.close)
        driver = browser()
        self.addCleanup(driver.quit)
        driver.get('http://127.0.0.1:%d/#token=%s' % (player.port, player.token))
        hint = driver.find_element(By.ID, 'emptyLibrary')
        WebDriverWait(driver, 10).until(lambda d: hint.is_displayed())
        self.assertEqual(hint.text, 'No sequences yet: upload a .seq file; examples are in /usr/share/pellago/examples.')


class HexControlPage(unittest.TestCase):
    def test_shows_sixteen_lamps(self):
        player = Player('--hex', library_files={'endless.seq': ENDLESS})
        self.addCleanup(player.close)
        driver = browser()
        self.addCleanup(driver.quit)
        driver.get('http://127.0.0.1:%d/#token=%s' % (player.port, player.token))
        WebDriverWait(driver, 10).until(lambda d: d.find_element(By.ID, 'connection').text == 'Live.')
        lamps = driver.find_elements(By.CSS_SELECTOR, '#lamps .lamp')
        self.assertEqual([lamp.get_attribute('aria-label') for lamp in lamps], ['Relay %d off' % n for n in range(1, 17)])
        self.assertLessEqual(driver.execute_script('return document.documentElement.scrollWidth'), 360)


if __name__ == '__main__':
    unittest.main()
