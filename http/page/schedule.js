'use strict';

// The schedule: its entries with their next start, and its text edited as lines. A save names
// the version it was read as; a line the player refuses is selected in the text.

let scheduleTag = null;      // the ETag the text was read as; null while there is no file
let scheduleEdited = false;  // the text holds edits not saved yet
let scheduleNextSeen = null; // the status's next start when the entries were last read

// "Fri 18 Dec, 17:00" in the phone's own words, from the player's ISO time.
function whenText(iso) {
  const at = new Date(iso);
  if (Number.isNaN(at.getTime())) return iso;
  return at.toLocaleString(undefined, { weekday: 'short', day: 'numeric', month: 'short', hour: '2-digit', minute: '2-digit' });
}

function showSchedule(schedule) {
  $('emptySchedule').hidden = schedule.entries.length > 0;
  $('scheduleEntries').replaceChildren(...schedule.entries.map((entry) => {
    const item = document.createElement('li');
    const what = document.createElement('span');
    what.textContent = 'Line ' + entry.line + ': ' + entry.sequence + (entry.repeat === null ? '' : ', repeat ' + entry.repeat);
    const when = document.createElement('small');
    when.className = 'scheduleWhen';
    when.textContent = entry.at + (entry.until === null ? '' : ' until ' + entry.until) + ' — next: ' +
      (entry.next === null ? 'none' : whenText(entry.next) + (entry.ends === null ? '' : ' to ' + whenText(entry.ends)));
    what.append(when);
    item.append(what);
    return item;
  }));
  if (!scheduleEdited) $('scheduleText').value = schedule.text;
}

async function loadSchedule() {
  const response = await api('/api/schedule');
  scheduleTag = response.headers.get('ETag');
  showSchedule(await response.json());
}

// Selects the refused line in the text, so that the message and the line are seen together.
function markLine(number) {
  const area = $('scheduleText');
  const lines = area.value.split('\n');
  if (number < 1 || number > lines.length) return;
  const start = lines.slice(0, number - 1).reduce((sum, line) => sum + line.length + 1, 0);
  area.setAttribute('aria-invalid', 'true');
  area.focus();
  area.setSelectionRange(start, start + lines[number - 1].length);
}

async function saveSchedule() {
  const condition = scheduleTag ? { 'If-Match': scheduleTag } : { 'If-None-Match': '*' };
  try {
    const response = await api('/api/schedule', {
      method: 'PUT', headers: Object.assign({ 'Content-Type': 'text/plain' }, condition), body: $('scheduleText').value,
    });
    scheduleTag = response.headers.get('ETag');
    scheduleEdited = false;
    $('scheduleText').removeAttribute('aria-invalid');
    showSchedule(await response.json());
    return 'Schedule saved.';
  } catch (error) {
    const line = /^line (\d+):/.exec(error.message);
    if (line) markLine(Number(line[1]));
    if (error.status === 412) throw new Error('The schedule was changed elsewhere since it was read: Reload to see it (your text is lost on Reload).');
    throw error;
  }
}

// A new next start (a start came and went, or the schedule changed elsewhere) reads the entries again.
function scheduleFollow(status) {
  const next = status.next ? status.next.at + ' ' + status.next.line : '';
  if (next === scheduleNextSeen) return;
  scheduleNextSeen = next;
  loadSchedule().catch(() => {});
}

function startSchedule() {
  $('scheduleText').addEventListener('input', () => {
    scheduleEdited = true;
    $('scheduleText').removeAttribute('aria-invalid');
  });
  $('scheduleSave').addEventListener('click', () => act('scheduleMessage', saveSchedule));
  $('scheduleReload').addEventListener('click', () => act('scheduleMessage', async () => {
    scheduleEdited = false;
    $('scheduleText').removeAttribute('aria-invalid');
    await loadSchedule();
    return '';
  }));
  act('scheduleMessage', async () => { await loadSchedule(); return ''; });
}
