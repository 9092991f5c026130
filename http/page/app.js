'use strict';

// The control page: status from /api/events (read with fetch, so the token travels in the
// header), and every action through the API. Names from files are always set as text.

const tokenKey = 'pellagoToken';
let token = '';
let relayCount = 8;
let streamAbort = null;

const $ = (id) => document.getElementById(id);

// A message stays beside the action it answers until it is dismissed or replaced.
function showMessage(where, text, ok = false) {
  const box = $(where);
  if (!text) {
    box.hidden = true;
    return;
  }
  const words = document.createElement('span');
  words.textContent = text;
  const dismiss = document.createElement('button');
  dismiss.type = 'button';
  dismiss.className = 'dismiss';
  dismiss.textContent = '×';
  dismiss.setAttribute('aria-label', 'Dismiss');
  dismiss.addEventListener('click', () => { box.hidden = true; });
  box.replaceChildren(words, dismiss);
  box.classList.toggle('ok', ok);
  box.hidden = false;
}

function takeTokenFromAddress() {
  const match = /(?:^#|&)token=([^&]+)/.exec(location.hash);
  if (match) {
    localStorage.setItem(tokenKey, decodeURIComponent(match[1]));
    history.replaceState(null, '', location.pathname);
  }
  token = localStorage.getItem(tokenKey) || '';
}

function askForToken() {
  $('tokenSection').hidden = false;
  $('connection').textContent = 'A token is needed.';
}

async function api(path, options = {}) {
  const headers = Object.assign({ Authorization: 'Bearer ' + token }, options.headers || {});
  let response;
  try {
    response = await fetch(path, Object.assign({}, options, { headers, cache: 'no-store' }));
  } catch (error) {
    if (error.name === 'AbortError') throw error;
    throw new Error('The player cannot be reached.');
  }
  if (response.status === 401) {
    askForToken();
    throw new Error('The token was refused.');
  }
  if (!response.ok) {
    let message = 'The player answered ' + response.status + '.';
    try {
      const body = await response.json();
      if (body && typeof body.error === 'string') message = body.error;
    } catch (ignored) { /* not JSON: keep the status */ }
    const error = new Error(message);
    error.status = response.status;
    throw error;
  }
  return response;
}

// The relays the show plays: one board's, or up to the last relay any of its ports plays.
function playedRelays(status) {
  const ports = status.ports || [];
  if (ports.length < 2) return status.board.relays;
  return Math.min(32, Math.max(...ports.map((port) => port.firstRelay + port.board.relays - 1)));
}

// Each lamp is a button: tapped while nothing plays, it switches its relay by hand (the player
// refuses it while a sequence plays, and the page shows why).
function lampFor(relay) {
  const lamp = document.createElement('button');
  lamp.type = 'button';
  lamp.className = 'lamp';
  lamp.dataset.relay = String(relay);
  const number = document.createElement('span');
  number.textContent = String(relay);
  const word = document.createElement('small');
  word.textContent = 'off';
  lamp.append(number, word);
  lamp.addEventListener('click', () => act('relayMessage', async () => {
    const on = lamp.dataset.on !== '1';
    const response = await api('/api/relays/' + relay, {
      method: 'PUT', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ on }),
    });
    showStatus(await response.json());
    return 'Relay ' + relay + (on ? ' switched on.' : ' switched off.');
  }));
  return lamp;
}

// One row of lamps for one board; with several ports, a group per port under its name and
// state, each lamp numbered as the sequence's relay it plays.
let lampsShape = '';
function buildLamps(status) {
  const ports = status.ports || [];
  const grouped = ports.length > 1;
  const shape = grouped ? JSON.stringify(ports.map((port) => [port.name, port.firstRelay, port.board.relays]))
    : String(status.board.relays);
  const lamps = $('lamps');
  if (shape === lampsShape) return;
  lampsShape = shape;
  lamps.replaceChildren();
  lamps.classList.toggle('grouped', grouped);
  if (!grouped) {
    for (let relay = 1; relay <= status.board.relays; ++relay) lamps.appendChild(lampFor(relay));
    return;
  }
  ports.forEach((port, index) => {
    const group = document.createElement('div');
    group.className = 'portLamps';
    group.setAttribute('role', 'group');
    const title = document.createElement('div');
    title.className = 'portTitle';
    title.dataset.port = String(index);
    group.setAttribute('aria-label', 'Port ' + (index + 1) + ': ' + port.name);
    const row = document.createElement('div');
    row.className = 'lamps';
    const last = Math.min(32, port.firstRelay + port.board.relays - 1);
    for (let relay = port.firstRelay; relay <= last; ++relay) row.appendChild(lampFor(relay));
    group.append(title, row);
    lamps.appendChild(group);
  });
}

function showStatus(status) {
  relayCount = playedRelays(status);
  buildLamps(status);
  const playing = status.state === 'playing';
  $('state').textContent = playing ? 'Playing' : 'Stopped';
  $('sequence').textContent = status.sequence === null ? '–' : status.sequence;
  $('pass').textContent = playing ? status.pass + ' of ' + (status.repeat > 0 ? status.repeat : 'endless') : '–';
  $('step').textContent = status.step === null ? '–' : String(status.step);
  $('timeLeft').textContent = status.timeLeft.toFixed(1) + ' s';
  const ports = status.ports || [];
  $('port').textContent = ports.length > 1
    ? ports.map((port, index) => (index + 1) + ' ' + port.state).join(', ')
    : status.port.name + ', ' + status.port.state;
  for (const title of $('lamps').querySelectorAll('.portTitle')) {
    const index = Number(title.dataset.port);
    const port = ports[index];
    title.textContent = 'Port ' + (index + 1) + ': ' + port.name + ', ' + port.state;
    title.classList.toggle('lost', port.state !== 'open');
  }
  for (const lamp of $('lamps').querySelectorAll('.lamp')) {
    const relay = Number(lamp.dataset.relay);
    const on = Math.floor(status.relays / 2 ** (relay - 1)) % 2 === 1;
    lamp.classList.toggle('on', on);
    lamp.querySelector('small').textContent = on ? 'on' : 'off';
    lamp.setAttribute('aria-label', 'Relay ' + relay + (on ? ' on' : ' off'));
    lamp.setAttribute('aria-pressed', on ? 'true' : 'false');
    lamp.title = playing ? 'Relays can be switched by hand while no sequence plays' : 'Tap to switch relay ' + relay;
    lamp.dataset.on = on ? '1' : '0';
  }
  showWear(status.wear || []);
  $('nextStart').textContent = status.next ? whenText(status.next.at) + ', ' + status.next.sequence : '–';
  if (status.clock) {
    $('clock').textContent = status.clock.synchronised
      ? 'synchronised, maximum error ' + status.clock.maximumErrorMs + ' ms'
      : 'not synchronised: this player may not be in step with others';
  }
  scheduleFollow(status);
  groupFollow(status);
  editorFollow(status);
}

// Each relay's operations against its rated life, worn ones first to the eye.
function showWear(wear) {
  $('wear').hidden = wear.length === 0;
  $('wearRows').replaceChildren(...wear.map((relay) => {
    const row = document.createElement('tr');
    const share = relay.rated > 0 ? relay.operations / relay.rated : 0;
    for (const text of [String(relay.relay), String(relay.operations), (share * 100).toFixed(share < 0.1 ? 2 : 0) + ' %']) {
      const cell = document.createElement('td');
      cell.textContent = text;
      row.append(cell);
    }
    row.classList.toggle('worn', share >= 0.8);
    return row;
  }));
}

async function follow() {
  if (streamAbort) streamAbort.abort();
  streamAbort = new AbortController();
  const signal = streamAbort.signal;
  for (let wait = 1000; !signal.aborted; wait = Math.min(wait * 2, 15000)) {
    try {
      const response = await api('/api/events', { signal });
      $('connection').textContent = 'Live.';
      wait = 1000;
      const reader = response.body.getReader();
      const decoder = new TextDecoder();
      let pending = '';
      for (;;) {
        const { value, done } = await reader.read();
        if (done) break;
        pending += decoder.decode(value, { stream: true });
        let end;
        while ((end = pending.indexOf('\n\n')) >= 0) {
          const frame = pending.slice(0, end);
          pending = pending.slice(end + 2);
          const lines = frame.split('\n');
          const data = lines.filter((line) => line.startsWith('data: ')).map((line) => line.slice(6)).join('\n');
          if (lines.includes('event: library')) loadLibrary().catch(() => {});
          else if (data) showStatus(JSON.parse(data));
        }
      }
    } catch (error) {
      if (signal.aborted) return;
      if (!$('tokenSection').hidden) return;
    }
    $('connection').textContent = 'Connection lost; trying again…';
    await new Promise((resolve) => setTimeout(resolve, wait));
  }
}

async function loadLibrary() {
  const response = await api('/api/sequences');
  const { sequences } = await response.json();
  const choice = $('sequenceChoice');
  const chosen = choice.value;
  choice.replaceChildren();
  const list = $('library');
  list.replaceChildren();
  for (const entry of sequences) {
    const option = document.createElement('option');
    option.value = entry.name;
    option.textContent = entry.name;
    choice.appendChild(option);

    const item = document.createElement('li');
    const name = document.createElement('span');
    name.textContent = entry.name;
    const download = document.createElement('button');
    download.type = 'button';
    download.textContent = 'Download';
    download.setAttribute('aria-label', 'Download ' + entry.name);
    download.addEventListener('click', () => act('libraryMessage', async () => {
      // Fetched with the token in its header, then saved from memory: a plain link could not carry it.
      const response = await api('/api/sequences/' + encodeURIComponent(entry.name));
      const address = URL.createObjectURL(await response.blob());
      const link = document.createElement('a');
      link.href = address;
      link.download = entry.name;
      document.body.appendChild(link);
      link.click();
      link.remove();
      setTimeout(() => URL.revokeObjectURL(address), 10000);
      return '';
    }));
    const remove = document.createElement('button');
    remove.type = 'button';
    remove.textContent = 'Delete';
    remove.setAttribute('aria-label', 'Delete ' + entry.name);
    remove.addEventListener('click', () => {
      act('libraryMessage', async () => {
        // The version asked about is the one deleted: a file changed meanwhile stays (412).
        const address = '/api/sequences/' + encodeURIComponent(entry.name);
        const seen = (await api(address)).headers.get('ETag');
        if (!window.confirm('Delete ' + entry.name + '? This cannot be undone.')) return null;
        await api(address, { method: 'DELETE', headers: { 'If-Match': seen } });
        await loadLibrary();
        return 'Deleted ' + entry.name + '.';
      });
    });
    const edit = document.createElement('button');
    edit.type = 'button';
    edit.textContent = 'Edit';
    edit.setAttribute('aria-label', 'Edit ' + entry.name);
    edit.addEventListener('click', () => openInEditor(entry.name));
    item.append(name, edit, download, remove);
    list.appendChild(item);
  }
  $('emptyLibrary').hidden = sequences.length > 0;
  if (sequences.some((entry) => entry.name === chosen)) choice.value = chosen;
}

// Runs an action and says its answer beside it: the text it returns ('' hides the box; null
// leaves it as it is, when the action has said its answer elsewhere), or its error.
async function act(where, action) {
  try {
    const said = await action();
    if (said !== null) showMessage(where, said, true);
  } catch (error) {
    showMessage(where, error.message);
  }
}

function start() {
  takeTokenFromAddress();
  $('tokenForm').addEventListener('submit', (event) => {
    event.preventDefault();
    token = $('tokenInput').value.trim();
    localStorage.setItem(tokenKey, token);
    $('tokenSection').hidden = true;
    $('tokenInput').value = '';
    start2();
  });
  $('playForm').addEventListener('submit', (event) => {
    event.preventDefault();
    act('playMessage', async () => {
      const request = { sequence: $('sequenceChoice').value };
      const repeat = $('repeatInput').value;
      if (repeat !== '') request.repeat = repeat;
      const response = await api('/api/play', {
        method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(request),
      });
      showStatus(await response.json());
      return 'Playing ' + request.sequence + '.';
    });
  });
  $('stopButton').addEventListener('click', () => act('playMessage', async () => {
    const response = await api('/api/stop', { method: 'POST' });
    showStatus(await response.json());
    return 'Stopped.';
  }));
  $('uploadForm').addEventListener('submit', (event) => {
    event.preventDefault();
    act('libraryMessage', async () => {
      const file = $('fileInput').files[0];
      if (!file) throw new Error('Choose a file first.');
      const address = '/api/sequences/' + encodeURIComponent(file.name);
      const body = await file.arrayBuffer();
      const upload = (condition) => api(address, {
        method: 'PUT', headers: Object.assign({ 'Content-Type': 'text/plain' }, condition), body,
      });
      // A new name only; a file of that name is replaced only once the user says so, and only
      // in the version they were asked about.
      try {
        await upload({ 'If-None-Match': '*' });
      } catch (error) {
        if (error.status !== 412) throw error;
        const seen = (await api(address)).headers.get('ETag');
        if (!window.confirm(file.name + ' is in the library already. Replace it?')) return null;
        await upload({ 'If-Match': seen });
      }
      await loadLibrary();
      $('uploadForm').reset();
      return 'Uploaded ' + file.name + '.';
    });
  });
  if (!token) {
    askForToken();
    return;
  }
  start2();
}

let started = false;

function start2() {
  started = true;
  buildLamps({ board: { relays: relayCount } });
  startEditor();
  startSchedule();
  act('libraryMessage', async () => { await loadLibrary(); return ''; });
  follow();
}

// A #token= link opened in a tab that already shows the page takes effect at once.
window.addEventListener('hashchange', () => {
  const before = token;
  takeTokenFromAddress();
  if (!token || token === before) return;
  $('tokenSection').hidden = true;
  if (!started) {
    start2();
    return;
  }
  follow();
  act('libraryMessage', async () => { await loadLibrary(); return ''; });
});

document.addEventListener('DOMContentLoaded', start);
