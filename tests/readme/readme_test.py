"""The README's examples, run as a new user would run them: each block marked as tested, in
order, in one shell, in a fresh folder with a fresh home, with the built programs on the path."""

import os
import re
import shutil
import signal
import socket
import subprocess
import tempfile
import unittest

SOURCE = os.path.join(os.path.dirname(__file__), '..', '..')
BLOCK = re.compile(r'<!-- tested: (\w+) -->\n```sh\n(.*?)```', re.S)


def free_port():
    with socket.socket() as listener:
        listener.bind(('127.0.0.1', 0))
        return listener.getsockname()[1]


class ReadmeExamples(unittest.TestCase):
    def test_the_tested_examples_work_as_written(self):
        with open(os.path.join(SOURCE, 'README.md'), encoding='utf-8') as file:
            blocks = dict(BLOCK.findall(file.read()))
        self.assertEqual(sorted(blocks), ['api', 'check', 'play', 'schedule'])
        folder = tempfile.mkdtemp(prefix='pellago-readme-')
        self.addCleanup(shutil.rmtree, folder, True)
        home = os.path.join(folder, 'home')
        work = os.path.join(folder, 'work')
        os.makedirs(home)
        os.makedirs(work)
        os.symlink(os.path.abspath(os.path.join(SOURCE, 'examples')), os.path.join(work, 'examples'))
        environment = {key: value for key, value in os.environ.items() if not key.startswith(('XDG_', 'PELLAGO_'))}
        programs = [os.path.dirname(os.environ[name]) for name in ('PELLAGO_PLAY', 'RELAYBOARD')]
        environment.update(HOME=home, PATH=os.pathsep.join(programs + [environment.get('PATH', '/usr/bin:/bin')]))
        # The port the README names may be taken on this machine: another, free one, in its place.
        script = 'set -e\n' + (blocks['play'] + blocks['check'] + blocks['schedule'] + blocks['api']).replace('8080', str(free_port()))
        # Into a file: what the examples leave running in the background keeps its output open.
        with open(os.path.join(folder, 'said'), 'w+b') as out:
            shell = subprocess.Popen(['bash', '-c', script], cwd=work, env=environment, stdout=out,
                                     stderr=subprocess.STDOUT, start_new_session=True)
            try:
                shell.wait(timeout=120)
            finally:
                # What the examples left running (the board, the player) ends here.
                try:
                    os.killpg(shell.pid, signal.SIGTERM)
                except ProcessLookupError:
                    pass
            out.seek(0)
            said = out.read().decode(errors='replace')
        self.assertEqual(shell.returncode, 0, said)
        self.assertIn('    tick   time (s)  step  sent', said, 'the dry runs')
        self.assertIn('A0 01 01 A2', said, "the lcus board's frames")
        self.assertIn('devantech', said, 'the list of boards')
        self.assertIn('relay 2: 2 operations a pass, 1714 an hour; 100000 rated: used up in 2.4 days', said, 'the check')
        self.assertIn('stopped after 30 ticks', said, 'the board played to')
        self.assertRegex(said, r'\d\d:\d\d:\d\d \w+  chase\.seq \(line [12]\) until ', 'the schedule\'s next starts')
        self.assertIn('"sequences":[{"bytes"', said, 'the example went into the library')
        self.assertIn('"sequence":"chase.seq","state":"playing"', said, 'it plays')
        self.assertIn('"relays":4', said, 'relay 3 switched by hand')
        with open(os.path.join(work, 'board.log'), encoding='utf-8') as file:
            board = file.read()
        self.assertIn('greeting "Open Port"', board)
        self.assertIn('"@00 WR 4\\r"', board, 'what the board heard')


if __name__ == '__main__':
    unittest.main()
