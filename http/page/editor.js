'use strict';

// The step editor: a sequence from the library as rows of relay cells with a period, edited
// here and saved as JSON. The player reads and writes the file and checks every value as the
// windows do; the page only shows its answer. A save names the version it was opened as, so a
// file changed meanwhile (by another phone, say) is never overwritten unseen. Unsaved edits are
// kept in this browser until saved or dropped.

const draftKey = 'pellagoDraft';
const mostSteps = 100;
// null while nothing is open; else { name (null for a new one), tag, repeat, steps, dirty }.
// A step is { relays, period } in tenths, or { relays, seconds } once its period box was typed
// in: the text goes to the player as typed, to be read as the windows read a period box.
let draft = null;
let playing = { sequence: null, step: null };

function keepDraft() {
  if (draft && draft.dirty) localStorage.setItem(draftKey, JSON.stringify(draft));
  else localStorage.removeItem(draftKey);
}

function changed() {
  draft.dirty = true;
  keepDraft();
  showTitle();
  checkSoon();
}

// What the table costs the relays and which rules it breaks, as the player works it out, a
// moment after the last edit.
let checkTimer = null;
function checkSoon() {
  clearTimeout(checkTimer);
  checkTimer = setTimeout(checkDraft, 400);
}

async function checkDraft() {
  if (!draft) return;
  const lines = (id, texts) => $(id).replaceChildren(...texts.map((text) => {
    const item = document.createElement('li');
    item.textContent = text;
    return item;
  }));
  try {
    const response = await api('/api/check', {
      method: 'POST', headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ repeat: draft.repeat, steps: draft.steps }),
    });
    const found = await response.json();
    $('checkSummary').textContent = found.summary;
    lines('checkRelays', found.relays);
    lines('checkBroken', found.broken);
  } catch (error) {
    $('checkSummary').textContent = error.message; // a value the save would refuse, said at once
    lines('checkRelays', []);
    lines('checkBroken', []);
  }
  $('editorCheck').hidden = false;
}

function showTitle() {
  const name = draft.name === null ? 'A new sequence' : draft.name;
  $('editorName').textContent = name + (draft.dirty ? ' (unsaved changes)' : '');
}

function periodText(step) {
  return 'seconds' in step ? step.seconds : (step.period / 10).toFixed(1);
}

function relayCell(number, relay, step) {
  const cell = document.createElement('button');
  cell.type = 'button';
  cell.className = 'cell';
  const paint = () => {
    const on = Math.floor(step.relays / 2 ** (relay - 1)) % 2 === 1;
    cell.textContent = on ? 'ON' : 'OFF';
    cell.classList.toggle('on', on);
    cell.setAttribute('aria-pressed', on ? 'true' : 'false');
    cell.setAttribute('aria-label', 'Step ' + number + ', relay ' + relay + ', ' + (on ? 'on' : 'off'));
  };
  paint();
  cell.addEventListener('click', () => {
    const bit = 2 ** (relay - 1);
    const on = Math.floor(step.relays / bit) % 2 === 1;
    step.relays += on ? -bit : bit;
    paint();
    changed();
  });
  return cell;
}

function smallButton(text, label, action) {
  const button = document.createElement('button');
  button.type = 'button';
  button.className = 'small';
  button.textContent = text;
  button.setAttribute('aria-label', label);
  button.addEventListener('click', action);
  return button;
}

function stepRow(step, index) {
  const number = index + 1;
  const row = document.createElement('li');
  row.className = 'step';
  row.dataset.step = String(number);

  const head = document.createElement('div');
  head.className = 'stepHead';
  const title = document.createElement('span');
  title.className = 'stepNumber';
  title.textContent = 'Step ' + number;
  const period = document.createElement('input');
  period.className = 'period';
  period.inputMode = 'decimal';
  period.autocomplete = 'off';
  period.value = periodText(step);
  period.setAttribute('aria-label', 'Step ' + number + ', period in seconds');
  period.addEventListener('input', () => {
    delete step.period;
    step.seconds = period.value;
    showEnd();
    changed();
  });
  const unit = document.createElement('span');
  unit.textContent = 's';
  head.append(title, period, unit,
    smallButton('Insert', 'Insert a step before step ' + number, () => {
      draft.steps.splice(index, 0, { relays: 0, period: 0 });
      draft.steps.length = Math.min(draft.steps.length, mostSteps);
      changed();
      showSteps();
    }),
    smallButton('Delete', 'Delete step ' + number, () => {
      draft.steps.splice(index, 1);
      changed();
      showSteps();
    }));

  const cells = document.createElement('div');
  cells.className = 'cells';
  cells.setAttribute('role', 'group');
  cells.setAttribute('aria-label', 'Step ' + number + ' relays');
  for (let relay = 1; relay <= relayCount; ++relay) cells.appendChild(relayCell(number, relay, step));

  // A step of period 0 ends a pass: the player goes back to step 1, or stops after the last.
  const end = document.createElement('p');
  end.className = 'passEnd';
  end.textContent = 'Period 0: the pass ends here.';
  const showEnd = () => {
    const ends = step.period !== undefined ? step.period === 0 : Number(String(step.seconds).replace(',', '.')) === 0;
    end.hidden = !ends;
    row.classList.toggle('endsPass', ends);
  };
  showEnd();

  const problem = document.createElement('p');
  problem.className = 'stepProblem';
  problem.setAttribute('role', 'alert');
  problem.hidden = true;
  row.append(head, cells, end, problem);
  return row;
}

// The relay numbers over the cells, as the windows' header row shows them.
function showRelayNumbers() {
  const numbers = [];
  for (let relay = 1; relay <= relayCount; ++relay) {
    const number = document.createElement('span');
    number.textContent = String(relay);
    numbers.push(number);
  }
  $('relayNumbers').replaceChildren(...numbers);
}

function showSteps() {
  showRelayNumbers();
  $('editorRepeat').value = draft.repeat;
  $('steps').replaceChildren(...draft.steps.map(stepRow));
  $('noSteps').hidden = draft.steps.length > 0;
  $('addStepButton').disabled = draft.steps.length >= mostSteps;
  showTitle();
  showPlaying();
}

function openDraft(opened) {
  draft = opened;
  keepDraft();
  $('editorEmpty').hidden = true;
  $('editor').hidden = false;
  showMessage('editorMessage', '');
  showSteps();
  checkSoon();
}

function dropUnsaved() {
  return !draft || !draft.dirty ||
    window.confirm('Drop the unsaved changes to ' + (draft.name === null ? 'the new sequence' : draft.name) + '?');
}

async function fetchTable(name) {
  const response = await api('/api/sequences/' + encodeURIComponent(name), { headers: { Accept: 'application/json' } });
  const table = await response.json();
  return { name, tag: response.headers.get('ETag'), repeat: table.repeat, steps: table.steps, dirty: false };
}

// Relays a file sets that this board does not have: said at open and left out, so that what is
// saved is what the board can play.
function leaveOutRelaysWithoutPlace(opened) {
  const all = 2 ** relayCount;
  const beyond = [];
  for (const step of opened.steps) {
    for (let relay = relayCount + 1; relay <= 32; ++relay) {
      if (Math.floor(step.relays / 2 ** (relay - 1)) % 2 === 1 && !beyond.includes(relay)) beyond.push(relay);
    }
    step.relays %= all;
  }
  if (beyond.length === 0) return '';
  opened.dirty = true;
  beyond.sort((a, b) => a - b);
  return 'Relays ' + beyond.join(', ') + ' of ' + opened.name + ' have no place on this ' + relayCount +
    '-relay board: they are left out, and saving leaves them out.';
}

function openInEditor(name) {
  if (!dropUnsaved()) return;
  act('editorMessage', async () => {
    const opened = await fetchTable(name);
    const leftOut = leaveOutRelaysWithoutPlace(opened);
    openDraft(opened);
    $('editorSection').scrollIntoView();
    return leftOut;
  });
}

// Where a step's refusal is said: under that step, its period box marked.
function showStepProblem(message) {
  for (const field of document.querySelectorAll('#steps .period')) field.removeAttribute('aria-invalid');
  for (const problem of document.querySelectorAll('#steps .stepProblem')) problem.hidden = true;
  const match = /^Step (\d+): /.exec(message);
  const row = match && document.querySelector('#steps li[data-step="' + match[1] + '"]');
  if (!row) return false;
  const problem = row.querySelector('.stepProblem');
  problem.textContent = message;
  problem.hidden = false;
  const period = row.querySelector('.period');
  if (/period|floating point/.test(message)) period.setAttribute('aria-invalid', 'true');
  row.scrollIntoView({ block: 'center' });
  return true;
}

// The other version won: offer to load it, or to keep these edits under a new name.
function offerTheOtherVersion(message) {
  showMessage('editorMessage', message);
  const box = $('editorMessage');
  const load = smallButton('Load theirs', 'Load the saved version of ' + draft.name, () => {
    draft.dirty = false;
    openInEditor(draft.name);
  });
  const saveAs = smallButton('Save mine as…', 'Save these edits under a new name', () => saveAsNewName());
  const offer = document.createElement('div');
  offer.className = 'offer';
  offer.append(load, saveAs);
  box.appendChild(offer);
}

async function save(name, condition) {
  showStepProblem('');
  let savedTag;
  try {
    const response = await api('/api/sequences/' + encodeURIComponent(name), {
      method: 'PUT',
      headers: Object.assign({ 'Content-Type': 'application/json' }, condition),
      body: JSON.stringify({ repeat: draft.repeat, steps: draft.steps }),
    });
    savedTag = response.headers.get('ETag');
  } catch (error) {
    if (error.status === 412 && 'If-Match' in condition) {
      offerTheOtherVersion(error.message);
      return null;
    }
    if (showStepProblem(error.message)) return null;
    throw error;
  }
  // Read back what was stored, as the player wrote it: periods as it read them. Only the version
  // this save made is taken: a file someone saved a moment later is never shown as ours.
  const stored = await fetchTable(name);
  if (stored.tag === savedTag) openDraft(stored);
  else openDraft({ name, tag: savedTag, repeat: draft.repeat, steps: draft.steps, dirty: false });
  await loadLibrary();
  return 'Saved ' + name + '.';
}

function saveHere() {
  if (draft.name === null) {
    saveAsNewName();
    return;
  }
  act('editorMessage', () => save(draft.name, { 'If-Match': draft.tag }));
}

function saveAsNewName() {
  const asked = window.prompt('Save as (a name ending in .seq)', draft.name === null ? 'new.seq' : draft.name.replace(/\.seq$/, ' copy.seq'));
  if (asked === null) return;
  const name = asked.trim().endsWith('.seq') ? asked.trim() : asked.trim() + '.seq';
  act('editorMessage', () => save(name, { 'If-None-Match': '*' }));
}

function showPlaying() {
  for (const row of document.querySelectorAll('#steps li.current')) {
    row.classList.remove('current');
    row.removeAttribute('aria-current');
  }
  if (!draft || draft.name === null || playing.sequence !== draft.name || playing.step === null) return;
  const row = document.querySelector('#steps li[data-step="' + playing.step + '"]');
  if (row) {
    row.classList.add('current');
    row.setAttribute('aria-current', 'step');
  }
}

// Called with every status: the step in force is marked while the open sequence plays.
function editorFollow(status) {
  playing = { sequence: status.state === 'playing' ? status.sequence : null, step: status.step };
  if (draft && $('steps').children.length > 0 && $('steps').firstChild.querySelectorAll('.cell').length !== relayCount) showSteps();
  showPlaying();
}

function startEditor() {
  $('newButton').addEventListener('click', () => {
    if (!dropUnsaved()) return;
    openDraft({ name: null, tag: null, repeat: '0', steps: [{ relays: 0, period: 0 }], dirty: false });
    $('editorSection').scrollIntoView();
  });
  $('editorRepeat').addEventListener('input', () => {
    draft.repeat = $('editorRepeat').value;
    changed();
  });
  $('addStepButton').addEventListener('click', () => {
    draft.steps.push({ relays: 0, period: 0 });
    changed();
    showSteps();
  });
  $('clearStepsButton').addEventListener('click', () => {
    if (!window.confirm('Clear every step?')) return;
    draft.steps = [];
    changed();
    showSteps();
  });
  $('saveButton').addEventListener('click', saveHere);
  $('saveAsButton').addEventListener('click', saveAsNewName);
  $('closeEditorButton').addEventListener('click', () => {
    if (!dropUnsaved()) return;
    draft = null;
    keepDraft();
    $('editor').hidden = true;
    $('editorEmpty').hidden = false;
  });
  window.addEventListener('beforeunload', (event) => {
    if (draft && draft.dirty) event.preventDefault();
  });
  const kept = localStorage.getItem(draftKey);
  if (kept) {
    try {
      openDraft(JSON.parse(kept));
      showMessage('editorMessage', 'Your unsaved changes were kept in this browser; save them, or close to drop them.', true);
    } catch (ignored) {
      localStorage.removeItem(draftKey);
    }
  }
}
