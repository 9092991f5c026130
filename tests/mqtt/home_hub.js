'use strict';

// A home hub's side of MQTT discovery, with MQTT.js: reads the device announcement of one
// player, checks each component against the fields Home Assistant's documentation requires
// of its platform, then drives the player through the topics the announcement names.
// Prints one JSON line: {"problems": [...], "done": [...]}. Every wait is bounded.

const mqtt = require('mqtt');

const [url, user, password, prefix, deviceId] = process.argv.slice(2);
const deviceTopic = `${prefix}/device/${deviceId}/config`;

// What each platform needs, as Home Assistant documents it.
const required = {
  select: ['command_topic', 'options'],
  button: ['command_topic'],
  binary_sensor: ['state_topic'],
  sensor: ['state_topic'],
  switch: ['command_topic'],
};
const topicKeys = ['command_topic', 'state_topic', 'availability_topic'];

const problems = [];
const done = [];
let statusTopic = null;
let latestStatus = null;
const waiters = [];

function finish(code) {
  process.stdout.write(JSON.stringify({ problems, done }) + '\n');
  client.end(true, () => process.exit(code));
  setTimeout(() => process.exit(code), 1000);
}

function waitForStatus(test, what) {
  return new Promise((resolve, reject) => {
    if (latestStatus && test(latestStatus)) return resolve(latestStatus);
    const timer = setTimeout(() => reject(new Error('no status where ' + what)), 15000);
    waiters.push({ test, resolve: (status) => { clearTimeout(timer); resolve(status); } });
  });
}

function isTopic(value) {
  return typeof value === 'string' && value.length > 0 && !/[#+]/.test(value);
}

function check(config) {
  if (!config.dev || !Array.isArray(config.dev.identifiers) || config.dev.identifiers.length === 0) problems.push('dev.identifiers');
  if (!config.o || typeof config.o.name !== 'string') problems.push('o.name');
  if (!isTopic(config.availability_topic)) problems.push('availability_topic');
  if (!config.cmps || typeof config.cmps !== 'object') {
    problems.push('cmps');
    return;
  }
  for (const [id, component] of Object.entries(config.cmps)) {
    const platform = component.p;
    if (!(platform in required)) {
      problems.push(`${id}: unknown platform ${platform}`);
      continue;
    }
    if (typeof component.unique_id !== 'string' || component.unique_id === '') problems.push(`${id}: unique_id`);
    if ('object_id' in component) problems.push(`${id}: object_id`);
    if (typeof component.default_entity_id !== 'string' || !component.default_entity_id.startsWith(platform + '.'))
      problems.push(`${id}: default_entity_id`);
    if ('device' in component || 'dev' in component) problems.push(`${id}: a device of its own`);
    for (const key of required[platform]) if (!(key in component)) problems.push(`${id}: ${key} missing`);
    for (const key of topicKeys) if (key in component && !isTopic(component[key])) problems.push(`${id}: ${key}`);
    if (platform === 'select' && !(Array.isArray(component.options) && component.options.every((o) => typeof o === 'string')))
      problems.push(`${id}: options`);
  }
}

async function drive(config) {
  const components = Object.values(config.cmps);
  statusTopic = components.find((c) => c.p === 'sensor').state_topic;
  client.subscribe(statusTopic, { qos: 1 });
  await waitForStatus(() => true, 'at all');

  const relay2 = components.find((c) => c.p === 'switch' && c.name === 'Switch relay 2');
  client.publish(relay2.command_topic, relay2.payload_on || 'ON', { qos: 1 });
  await waitForStatus((s) => (s.relays & 2) !== 0 && s.state === 'stopped', 'relay 2 is on');
  done.push('switched relay 2 on');

  const select = components.find((c) => c.p === 'select');
  client.publish(select.command_topic, select.options[select.options.length - 1], { qos: 1 });
  await waitForStatus((s) => s.state === 'playing' && s.sequence === select.options[select.options.length - 1], 'it plays');
  done.push('played ' + select.options[select.options.length - 1]);

  const stop = components.find((c) => c.p === 'button');
  client.publish(stop.command_topic, stop.payload_press || 'PRESS', { qos: 1 });
  await waitForStatus((s) => s.state === 'stopped' && s.relays === 0, 'it stopped');
  done.push('stopped');
}

const client = mqtt.connect(url, { username: user, password, clientId: 'home-hub-' + process.pid, connectTimeout: 10000 });
const overall = setTimeout(() => { problems.push('timed out'); finish(1); }, 60000);
client.on('error', (error) => { problems.push('connection: ' + error.message); finish(1); });
client.on('connect', () => client.subscribe(deviceTopic, { qos: 1 }));
let started = false;
client.on('message', (topic, payload) => {
  if (topic === statusTopic) {
    latestStatus = JSON.parse(payload.toString());
    for (const waiter of waiters.splice(0)) {
      if (waiter.test(latestStatus)) waiter.resolve(latestStatus);
      else waiters.push(waiter);
    }
    return;
  }
  if (topic !== deviceTopic || started || payload.length === 0) return;
  started = true;
  const config = JSON.parse(payload.toString());
  check(config);
  drive(config).then(() => { clearTimeout(overall); finish(problems.length ? 1 : 0); },
                     (error) => { problems.push(error.message); finish(1); });
});
