"""A real MQTT broker (Debian's mosquitto) for the tests: on loopback ports it picks, with a
password file and an access list, and a TLS listener with a certificate authority made here."""

import os
import shutil
import socket
import subprocess
import time

# Debian puts the broker in /usr/sbin, which is not on a normal user's PATH.
MOSQUITTO = shutil.which('mosquitto', path=os.environ.get('PATH', '') + ':/usr/sbin:/sbin') or '/usr/sbin/mosquitto'
PASSWORD = 'player-secret'
TESTER_PASSWORD = 'tester-secret'


def free_port():
    with socket.socket() as probe:
        probe.bind(('127.0.0.1', 0))
        return probe.getsockname()[1]


def make_authority(folder, name):
    """A certificate authority, and a certificate it signs for localhost and 127.0.0.1."""
    key, cert = os.path.join(folder, name + '-ca.key'), os.path.join(folder, name + '-ca.crt')
    run = lambda *command: subprocess.run(command, check=True, capture_output=True)  # noqa: E731
    run('openssl', 'req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-days', '2', '-subj', '/CN=' + name + ' test CA',
        '-keyout', key, '-out', cert)
    server_key, server_request = os.path.join(folder, name + '-server.key'), os.path.join(folder, name + '-server.csr')
    server_cert = os.path.join(folder, name + '-server.crt')
    extensions = os.path.join(folder, name + '-san.cnf')
    with open(extensions, 'w') as file:
        file.write('subjectAltName=DNS:localhost,IP:127.0.0.1\n')
    run('openssl', 'req', '-newkey', 'rsa:2048', '-nodes', '-subj', '/CN=localhost', '-keyout', server_key, '-out', server_request)
    run('openssl', 'x509', '-req', '-in', server_request, '-CA', cert, '-CAkey', key, '-CAcreateserial', '-days', '2',
        '-extfile', extensions, '-out', server_cert)
    return cert, server_cert, server_key


class Broker:
    def __init__(self, folder, persistent=False):
        self.folder = folder
        self.port = free_port()
        self.tls_port = free_port()
        self.ca, server_cert, server_key = make_authority(folder, 'good')
        passwords = os.path.join(folder, 'passwords')
        subprocess.run(['mosquitto_passwd', '-c', '-b', passwords, 'pellago', PASSWORD], check=True, capture_output=True)
        subprocess.run(['mosquitto_passwd', '-b', passwords, 'tester', TESTER_PASSWORD], check=True, capture_output=True)
        acl = os.path.join(folder, 'acl')
        with open(acl, 'w') as file:
            file.write('user pellago\ntopic readwrite pellago/#\ntopic readwrite homeassistant/#\n'
                       'user tester\ntopic readwrite #\n')
        self.config = os.path.join(folder, 'mosquitto.conf')
        with open(self.config, 'w') as file:
            file.write('user root\nper_listener_settings false\nallow_anonymous false\n'
                       'password_file %s\nacl_file %s\n' % (passwords, acl))
            # Persistent: retained messages outlive a restart, as with a broker installed as a service.
            file.write('persistence true\npersistence_location %s/\n' % folder if persistent else 'persistence false\n')
            file.write('listener %d 127.0.0.1\n' % self.port)
            file.write('listener %d 127.0.0.1\ncafile %s\ncertfile %s\nkeyfile %s\n' %
                       (self.tls_port, self.ca, server_cert, server_key))
        for path in (passwords, acl, self.config, server_key):
            os.chmod(path, 0o600)
        self.process = None
        self.start()

    def start(self):
        self.process = subprocess.Popen([MOSQUITTO, '-c', self.config], stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL)
        end = time.monotonic() + 10
        while time.monotonic() < end:
            try:
                socket.create_connection(('127.0.0.1', self.port), timeout=1).close()
                return
            except OSError:
                time.sleep(0.05)
        raise RuntimeError('mosquitto did not start')

    def stop(self):
        if self.process and self.process.poll() is None:
            self.process.terminate()
            self.process.wait(timeout=10)

    def url(self, tls=False, user='pellago'):
        return '%s://%s@%s:%d' % ('mqtts' if tls else 'mqtt', user, 'localhost' if tls else '127.0.0.1',
                                  self.tls_port if tls else self.port)
