'use strict';

// The groups this player is a member of: each group's show, its members as their own messages
// say, and a play or stop that every member follows.

function groupShowText(show) {
  if (show === null) return 'Stopped.';
  const at = new Date(show.at);
  const when = Number.isNaN(at.getTime()) ? show.at : at.toLocaleString(undefined,
    { weekday: 'short', hour: '2-digit', minute: '2-digit', second: '2-digit' });
  return show.sequence + ', ' + (show.repeat === '0' ? 'without end' : 'repeat ' + show.repeat) + ', step 1 at ' + when;
}

function memberClockText(clock) {
  if (clock === null) return '–';
  return clock.synchronised ? 'maximum error ' + clock.maximumErrorMs + ' ms' : 'not synchronised';
}

// A group's card is made once, its buttons kept, so that a tap is never lost to a redraw; each
// status fills in its show and members.
function groupCard(name) {
  const card = document.createElement('div');
  card.className = 'group';
  card.dataset.group = name;
  const title = document.createElement('h3');
  title.textContent = name;
  const show = document.createElement('p');
  show.className = 'groupShow';
  const buttons = document.createElement('div');
  buttons.className = 'buttons';
  const play = document.createElement('button');
  play.type = 'button';
  play.textContent = 'Play on the group';
  play.title = 'Every member plays the sequence chosen under Play, in step, from 2 s from now';
  play.addEventListener('click', () => act('groupMessage', async () => {
    const request = { sequence: $('sequenceChoice').value };
    const repeat = $('repeatInput').value;
    if (repeat !== '') request.repeat = repeat;
    await api('/api/group/' + encodeURIComponent(name) + '/play', {
      method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(request),
    });
    return 'The group ' + name + ' plays ' + request.sequence + ' in 2 s.';
  }));
  const stop = document.createElement('button');
  stop.type = 'button';
  stop.textContent = 'Stop the group';
  stop.addEventListener('click', () => act('groupMessage', async () => {
    await api('/api/group/' + encodeURIComponent(name) + '/stop', { method: 'POST' });
    return 'The group ' + name + ' stops.';
  }));
  buttons.append(play, stop);
  const table = document.createElement('table');
  table.className = 'members';
  const caption = document.createElement('caption');
  caption.textContent = 'Members';
  const head = document.createElement('thead');
  head.innerHTML = '<tr><th scope="col">Member</th><th scope="col">State</th><th scope="col">Step</th><th scope="col">Clock</th></tr>';
  table.append(caption, head, document.createElement('tbody'));
  card.append(title, show, buttons, table);
  return card;
}

function fillGroupCard(card, group) {
  card.querySelector('.groupShow').textContent = groupShowText(group.show);
  card.querySelector('tbody').replaceChildren(...group.members.map((member) => {
    const row = document.createElement('tr');
    const state = member.state + (member.error ? ': ' + member.error : '');
    for (const text of [member.id, state, member.step === null ? '–' : String(member.step), memberClockText(member.clock)]) {
      const cell = document.createElement('td');
      cell.textContent = text;
      row.append(cell);
    }
    row.classList.toggle('trouble', member.state === 'error' || (member.clock !== null && !member.clock.synchronised));
    return row;
  }));
}

function groupFollow(status) {
  const groups = status.groups || [];
  $('groupSection').hidden = groups.length === 0;
  $('clockNote').hidden = groups.length === 0 || !status.clock || status.clock.synchronised;
  const holder = $('groups');
  const cards = new Map([...holder.children].map((card) => [card.dataset.group, card]));
  const shown = groups.map((group) => {
    const card = cards.get(group.name) || groupCard(group.name);
    fillGroupCard(card, group);
    return card;
  });
  if (shown.length !== holder.children.length || shown.some((card, index) => holder.children[index] !== card))
    holder.replaceChildren(...shown);
}
