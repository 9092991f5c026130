"""The control page in a real browser (Debian's chromium, headless, at a phone's size) against the
real pellago-play on a loopback port and a pseudo-terminal."""

import os
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from player import Player, sequence_text  # noqa: E402

from selenium import webdriver  # noqa: E402
from selenium.webdriver.chrome.service import Service  # noqa: E402
from selenium.webdriver.common.by import By  # noqa: E402
from selenium.webdriver.common.keys import Keys  # noqa: E402
from selenium.webdriver.support.ui import Select, WebDriverWait  # noqa: E402
from selenium.webdriver.support import expected_conditions  # noqa: E402
from selenium.common.exceptions import TimeoutException  # noqa: E402

ENDLESS = sequence_text({1: (1, 3), 2: (2, 3), 3: (4, 3), 4: (8, 3)}, 0)
GOOD = sequence_text({1: (129, 2), 2: (6, 2)}, 3)


PHONES = ((360, 640), (390, 844))


def browser(downloads=None, size=PHONES[0]):
    options = webdriver.ChromeOptions()
    if downloads:
        options.add_experimental_option('prefs', {'download.default_directory': downloads,
                                                  'download.prompt_for_download': False})
    options.binary_location = '/usr/bin/chromium'
    for argument in ('--headless=new', '--no-sandbox', '--disable-gpu', '--disable-dev-shm-usage',
                     '--no-first-run', '--disable-extensions', '--disable-background-networking'):
        options.add_argument(argument)
    options.add_experimental_option('mobileEmulation', {'deviceMetrics': {'width': size[0], 'height': size[1], 'pixelRatio': 2}})
    return webdriver.Chrome(service=Service('/usr/bin/chromedriver'), options=options)


def unnamed_controls(driver):
    """Controls a screen reader could not name."""
    return driver.execute_script('''
        const names = [];
        for (const control of document.querySelectorAll('input, select, button')) {
          const label = control.id && document.querySelector('label[for="' + control.id + '"]');
          const name = control.getAttribute('aria-label') || (label && label.textContent.trim()) || control.textContent.trim();
          if (!name) names.push(control.outerHTML);
        }
        return names;''')


def small_controls(driver):
    """Visible controls smaller than a thumb, 44 px either way."""
    return driver.execute_script('''
        return [...document.querySelectorAll('button, input, select')].filter((control) => {
          const box = control.getBoundingClientRect();
          return control.offsetParent !== null && (box.height < 44 || box.width < 44);
        }).map((control) => control.id || control.outerHTML);''')


def first_step_cells(driver, name='endless.seq'):
    """Opens the sequence in the editor: its first step's cells, their rows, the last one's label."""
    driver.find_element(By.CSS_SELECTOR, 'button[aria-label="Edit %s"]' % name).click()
    WebDriverWait(driver, 10).until(lambda d: d.find_elements(By.CSS_SELECTOR, '#steps li'))
    return driver.execute_script(
        "const cells = [...document.querySelectorAll('#steps li[data-step=\"1\"] .cell')];"
        "return [cells.length, new Set(cells.map((c) => Math.round(c.getBoundingClientRect().top))).size,"
        " cells[cells.length - 1].getAttribute('aria-label')];")


def sideways(driver):
    """How far the page scrolls sideways."""
    return driver.execute_script('return document.documentElement.scrollWidth - window.innerWidth')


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
            try:
                self.wait.until(lambda driver: self.lamps() == expected)
            except TimeoutException:
                self.fail('lamps %s never showed line %d; the page says %r; the player said:\n%s'
                          % (self.lamps(), relays, self.text('connection'), self.player.read_log()[-3000:]))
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

            # The same name again replaces the file only once the user says so.
            stored = os.path.join(self.player.library, 'evening show.seq')
            newer = GOOD + b'1 3 4 5\r\n'
            with open(good, 'wb') as file:
                file.write(newer)
            for answer in ('dismiss', 'accept'):
                self.driver.find_element(By.ID, 'fileInput').send_keys(good)
                self.driver.find_element(By.ID, 'uploadButton').click()
                asked = WebDriverWait(self.driver, 10).until(expected_conditions.alert_is_present())
                self.assertEqual(asked.text, 'evening show.seq is in the library already. Replace it?')
                getattr(asked, answer)()
                if answer == 'dismiss':
                    time.sleep(0.3)
                    with open(stored, 'rb') as file:
                        self.assertEqual(file.read(), GOOD, 'declined: the file stays as it was')
            self.message('libraryMessage', 'Uploaded evening show.seq.')
            with open(stored, 'rb') as file:
                self.assertEqual(file.read(), newer)

        # Delete asks first: declined, the file stays.
        delete = 'button[aria-label="Delete evening show.seq"]'
        self.driver.find_element(By.CSS_SELECTOR, delete).click()
        confirmation = WebDriverWait(self.driver, 10).until(expected_conditions.alert_is_present())
        self.assertEqual(confirmation.text, 'Delete evening show.seq? This cannot be undone.')
        confirmation.dismiss()
        self.assertEqual(sorted(os.listdir(self.player.library)), ['endless.seq', 'evening show.seq'])
        # A file changed while the question is open is not the one asked about: it stays.
        self.driver.find_element(By.CSS_SELECTOR, delete).click()
        confirmation = WebDriverWait(self.driver, 10).until(expected_conditions.alert_is_present())
        with open(stored, 'wb') as file:
            file.write(GOOD)
        confirmation.accept()
        self.message('libraryMessage',
                     "'evening show.seq' has changed since it was read: load it again, or save yours under another name.")
        self.assertEqual(sorted(os.listdir(self.player.library)), ['endless.seq', 'evening show.seq'])
        self.driver.find_element(By.CSS_SELECTOR, delete).click()
        WebDriverWait(self.driver, 10).until(expected_conditions.alert_is_present()).accept()
        self.message('libraryMessage', 'Deleted evening show.seq.')
        self.assertEqual(sorted(os.listdir(self.player.library)), ['endless.seq'])

    def test_a_token_link_opened_in_a_tab_that_shows_the_page_takes_effect_at_once(self):
        driver = browser()
        self.addCleanup(driver.quit)
        driver.get('http://127.0.0.1:%d/' % self.player.port)
        section = WebDriverWait(driver, 10).until(lambda d: d.find_element(By.ID, 'tokenSection'))
        WebDriverWait(driver, 10).until(lambda d: section.is_displayed())
        self.assertIn('~/.local/state/pellago/token', section.text, 'it says where the token is')
        driver.execute_script('location.hash = arguments[0]', 'token=' + self.player.token)
        WebDriverWait(driver, 10).until(lambda d: d.find_element(By.ID, 'connection').text == 'Live.')
        self.assertFalse(section.is_displayed())

    def test_the_eight_lamps_stand_in_rows_of_four_on_a_narrow_phone(self):
        for size in PHONES:
            with self.subTest(size=size):
                driver = browser(size=size)
                self.addCleanup(driver.quit)
                driver.get('http://127.0.0.1:%d/#token=%s' % (self.player.port, self.player.token))
                WebDriverWait(driver, 10).until(lambda d: d.find_element(By.ID, 'connection').text == 'Live.')
                tops = driver.execute_script(
                    'return [...document.querySelectorAll("#lamps .lamp")].map((lamp) => lamp.getBoundingClientRect().top)')
                self.assertEqual(len(tops), 8)
                self.assertEqual(len(set(tops[:4])), 1)
                self.assertEqual(len(set(tops[4:])), 1)
                self.assertGreater(tops[4], tops[0], 'two rows of four, never seven and one')

    def test_the_schedule_is_edited_as_lines_and_a_refused_line_is_selected(self):
        area = self.driver.find_element(By.ID, 'scheduleText')
        self.wait.until(lambda driver: not driver.find_element(By.ID, 'emptySchedule').get_attribute('hidden'))
        area.send_keys('# the shop\nplay endless.seq at 2199-12-24 18:00\nplay endless.seq at 25:00')
        self.driver.find_element(By.ID, 'scheduleSave').click()
        self.message('scheduleMessage', "line 3: '25' is not an hour from 0 to 23.")
        self.assertEqual(area.get_attribute('aria-invalid'), 'true')
        selected = self.driver.execute_script('const a = arguments[0]; return a.value.slice(a.selectionStart, a.selectionEnd);', area)
        self.assertEqual(selected, 'play endless.seq at 25:00')
        area.send_keys(Keys.END, Keys.BACKSPACE * len('25:00'), '12:00 UTC')
        self.driver.find_element(By.ID, 'scheduleSave').click()
        self.message('scheduleMessage', 'Schedule saved.')
        entries = self.driver.find_elements(By.CSS_SELECTOR, '#scheduleEntries li')
        self.assertEqual(len(entries), 2)
        self.assertTrue(entries[0].text.startswith('Line 2: endless.seq'), entries[0].text)
        self.wait.until(lambda driver: self.text('nextStart').endswith('endless.seq'))
        self.assertNotEqual(area.get_attribute('aria-invalid'), 'true')

    def test_fits_a_phone_and_every_control_is_named(self):
        width = self.driver.execute_script('return window.innerWidth')
        self.assertEqual(width, 360)
        self.assertLessEqual(self.driver.execute_script('return document.documentElement.scrollWidth'), width,
                             'no sideways scrolling')
        self.assertEqual(unnamed_controls(self.driver), [])
        self.assertEqual(small_controls(self.driver), [], 'every control is big enough for a thumb')
        self.driver.save_screenshot(os.path.join(tempfile.gettempdir(), 'pellago-control-page.png'))


class SequenceEditor(unittest.TestCase):
    """The step editor at two phones' sizes, against the windows' files and the line."""

    def setUp(self):
        with open(os.path.join(os.environ['PELLAGO_EXAMPLES'], 'chase.seq'), 'rb') as file:
            self.chase = file.read()
        self.player = Player(library_files={'chase.seq': self.chase})
        self.addCleanup(self.player.close)
        self.player.board.commands(3, until=lambda got: got)  # the greeting
        self.path = os.path.join(self.player.library, 'chase.seq')

    def open_page(self, size=PHONES[0]):
        driver = browser(size=size)
        self.addCleanup(driver.quit)
        driver.get('http://127.0.0.1:%d/#token=%s' % (self.player.port, self.player.token))
        WebDriverWait(driver, 10).until(lambda d: d.find_element(By.ID, 'connection').text == 'Live.')
        return driver

    def edit(self, driver, name='chase.seq'):
        driver.find_element(By.CSS_SELECTOR, 'button[aria-label="Edit %s"]' % name).click()
        WebDriverWait(driver, 10).until(lambda d: d.find_elements(By.CSS_SELECTOR, '#steps li'))

    @staticmethod
    def cell(driver, step, relay):
        return driver.find_element(By.CSS_SELECTOR, '#steps li[data-step="%d"] .cell:nth-child(%d)' % (step, relay))

    @staticmethod
    def period(driver, step):
        return driver.find_element(By.CSS_SELECTOR, '#steps li[data-step="%d"] .period' % step)

    @staticmethod
    def said(driver, where='editorMessage'):
        return driver.execute_script(
            'const box = document.getElementById(arguments[0]);'
            'return box.hidden ? "" : box.querySelector("span").textContent;', where)

    def windows_file(self, *edits):
        """What the windows save after the same edits to chase.seq."""
        with tempfile.TemporaryDirectory() as folder:
            before, after = os.path.join(folder, 'before.seq'), os.path.join(folder, 'after.seq')
            with open(before, 'wb') as file:
                file.write(self.chase)
            subprocess.run([os.environ['WINDOWS_EDITS'], before, after, *edits], check=True, timeout=30)
            with open(after, 'rb') as file:
                return file.read()

    def test_edits_are_saved_as_the_windows_save_them_and_played(self):
        for size in PHONES:
            with self.subTest(size=size):
                with open(self.path, 'wb') as file:
                    file.write(self.chase)
                driver = self.open_page(size)
                self.edit(driver)
                self.assertEqual(len(driver.find_elements(By.CSS_SELECTOR, '#steps li')), 15, 'up to the end of a pass')
                cell = self.cell(driver, 1, 3)
                self.assertEqual((cell.text, cell.get_attribute('aria-label')), ('OFF', 'Step 1, relay 3, off'))
                cell.click()
                self.assertEqual((cell.text, cell.get_attribute('aria-label')), ('ON', 'Step 1, relay 3, on'))
                colours = driver.execute_script(
                    "return [...document.querySelectorAll('#steps li[data-step=\"1\"] .cell')].slice(0, 4)"
                    ".map((c) => getComputedStyle(c).backgroundColor);")
                self.assertEqual(colours, ['rgb(255, 0, 0)', 'rgb(0, 128, 0)', 'rgb(255, 0, 0)', 'rgb(0, 128, 0)'])
                period = self.period(driver, 2)
                self.assertEqual(period.get_attribute('value'), '0.3')
                period.clear()
                period.send_keys('0.7')
                self.assertIn('(unsaved changes)', driver.find_element(By.ID, 'editorName').text)

                self.assertLessEqual(sideways(driver), 0, 'no sideways scrolling')
                self.assertEqual(small_controls(driver), [])
                self.assertEqual(unnamed_controls(driver), [])
                driver.save_screenshot(os.path.join(tempfile.gettempdir(), 'pellago-editor-%dx%d.png' % size))

                driver.find_element(By.ID, 'saveButton').click()
                WebDriverWait(driver, 10).until(lambda d: self.said(d) == 'Saved chase.seq.', self.said(driver))
                with open(self.path, 'rb') as file:
                    self.assertEqual(file.read(), self.windows_file('cell', '1', '3', 'period', '2', '0.7'))
                self.assertEqual(driver.find_element(By.ID, 'editorName').text, 'chase.seq')

                self.player.board.drain()
                driver.find_element(By.ID, 'playButton').click()
                played = self.player.board.commands(5, until=lambda got: len(got) >= 2)
                self.assertEqual([command for _, command in played[:2]], [b'@00 WR 5\r', b'@00 WR 2\r'])
                self.assertAlmostEqual(played[1][0] - played[0][0], 0.3, delta=0.25)
                # The step in force is marked while this sequence plays.
                WebDriverWait(driver, 10).until(
                    lambda d: d.find_elements(By.CSS_SELECTOR, '#steps li.current[aria-current="step"]'))
                driver.find_element(By.ID, 'stopButton').click()
                self.player.board.commands(5, until=lambda got: got and got[-1][1] == b'@00 WR 00\r')
                driver.quit()

    def test_relays_a_file_sets_beyond_the_board_are_said_at_open_and_left_out_of_the_save(self):
        wide = os.path.join(self.player.library, 'wide.seq')
        with open(wide, 'wb') as file:
            file.write(sequence_text({1: (511, 3), 2: (1024 + 2, 3)}, 1))
        driver = self.open_page()
        self.edit(driver, 'wide.seq')
        self.assertEqual(self.said(driver),
                         'Relays 9, 11 of wide.seq have no place on this 8-relay board: they are left out, and saving leaves them out.')
        driver.find_element(By.ID, 'saveButton').click()
        WebDriverWait(driver, 10).until(lambda d: self.said(d) == 'Saved wide.seq.')
        with open(wide, 'rb') as file:
            self.assertEqual(file.read(), sequence_text({1: (255, 3), 2: (2, 3)}, 1))

    def test_the_step_that_ends_a_pass_says_so(self):
        driver = self.open_page()
        self.edit(driver)
        ends = driver.find_elements(By.CSS_SELECTOR, '#steps li.endsPass')
        self.assertEqual([row.get_attribute('data-step') for row in ends], ['15'])
        self.assertEqual(ends[0].find_element(By.CSS_SELECTOR, '.passEnd').text, 'Period 0: the pass ends here.')
        period = self.period(driver, 15)
        period.clear()
        period.send_keys('0.5')
        self.assertEqual(driver.find_elements(By.CSS_SELECTOR, '#steps li.endsPass'), [])

    def test_the_editor_says_what_the_table_costs_the_relays_as_it_is_edited(self):
        driver = self.open_page()
        self.assertEqual(len(driver.find_elements(By.CSS_SELECTOR, '#wearRows tr')), 8, 'a wear row per relay')
        self.edit(driver)
        summary = lambda: driver.find_element(By.ID, 'checkSummary').text  # noqa: E731
        WebDriverWait(driver, 10).until(lambda d: summary().startswith('a pass: 14 steps'))
        relays = [item.text for item in driver.find_elements(By.CSS_SELECTOR, '#checkRelays li')]
        self.assertIn('relay 1: 1 operation a pass, 857 an hour; 100000 rated: used up in 4.9 days', relays)
        before = summary()
        period = self.period(driver, 15)
        period.clear()
        period.send_keys('0.5')
        WebDriverWait(driver, 10).until(lambda d: summary() != before)
        self.assertEqual(summary(), 'a pass: 15 steps, 4.7 s; played without end')

    def test_the_second_of_two_phones_is_told_and_offered_a_new_name(self):
        first, second = self.open_page(), self.open_page(PHONES[1])
        self.edit(first)
        self.edit(second)
        self.cell(first, 1, 2).click()
        first.find_element(By.ID, 'saveButton').click()
        WebDriverWait(first, 10).until(lambda d: self.said(d) == 'Saved chase.seq.')
        with open(self.path, 'rb') as file:
            theirs = file.read()

        self.cell(second, 3, 8).click()
        second.find_element(By.ID, 'saveButton').click()
        changed = "'chase.seq' has changed since it was read: load it again, or save yours under another name."
        WebDriverWait(second, 10).until(lambda d: self.said(d) == changed, self.said(second))
        with open(self.path, 'rb') as file:
            self.assertEqual(file.read(), theirs, 'the first save stands')
        second.find_element(By.CSS_SELECTOR, 'button[aria-label="Save these edits under a new name"]').click()
        prompt = WebDriverWait(second, 10).until(expected_conditions.alert_is_present())
        prompt.send_keys('mine.seq')
        prompt.accept()
        WebDriverWait(second, 10).until(lambda d: self.said(d) == 'Saved mine.seq.', self.said(second))
        with open(os.path.join(self.player.library, 'mine.seq'), 'rb') as file:
            self.assertEqual(file.read(), self.windows_file('cell', '3', '8'))
        with open(self.path, 'rb') as file:
            self.assertEqual(file.read(), theirs)

        # Saving under a name that is taken is refused too, never a silent replacement.
        second.find_element(By.ID, 'saveAsButton').click()
        prompt = WebDriverWait(second, 10).until(expected_conditions.alert_is_present())
        prompt.send_keys('chase.seq')
        prompt.accept()
        WebDriverWait(second, 10).until(
            lambda d: self.said(d) == "'chase.seq' is there already: choose another name.", self.said(second))

    def test_a_period_the_box_refuses_is_said_at_its_step_and_edits_outlive_a_reload(self):
        driver = self.open_page()
        self.edit(driver)
        period = self.period(driver, 3)
        period.clear()
        period.send_keys('abc')
        driver.find_element(By.ID, 'saveButton').click()
        problem = driver.find_element(By.CSS_SELECTOR, '#steps li[data-step="3"] .stepProblem')
        WebDriverWait(driver, 10).until(lambda d: problem.is_displayed())
        self.assertEqual(problem.text, "Step 3: 'abc' is not a valid floating point value.")
        self.assertEqual(self.period(driver, 3).get_attribute('aria-invalid'), 'true')
        with open(self.path, 'rb') as file:
            self.assertEqual(file.read(), self.chase)

        # Unsaved edits stay in this browser when the page is left (it warns first) or the
        # connection goes; they come back with the page.
        driver.refresh()
        try:
            WebDriverWait(driver, 3).until(expected_conditions.alert_is_present()).accept()
        except Exception:  # noqa: BLE001 - a browser may leave without asking when not interacted with
            pass
        WebDriverWait(driver, 10).until(lambda d: d.find_elements(By.CSS_SELECTOR, '#steps li'))
        self.assertEqual(self.period(driver, 3).get_attribute('value'), 'abc')
        self.assertIn('(unsaved changes)', driver.find_element(By.ID, 'editorName').text)
        period = self.period(driver, 3)
        period.clear()
        period.send_keys('1.5')
        driver.find_element(By.ID, 'saveButton').click()
        WebDriverWait(driver, 10).until(lambda d: self.said(d) == 'Saved chase.seq.', self.said(driver))
        with open(self.path, 'rb') as file:
            self.assertEqual(file.read(), self.windows_file('period', '3', '1.5'))


class EmptyLibraryPage(unittest.TestCase):
    def test_says_what_to_do(self):
        player = Player()
        self.addCleanup(player.close)
        driver = browser()
        self.addCleanup(driver.quit)
        driver.get('http://127.0.0.1:%d/#token=%s' % (player.port, player.token))
        hint = driver.find_element(By.ID, 'emptyLibrary')
        WebDriverWait(driver, 10).until(lambda d: hint.is_displayed())
        self.assertEqual(hint.text, 'No sequences yet: make one with New sequence, or upload a .seq file from this device.')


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
        self.assertLessEqual(sideways(driver), 0)

        # The editor gives each step two rows of eight cells, still 44 px and no sideways scroll.
        self.assertEqual(first_step_cells(driver), [16, 2, 'Step 1, relay 16, off'])
        self.assertLessEqual(sideways(driver), 0)
        self.assertEqual(small_controls(driver), [])


class SeveralPortsPage(unittest.TestCase):
    def test_lamps_stand_by_port_and_the_editor_has_every_relay(self):
        # Port 2 is not there: with --reconnect the show starts without it.
        player = Player('--com', '4', '--board', 'lcus', '--reconnect', library_files={'endless.seq': ENDLESS})
        self.addCleanup(player.close)
        driver = browser()
        self.addCleanup(driver.quit)
        driver.get('http://127.0.0.1:%d/#token=%s' % (player.port, player.token))
        WebDriverWait(driver, 10).until(lambda d: d.find_element(By.ID, 'connection').text == 'Live.')
        groups = lambda: driver.execute_script(  # noqa: E731
            "return [...document.querySelectorAll('#lamps .portLamps')].map((group) => ["
            " group.querySelector('.portTitle').textContent,"
            " [...group.querySelectorAll('.lamp')].map((lamp) => lamp.getAttribute('aria-label'))]);")
        self.assertEqual(groups(), [['Port 1: COM3, open', ['Relay %d off' % n for n in range(1, 9)]],
                                    ['Port 2: COM4, lost', ['Relay %d off' % n for n in range(9, 17)]]])
        self.assertEqual(driver.find_element(By.ID, 'port').text, '1 open, 2 lost')
        # A lamp of port 2 switches the sequence's relay 10, by hand as on one board.
        driver.find_element(By.CSS_SELECTOR, '#lamps .lamp[data-relay="10"]').click()
        WebDriverWait(driver, 10).until(lambda d: groups()[1][1][1] == 'Relay 10 on')
        self.assertEqual(player.json('GET', '/api/status')[1]['relays'], 512)
        self.assertLessEqual(sideways(driver), 0)
        self.assertEqual(small_controls(driver), [])

        # The editor gives each step as many cells as the ports have relays, in rows of eight.
        self.assertEqual(first_step_cells(driver), [16, 2, 'Step 1, relay 16, off'])


if __name__ == '__main__':
    unittest.main()
