/*
 * Keeps the page live in the browser. Three loops ask the monitor at their own pace: one for the
 * screen and its values, one for the history, one for the stability figures. The answers go into
 * shared state, which also holds the stretch the user chose; whatever changes that state names the
 * parts that are out of date, and their painters run together at the next animation frame. The
 * statistics, events and time charts are computed here from the history kept in the page, while
 * the deviations come ready from the monitor.
 */
#include "web/page.h"

namespace skv::metrics {

const std::string_view kPageScript = R"js('use strict';
// The receiver's screen and values each second; its history, drawn when something new is to be
// seen and only while the page is shown.
(function () {
  const root = document.documentElement;
  const byId = (id) => document.getElementById(id);
  // What loaded and what is shown, marked where a test can read it; touched only on a change,
  // as is any text, so that a second that changes nothing restyles nothing.
  function mark(key, value) {
    if (root.dataset[key] !== String(value)) root.dataset[key] = value;
  }
  function say(element, text) {
    if (element.textContent !== text) element.textContent = text;
  }
  function attribute(element, name, value) {
    if (element.getAttribute(name) !== value) element.setAttribute(name, value);
  }
  // Anything the page's policy refused is noted where a test can see it.
  document.addEventListener('securitypolicyviolation', (e) => {
    root.dataset.refused = (root.dataset.refused || '') + e.violatedDirective + ' ' + e.blockedURI + ';';
  });
  const status = byId('status');

  // ---- Asking the monitor. A monitor gone quiet is seen within a few seconds, not never.
  async function get(path, read) {
    const stop = new AbortController();
    const timer = setTimeout(() => stop.abort(), 8000);
    try {
      const answer = await fetch(path, { signal: stop.signal });
      if (!answer.ok) throw Object.assign(new Error(path + ': ' + answer.status), { status: answer.status });
      return await read(answer);
    } finally {
      clearTimeout(timer);
    }
  }
  const getJson = (path) => get(path, (answer) => answer.json());

  // Nothing is asked or drawn while the page is hidden: what waits runs once it is shown again.
  const waiting = new Set();
  function later(run, ms) {
    setTimeout(() => {
      if (document.hidden) waiting.add(run);
      else run();
    }, ms);
  }
  document.addEventListener('visibilitychange', () => {
    if (document.hidden) return;
    const runs = [...waiting];
    waiting.clear();
    for (const run of runs) run();
  });

  function pad(n) { return String(n).padStart(2, '0'); }
  function utc(ms, withDate = true) {
    const d = new Date(ms);
    const time = pad(d.getUTCHours()) + ':' + pad(d.getUTCMinutes()) + ':' + pad(d.getUTCSeconds());
    return withDate ? d.getUTCFullYear() + '-' + pad(d.getUTCMonth() + 1) + '-' + pad(d.getUTCDate()) + ' ' + time : time;
  }

  // ---- The screen, at 1x or 2x (at most the page's width), and its values as text.
  const screen = byId('screen');
  const screenBox = byId('screenbox');
  function zoom(factor) {
    screen.className = 'zoom' + factor;
    byId('zoom1').setAttribute('aria-pressed', String(factor === 1));
    byId('zoom2').setAttribute('aria-pressed', String(factor === 2));
  }
  byId('zoom1').addEventListener('click', () => zoom(1));
  byId('zoom2').addEventListener('click', () => zoom(2));

  // What the page holds: the monitor's run, the frame drawn and the labels' serial. The monitor
  // sends the whole picture and every label first, and again after a restart.
  const pen = screen.getContext('2d', { alpha: false });
  const held = { run: 0, frame: 0, labels: 0 };
  function decodePatch(patch) {
    const bytes = patch.bytes || Uint8Array.from(atob(patch.png), (c) => c.charCodeAt(0));
    return createImageBitmap(new Blob([bytes], { type: 'image/png' }), { colorSpaceConversion: 'none', premultiplyAlpha: 'none' });
  }
  function drawScreen(frame, patch, picture) {
    for (let i = 0, top = 0; i < patch.rects.length; i += 4) {
      const [x, y, w, h] = patch.rects.slice(i, i + 4);
      pen.drawImage(picture, 0, top, w, h, x, y, w, h);
      top += h;
    }
    picture.close();
    held.frame = frame;
    mark('screen', screen.width + 'x' + screen.height);
  }

  // The screen's lines as the monitor tells them (each label's line), left to right; a label's
  // text or colour is replaced only when it changed.
  const labels = new Map();
  let lineItems = [];
  // A caption is followed by its value; the clock's pieces join.
  const spaced = (line, i) => line[i].align === 'left' && line[i].text !== '' && i + 1 < line.length;
  function writeLine(item, line) {
    const parts = [];
    line.forEach((label, i) => {
      const span = document.createElement('span');
      span.textContent = label.text;
      span.style.color = label.color;
      label.span = span;
      label.painted = label.color;
      label.spaced = spaced(line, i);
      parts.push(span);
      if (label.spaced) parts.push(document.createTextNode(' '));
    });
    item.replaceChildren(...parts);
  }
  // Only the texts and colours that changed; the line again only when its spacing did.
  function updateLine(item, line) {
    if (line.some((label, i) => label.spaced !== spaced(line, i))) return writeLine(item, line);
    for (const label of line) {
      if (label.span.textContent !== label.text) label.span.textContent = label.text;
      if (label.painted !== label.color) label.span.style.color = label.painted = label.color;
    }
  }
  function showValues(now) {
    const whole = now.labels_whole !== false;
    if (whole) {
      labels.clear();
      const lines = [];
      for (const label of now.labels) {
        labels.set(label.id, Object.assign({}, label));
        (lines[label.line] = lines[label.line] || []).push(labels.get(label.id));
      }
      const kept = lines.filter(Boolean);
      for (const line of kept) line.sort((a, b) => a.x - b.x || a.y - b.y);
      lineItems = kept.map((line) => {
        const item = document.createElement('li');
        writeLine(item, line);
        for (const label of line) label.item = item;
        item.line = line;
        return item;
      });
      byId('values').replaceChildren(...lineItems);
    } else {
      const changed = new Set();
      for (const update of now.labels) {
        const label = labels.get(update.id);
        if (!label) continue;
        label.text = update.text;
        if (update.color) label.color = update.color;
        changed.add(label.item);
      }
      for (const item of changed) updateLine(item, item.line);
    }
    mark('values', 'shown');
  }

  // While the monitor does not answer, its screen is greyed and says how old it is.
  let lastAnswer = 0;
  const age = byId('age');
  function showAnswering(answering) {
    mark('monitor', answering ? 'answering' : 'silent');
    screenBox.classList.toggle('stale', !answering);
    byId('values').classList.toggle('stale', !answering);
    if (answering) {
      say(age, '');
      say(status, '');
      return;
    }
    say(status, 'The monitor does not answer.');
    if (lastAnswer) {
      const seconds = Math.round((Date.now() - lastAnswer) / 1000);
      say(age, 'As it was at ' + utc(lastAnswer, false) + ' UTC, ' + seconds + ' s ago');
    }
  }

  // The screen's answer with its patch's PNG as bytes after the JSON; a monitor that has no such
  // answer gives the JSON alone.
  let binary = true;
  async function screenAnswer() {
    const query = '?from=' + held.frame + '&labels=' + held.labels + '&run=' + held.run;
    if (!binary) return getJson('/screen.json' + query);
    try {
      return await get('/screen.bin' + query, async (answer) => {
        const bytes = new Uint8Array(await answer.arrayBuffer());
        const length = new DataView(bytes.buffer).getUint32(0);
        const now = JSON.parse(new TextDecoder().decode(bytes.subarray(4, 4 + length)));
        if (now.patch) now.patch.bytes = bytes.subarray(4 + length);
        return now;
      });
    } catch (e) {
      if (e.status !== 404) throw e;
      binary = false;
      return screenAnswer();
    }
  }

  let onRestart = () => {};
  async function follow() {
    try {
      const now = await screenAnswer();
      const run = now.run || 0;  // a monitor that does not tell its run has one
      if (run !== held.run) {
        // Another run of the monitor: it sent everything afresh.
        if (held.run) onRestart();
        held.run = run;
        held.frame = 0;
      }
      held.labels = now.labels_serial || 0;
      // The picture and its values change in the same frame.
      const picture = now.patch ? await decodePatch(now.patch) : null;
      showValues(now);
      if (picture) drawScreen(now.frame, now.patch, picture);
      lastAnswer = Date.now();
      showAnswering(true);
    } catch (e) {
      showAnswering(false);
    }
    later(follow, 1000);
  }
  follow();

  // ---- The history: kept here as the monitor sent it, each column an array along `t`.
  const series = ['pps_ns', 'mhz_ppb', 'dac_v', 'temp_c'];
  const columns = ['t', 'connected', 'mode', 'gps_status', 'critical_alarms', 'minor_alarms'].concat(series);
  // `changes` counts what was more than new seconds at the end: a first load, a restart.
  // `modes`: what the monitor calls each discipline mode, whether it is holdover or locked, and
  // its colour on the screen.
  const history = { next: 0, bySecond: false, loading: false, changes: 0, modes: [] };
  for (const c of columns) history[c] = [];
  // The page keeps the longest stretch it offers, however much the monitor keeps.
  const kKept = 86400;

  function takeWhole() {
    history.next = 0;
    ++history.changes;
    for (const c of columns) history[c].length = 0;
  }
  // Where to start: a monitor that numbers its samples by their second (one that keeps a log
  // holds more than a day) is asked from a day before its newest; one that counts them, for all.
  async function firstSample() {
    const probe = await getJson('/history.json?from=' + 1e15);
    history.bySecond = probe.next > 1e9;
    return history.bySecond ? Math.max(0, probe.next - kKept) : 0;
  }
  // True when new seconds came.
  async function loadHistory() {
    const had = history.t.length;
    // The newest sample again: the values that go with it may have come since.
    const from = !had ? await firstSample() : history.bySecond ? history.t[had - 1] : history.next - 1;
    const got = await getJson('/history.json?from=' + from);
    if (had && (got.first !== from || got.next < history.next || !got.t.length)) {
      // The monitor started again, or its ring moved past what is here: take it whole.
      takeWhole();
      return loadHistory();
    }
    const count = got.t.length;
    if (got.modes) history.modes = got.modes;
    if (had) for (const c of columns) history[c].length = had - 1;
    for (const c of columns) {
      const values = got[c] || [];
      const column = history[c];
      for (let i = 0; i < count; ++i) column.push(i < values.length ? values[i] : null);
    }
    const t = history.t;
    let over = 0;
    while (over < t.length && (t[t.length - 1] - t[over] >= kKept || t.length - over > kKept)) ++over;
    if (over > 0) for (const c of columns) history[c].splice(0, over);
    history.next = got.next;
    // Older seconds fill in while the monitor reads its log: all again once it is done.
    const loaded = history.loading && !got.loading;
    history.loading = !!got.loading;
    if (loaded) {
      takeWhole();
      return loadHistory();
    }
    if (!had) ++history.changes;
    return count > (had ? 1 : 0);
  }

  // First index with t >= `at` (the seconds grow along the history).
  function indexOf(at) {
    const t = history.t;
    let lo = 0, hi = t.length;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (t[mid] < at) lo = mid + 1; else hi = mid;
    }
    return lo;
  }
  const newest = () => (history.t.length ? history.t[history.t.length - 1] : Math.floor(Date.now() / 1000));
  const valueAt = (column, i) => (history.connected[i] ? column[i] : null);
  const known = (v) => v !== null && v !== undefined && !Number.isNaN(v);

  // ---- The stretch shown: the last 1, 6 or 24 hours, or a zoom into it shared by every chart.
  const view = { span: 86400, zoom: null, locked: false };
  const kShortest = 60;  // seconds: fewer make ticks of fractions of a second
  function shown() {
    const oldest = history.t.length ? history.t[0] : -Infinity;
    let [a, b] = view.zoom || [Math.max(oldest, newest() - view.span), newest()];
    if (b - a < kShortest) a = b - kShortest;
    return [a, b];
  }
  const modeIs = (m, what) => !!(history.modes[m] && history.modes[m][what]);
  // Locked: in contact, the oscillator disciplined as usual (no holdover, no recovery).
  const locked = (i) => history.connected[i] && modeIs(history.mode[i], 'locked');

  const spanButtons = document.querySelectorAll('button[data-span]');
  const spanNames = { 3600: 'hour', 21600: '6 hours', 86400: '24 hours' };
  function showSpan() {
    for (const b of spanButtons) attribute(b, 'aria-pressed', String(Number(b.dataset.span) === view.span && !view.zoom));
    const [a, b] = shown();
    say(byId('span-title'), view.zoom ? utc(a * 1000) + ' to ' + utc(b * 1000, false) + ' UTC' : 'The last ' + spanNames[view.span]);
    byId('unzoom').disabled = !view.zoom;
    attribute(byId('csv'), 'href', '/history.csv?from_time=' + Math.floor(a) + '&to_time=' + Math.ceil(b));
    mark('span', Math.round(b - a));
  }
  for (const b of spanButtons) b.addEventListener('click', () => { view.span = Number(b.dataset.span); view.zoom = null; viewChanged(); });
  byId('unzoom').addEventListener('click', () => { view.zoom = null; viewChanged(); });
  byId('locked').addEventListener('change', (e) => { view.locked = e.target.checked; viewChanged(); });

  // ---- What is drawn, and when: only what new data or a new stretch changed, at the next frame
  // the browser draws (none while the page is hidden).
  const dirty = new Set();
  let frameAsked = false;
  function invalidate(...what) {
    for (const w of what) dirty.add(w);
    if (frameAsked) return;
    frameAsked = true;
    requestAnimationFrame(() => {
      frameAsked = false;
      const now = [...dirty];
      dirty.clear();
      for (const w of now) painters[w]();
    });
  }
  const painters = {};

  // ---- The statistics of the PPS offset over the stretch shown.
  function formatNs(v) { return (v >= 0 ? '+' : '') + v.toFixed(2) + ' ns'; }
  painters.stats = () => {
    const [a, b] = shown();
    const values = [];
    for (let i = indexOf(a), end = indexOf(b + 1); i < end; ++i) {
      const v = valueAt(history.pps_ns, i);
      if (known(v) && (!view.locked || locked(i))) values.push(v);
    }
    const n = values.length;
    const cells = { n: String(n) };
    if (n) {
      let sum = 0, squares = 0;
      for (const v of values) { sum += v; squares += v * v; }
      const mean = sum / n;
      let spread = 0;
      for (const v of values) spread += (v - mean) * (v - mean);
      const sorted = Float64Array.from(values).sort();
      cells.mean = formatNs(mean);
      cells.sd = n > 1 ? Math.sqrt(spread / (n - 1)).toFixed(2) + ' ns' : '-';
      cells.rms = Math.sqrt(squares / n).toFixed(2) + ' ns';
      cells.min = formatNs(sorted[0]);
      cells.max = formatNs(sorted[n - 1]);
      cells.p95 = formatNs(sorted[Math.max(0, Math.ceil(0.95 * n) - 1)]);
    }
    for (const key of ['n', 'mean', 'sd', 'rms', 'min', 'max', 'p95']) say(byId('stat-' + key), cells[key] || '-');
    say(byId('stats-what'), view.locked ? 'seconds locked' : 'seconds');
    mark('stats', String(n));
  };

  // ---- Events: mode changes, contact lost and back, alarm words changed; a lane under the
  // charts and a list, newest first.
  const modeName = (m) => (history.modes[m] && history.modes[m].name) || 'mode ' + m;
  const word = (w) => Number(w).toString(16).toUpperCase().padStart(4, '0');
  function findEvents(a, b) {
    const out = [];
    const t = history.t;
    let mode = null, critical = null, minor = null, silentFrom = null;
    for (let i = indexOf(a), end = indexOf(b + 1); i < end; ++i) {
      if (!history.connected[i]) {
        if (silentFrom === null) {
          silentFrom = t[i];
          out.push({ t: t[i], kind: 'contact', text: 'Contact lost' });
        }
        continue;
      }
      if (silentFrom !== null) {
        out.push({ t: t[i], kind: 'contact', text: 'Contact back after ' + (t[i] - silentFrom) + ' s' });
        silentFrom = null;
      }
      const m = history.mode[i];
      if (known(m)) {
        if (mode !== null && m !== mode) out.push({ t: t[i], kind: 'mode', text: 'Mode ' + modeName(mode) + ' to ' + modeName(m) });
        mode = m;
      }
      const c = history.critical_alarms[i];
      if (known(c)) {
        if (critical !== null && c !== critical) out.push({ t: t[i], kind: 'alarm', text: 'Critical alarms ' + word(critical) + ' to ' + word(c) });
        critical = c;
      }
      const w = history.minor_alarms[i];
      if (known(w)) {
        if (minor !== null && w !== minor) out.push({ t: t[i], kind: 'alarm', text: 'Minor alarms ' + word(minor) + ' to ' + word(w) });
        minor = w;
      }
    }
    return out;
  }
  const kMostListed = 200;
  let listed = '';
  // The list, written again only when an event came or went.
  function listEvents() {
    const [a, b] = shown();
    const events = findEvents(a, b);
    const key = events.map((e) => e.t + e.text).join();
    mark('events', String(events.length));
    if (key === listed) return;
    listed = key;
    const rows = events.slice(-kMostListed).reverse().map((e) => {
      const row = document.createElement('tr');
      row.className = e.kind;
      for (const text of [utc(e.t * 1000), e.text]) {
        const cell = document.createElement('td');
        cell.textContent = text;
        row.appendChild(cell);
      }
      return row;
    });
    byId('events-body').replaceChildren(...rows);
    byId('events-none').hidden = events.length > 0;
    byId('events-more').hidden = events.length <= kMostListed;
    byId('events-more').textContent = 'and ' + (events.length - kMostListed) + ' earlier';
  }
  painters.events = () => {
    listEvents();
    drawLane(...shown());
  };

  // The lane: the mode as the screen colours it, the silences, and the alarm words set, each
  // pixel column showing the worst of its seconds.
  const lane = byId('lane');
  const laneRows = [['Mode', (i) => {
    const m = history.mode[i];
    // The screen's colour in the page's softer shade of it; a mode the screen has no name for is red.
    const shade = { '#00ff00': '#2e9e3e', '#ffff00': '#e6be00', '#ff0000': '#d42a2a' };
    return !known(m) ? null : shade[history.modes[m] && history.modes[m].colour] || '#d42a2a';
  }], ['Contact', (i) => (history.connected[i] ? null : '#d42a2a')], ['Alarms', (i) => {
    const c = history.critical_alarms[i], w = history.minor_alarms[i];
    return known(c) && c ? '#d42a2a' : known(w) && w ? '#e6be00' : null;
  }]];
  const rank = { '#d42a2a': 3, '#e6be00': 2, '#2e9e3e': 1 };
  function plotArea() {
    const g = charts.pps_ns;
    if (g && g.graphDiv.offsetWidth) {
      const area = g.getArea();
      return { x: area.x, w: area.w, at: (t) => g.toDomXCoord(t * 1000) };
    }
    const width = lane.clientWidth;
    const [a, b] = shown();
    return { x: 70, w: width - 80, at: (t) => 70 + (t - a) / (b - a) * (width - 80) };
  }
  function drawLane(a, b) {
    const width = lane.clientWidth, rowHeight = 14, height = rowHeight * laneRows.length;
    const ratio = window.devicePixelRatio || 1;
    if (lane.width !== Math.round(width * ratio)) lane.width = Math.round(width * ratio);
    if (lane.height !== Math.round(height * ratio)) lane.height = Math.round(height * ratio);
    const c = lane.getContext('2d');
    c.setTransform(ratio, 0, 0, ratio, 0, 0);
    c.clearRect(0, 0, width, height);
    const area = plotArea();
    c.font = '11px "Liberation Sans", sans-serif';
    c.textBaseline = 'middle';
    const start = indexOf(a), end = indexOf(b + 1);
    laneRows.forEach(([name, colour], row) => {
      const y = row * rowHeight;
      c.fillStyle = '#333';
      c.fillText(name, 2, y + rowHeight / 2);
      c.fillStyle = '#e4e4e0';
      c.fillRect(area.x, y + 2, area.w, rowHeight - 4);
      // Column by column: the worst colour among its seconds.
      let column = -1, worst = null, left = 0;
      const flush = () => {
        if (worst) { c.fillStyle = worst; c.fillRect(left, y + 2, 1, rowHeight - 4); }
        worst = null;
      };
      for (let i = start; i < end; ++i) {
        const x = Math.floor(area.at(history.t[i]));
        if (x < area.x || x >= area.x + area.w) continue;
        if (x !== column) { flush(); column = x; left = x; }
        const hue = colour(i);
        // A silence lasts until the next sample.
        if (hue && (!worst || rank[hue] > rank[worst])) worst = hue;
        if (name === 'Contact' && hue && i + 1 < history.t.length) {
          const to = Math.min(area.x + area.w, area.at(history.t[i + 1]));
          c.fillStyle = hue;
          c.fillRect(x, y + 2, Math.max(1, to - x), rowHeight - 4);
        }
      }
      flush();
    });
  }

  // ---- The charts, when the library is here.
  const haveCharts = typeof Dygraph !== 'undefined';
  if (!haveCharts) {
    byId('note').hidden = false;
    for (const e of document.querySelectorAll('.needs-charts')) e.hidden = true;
    mark('charts', 'none');
  } else {
    // Its legend writes inline styles, which the page's policy refuses; the readout says the same.
    Dygraph.PLUGINS = Dygraph.PLUGINS.filter((p) => p !== Dygraph.Plugins.Legend);
  }

  const units = { pps_ns: 'ns', mhz_ppb: 'ppb', dac_v: 'V', temp_c: 'C' };
  const digits = { pps_ns: 2, mhz_ppb: 3, dac_v: 4, temp_c: 1 };
  const charts = {};
  let drawn = 0, draws = 0;
  let drawnNewest = null, drawnChanges = -1, drawnEvents = '';

  // A chart's width in pixels of its plot.
  function plotWidth(element) {
    const g = charts[element.id];
    return Math.max(50, g && !element.hidden ? g.getArea().w : element.clientWidth - 80);
  }

  // One series thinned to the chart's pixel columns: the lowest and highest value of each, in
  // the order they came, and a break wherever a second is missing or the receiver was silent.
  function thinned(values, a, b, pixels) {
    const rows = [];
    const t = history.t;
    const step = Math.max(1, (b - a) / pixels);
    let column = null, low = -1, high = -1, last = null;
    const flush = () => {
      if (low < 0) return;
      const first = Math.min(low, high), second = Math.max(low, high);
      rows.push([new Date(t[first] * 1000), values[first]]);
      if (second !== first) rows.push([new Date(t[second] * 1000), values[second]]);
      low = high = -1;
    };
    for (let i = indexOf(a - step), end = indexOf(b + step + 1); i < end; ++i) {
      const v = valueAt(values, i);
      if (!known(v)) {
        if (last !== null) { flush(); rows.push([new Date((last + 1) * 1000), null]); last = null; }
        continue;
      }
      if (last !== null && t[i] - last > 1) { flush(); rows.push([new Date((last + 1) * 1000), null]); }
      const c = Math.floor((t[i] - a) / step);
      if (c !== column) { flush(); column = c; }
      if (low < 0 || v < values[low]) low = i;
      if (high < 0 || v > values[high]) high = i;
      last = t[i];
    }
    flush();
    return rows;
  }

  // Holdover and "No contact" as spans of receiver seconds, joined where they
  // come closer than a pixel.
  function spans(a, b, step) {
    const holdover = [], silent = [];
    const t = history.t;
    const add = (list, from, to) => {
      const last = list[list.length - 1];
      if (last && from - last[1] < step) last[1] = Math.max(last[1], to); else list.push([from, to]);
    };
    for (let i = Math.max(0, indexOf(a) - 1), end = indexOf(b + 1); i < end; ++i) {
      const to = i + 1 < t.length ? t[i + 1] : t[i] + 1;
      if (!history.connected[i]) add(silent, t[i], to);
      else if (modeIs(history.mode[i], 'holdover')) add(holdover, t[i], Math.min(to, t[i] + 1));
    }
    return { holdover, silent };
  }
  let marked = { holdover: [], silent: [] };
  function shade(canvas, area, g) {
    const fill = (list, colour) => {
      canvas.fillStyle = colour;
      for (const [from, to] of list) {
        const left = Math.max(area.x, g.toDomXCoord(from * 1000));
        const right = Math.min(area.x + area.w, g.toDomXCoord(to * 1000));
        if (right > area.x && left < area.x + area.w) canvas.fillRect(left, area.y, Math.max(1, right - left), area.h);
      }
    };
    fill(marked.holdover, 'rgba(230, 190, 0, 0.30)');
    fill(marked.silent, 'rgba(220, 40, 40, 0.30)');
  }

  // Ticks as many decimals as their spacing needs, and no more.
  function decimalsFor(step) {
    if (!(step > 0)) return 0;
    const power = Math.floor(Math.log10(step) + 1e-9);
    const mantissa = step / Math.pow(10, power);
    return Math.max(0, -power + (Math.abs(mantissa - Math.round(mantissa)) > 1e-6 ? 1 : 0));
  }
  function linearTicks(a, b, pixels, opts, g, vals) {
    const ticks = Dygraph.numericTicks(a, b, pixels, opts, g, vals);
    const step = ticks.length > 1 ? Math.abs(ticks[1].v - ticks[0].v) : 0;
    const d = decimalsFor(step);
    return ticks.map((tick) => ({ v: tick.v, label: (Math.abs(tick.v) < step / 2 ? 0 : tick.v).toFixed(d) }));
  }

  const readout = byId('readout');
  function onHighlight(what, format) {
    return (event, x, points) => {
      if (points.length && known(points[0].yval)) readout.textContent = what(x) + ': ' + format(points[0].yval);
    };
  }
  // Zooming one chart zooms them all; a double click or "Whole span" goes back.
  const interaction = haveCharts ? Object.assign({}, Dygraph.defaultInteractionModel, {
    dblclick: () => { view.zoom = null; viewChanged(); },
  }) : null;
  function zoomed(minMs, maxMs) {
    view.zoom = [minMs / 1000, maxMs / 1000];
    viewChanged();
  }

  function showChart(id, hasRows, note) {
    const box = byId(id).closest('.chart-box');
    box.querySelector('.chart').hidden = !hasRows;
    const empty = box.querySelector('.empty');
    empty.hidden = hasRows;
    say(empty, note);
  }

  painters.time = () => {
    drawnNewest = history.t.length ? newest() : null;
    drawnChanges = history.changes;
    drawnEvents = listed;
    ++draws;
    mark('draws', String(draws));
    if (!haveCharts) return;
    const [a, b] = shown();
    const pixels = plotWidth(byId('pps_ns'));
    marked = spans(a, b, (b - a) / pixels);
    for (const s of series) {
      const rows = thinned(history[s], a, b, pixels);
      const element = byId(s);
      if (!rows.some((r) => r[1] !== null)) {
        showChart(s, false, history.t.length ? 'No values in this stretch.' : 'No samples yet.');
        continue;
      }
      const options = { file: rows, dateWindow: [a * 1000, b * 1000] };
      element.dataset.rows = rows.length;
      element.dataset.breaks = rows.filter((r) => r[1] === null).length;
      const wasHidden = element.hidden;
      showChart(s, true, '');
      if (!charts[s]) {
        charts[s] = new Dygraph(element, rows, Object.assign(options, {
          labels: ['UTC', s],
          labelsUTC: true,
          colors: ['#1f5fa8'],
          strokeWidth: 1.2,
          connectSeparatedPoints: false,
          axisLabelFontSize: 12,
          yAxisLabelWidth: 70,
          axes: { y: { ticker: linearTicks, pixelsPerLabel: 24, valueFormatter: (v) => v.toFixed(digits[s]) } },
          underlayCallback: shade,
          drawCallback: (g, initial) => { if (initial) mark('charts', ++drawn); },
          zoomCallback: zoomed,
          interactionModel: interaction,
          highlightCallback: onHighlight((x) => utc(x) + ' UTC', (v) => v.toFixed(digits[s]) + ' ' + units[s]),
          unhighlightCallback: () => { readout.textContent = ''; },
        }));
      } else {
        charts[s].updateOptions(options);
        if (wasHidden) charts[s].resize();
      }
    }
    mark('newest', drawnNewest === null ? '' : String(drawnNewest));
  };

  // New seconds: the charts are drawn again once the stretch has moved by a pixel, or at once
  // when more than the newest seconds changed (a restart, the first samples, a new event).
  function historyCame(grew) {
    if (!grew && history.changes === drawnChanges) return;
    listEvents();
    const [a, b] = shown();
    const step = (b - a) / plotWidth(byId('pps_ns'));
    if (history.changes !== drawnChanges || listed !== drawnEvents || drawnNewest === null || newest() - drawnNewest >= step)
      invalidate('time', 'stats', 'events');
  }

  // ---- The stability of the oscillator: the deviations of the PPS offset against tau, each
  // with its 68 % interval as error bars, over the stretch shown.
  const deviations = [
    { key: 'adev', name: 'ADEV', colour: '#a8321f' },
    { key: 'mdev', name: 'MDEV', colour: '#1f5fa8' },
    { key: 'hdev', name: 'HDEV', colour: '#2e8b3e' },
  ];
  // The usual noise slopes, tau to the power mu.
  const frequencySlopes = [[-1.5, '-3/2'], [-1, '-1'], [-0.5, '-1/2'], [0, '0'], [0.5, '+1/2']];
  const timeSlopes = [[-0.5, '-1/2'], [0, '0'], [0.5, '+1/2'], [1, '+1'], [1.5, '+3/2']];
  const power = (mu) => '\u03c4^' + mu;

  // Octave taus: a grid line on each, labels as far apart as they fit.
  function octaveTicks(a, b, pixels) {
    const ticks = [];
    const first = Math.ceil(Math.log2(a) - 1e-9), last = Math.floor(Math.log2(b) + 1e-9);
    const perOctave = pixels / Math.max(1e-9, Math.log2(b / a));
    const every = Math.max(1, Math.ceil(48 / perOctave));
    for (let k = first; k <= last; ++k) {
      const tick = { v: Math.pow(2, k) };
      if (k % every === 0) tick.label = String(Math.pow(2, k));
      ticks.push(tick);
    }
    return ticks;
  }
  function shortNumber(v) {
    return v >= 1e-3 && v < 1e4 ? String(Number(v.toPrecision(3))) : v.toExponential(0).replace('e+', 'e');
  }
  // Decades, labelled; inside one, also 2 and 5 of it.
  function decadeTicks(a, b) {
    const ticks = [];
    const decades = [];
    for (let k = Math.floor(Math.log10(a)); k <= Math.ceil(Math.log10(b)); ++k) decades.push(k);
    const few = decades.filter((k) => Math.pow(10, k) >= a && Math.pow(10, k) <= b).length < 2;
    for (const k of decades)
      for (let m = 1; m < 10; ++m) {
        const v = m * Math.pow(10, k);
        if (v < a || v > b) continue;
        const tick = { v };
        if (m === 1 || (few && (m === 2 || m === 5))) tick.label = shortNumber(v);
        ticks.push(tick);
      }
    return ticks;
  }
  const exponent = (v) => Number(v).toExponential(2);

  // Error bars as I-beams, then the line and its points.
  function barsThenLine(e) {
    const c = e.drawingContext, area = e.plotArea;
    c.save();
    c.strokeStyle = e.color;
    c.lineWidth = 1;
    for (const p of e.points) {
      if (!known(p.y) || !known(p.y_top) || !known(p.y_bottom)) continue;
      const top = area.y + area.h * p.y_top, bottom = area.y + area.h * p.y_bottom;
      c.beginPath();
      c.moveTo(p.canvasx, top); c.lineTo(p.canvasx, bottom);
      c.moveTo(p.canvasx - 3, top); c.lineTo(p.canvasx + 3, top);
      c.moveTo(p.canvasx - 3, bottom); c.lineTo(p.canvasx + 3, bottom);
      c.stroke();
    }
    c.restore();
    Dygraph.Plotters.linePlotter(e);
  }

  // Dashed guides through the first point of the chart's first series.
  function guides(slopes) {
    return (c, area, g) => {
      let anchor = null;
      for (let row = 0; row < g.numRows() && !anchor; ++row) {
        const cell = g.getValue(row, 1);
        if (cell && known(cell[1])) anchor = [g.getValue(row, 0), cell[1]];
      }
      if (!anchor) return;
      const [x0, y0] = anchor, x1 = g.xAxisRange()[1];
      c.save();
      c.beginPath();
      c.rect(area.x, area.y, area.w, area.h);
      c.clip();
      c.setLineDash([4, 4]);
      c.strokeStyle = '#9a9a9a';
      c.fillStyle = '#6a6a6a';
      c.font = '11px "Liberation Sans", sans-serif';
      c.textAlign = 'right';
      for (const [mu, label] of slopes) {
        const [fx, fy] = g.toDomCoords(x0, y0), [tx, ty] = g.toDomCoords(x1, y0 * Math.pow(x1 / x0, mu));
        c.beginPath();
        c.moveTo(fx, fy);
        c.lineTo(tx, ty);
        c.stroke();
        // Named where it leaves the plot.
        let s = 1;
        if (ty < area.y) s = (area.y - fy) / (ty - fy);
        if (ty > area.y + area.h) s = (area.y + area.h - fy) / (ty - fy);
        const ex = fx + s * (tx - fx), ey = fy + s * (ty - fy);
        c.fillText(power(label), Math.min(ex, area.x + area.w) - 3, Math.min(area.y + area.h - 3, Math.max(area.y + 11, ey + (ty < fy ? 12 : -4))));
      }
      c.restore();
    };
  }

  // The rows of one chart: [tau, [lo, value, hi], ...]; a value without bounds has none drawn.
  function stabilityRows(adev, keys, scale) {
    const rows = [];
    adev.tau_seconds.forEach((tau, i) => {
      const row = [tau];
      let any = false;
      for (const key of keys) {
        const v = (adev[key] || [])[i];
        if (!known(v)) { row.push(null); continue; }
        const lo = (adev[key + '_lo'] || [])[i], hi = (adev[key + '_hi'] || [])[i];
        row.push(known(lo) && known(hi) ? [lo * scale, v * scale, hi * scale] : [v * scale, v * scale, v * scale]);
        any = true;
      }
      if (any) rows.push(row);
    });
    return rows;
  }
  function ranges(rows) {
    let lo = Infinity, hi = -Infinity;
    for (const row of rows)
      for (const cell of row.slice(1))
        if (cell) { lo = Math.min(lo, cell[0], cell[1]); hi = Math.max(hi, cell[2], cell[1]); }
    const taus = rows.map((r) => r[0]);
    // Room around the end points so that they and their bars are drawn whole.
    return { x: [Math.min(...taus) / 1.4, Math.max(...taus) * 1.4], y: [lo / 1.6, hi * 1.6] };
  }
  let stability = null;
  const stabilityDrawn = new Set();
  function drawStability(id, keys, scale, slopes, unit) {
    const box = byId(id).closest('.chart-box');
    // A monitor that gives none of these has no box for them.
    box.hidden = !keys.some((k) => Array.isArray(stability[k]));
    const present = keys.filter((k) => (stability[k] || []).some(known));
    const rows = present.length ? stabilityRows(stability, present, scale) : [];
    showChart(id, rows.length >= 2, 'Too few seconds in a row yet.');
    if (box.hidden || rows.length < 2) return;
    const range = ranges(rows);
    const named = present.map((k) => deviations.find((d) => d.key === k) || { key: k, name: k.toUpperCase(), colour: '#7a3fa8' });
    box.querySelector('.series').replaceChildren(...named.map((d) => {
      const span = document.createElement('span');
      span.textContent = d.name;
      span.style.borderColor = d.colour;
      return span;
    }));
    const format = (v) => (unit ? shortNumber(v) + ' ' + unit : exponent(v));
    const options = { file: rows, labels: ['tau (s)'].concat(named.map((d) => d.name)), colors: named.map((d) => d.colour),
                      dateWindow: range.x, valueRange: range.y };
    if (!charts[id]) {
      charts[id] = new Dygraph(byId(id), rows, Object.assign(options, {
        customBars: true,
        logscale: true,
        drawPoints: true,
        pointSize: 3,
        strokeWidth: 1.2,
        axisLabelFontSize: 12,
        yAxisLabelWidth: 70,
        plotter: barsThenLine,
        underlayCallback: guides(slopes),
        axes: { x: { logscale: true, ticker: octaveTicks }, y: { ticker: decadeTicks, valueFormatter: format } },
        drawCallback: (g, initial) => {
          if (!initial) return;
          stabilityDrawn.add(id);
          mark('adev', 'drawn');
        },
        highlightCallback: (event, x, points, row) => {
          const g = charts[id];
          if (!(row >= 0 && row < g.numRows())) return;
          readout.textContent = '\u03c4 ' + x + ' s: ' + named.map((d, i) => {
            const cell = g.getValue(row, i + 1);
            if (!cell) return d.name + ' -';
            const bounds = cell[0] !== cell[2] ? ' (' + format(cell[0]) + ' to ' + format(cell[2]) + ')' : '';
            return d.name + ' ' + format(cell[1]) + bounds;
          }).join(', ');
        },
        unhighlightCallback: () => { readout.textContent = ''; },
      }));
    } else {
      charts[id].updateOptions(options);
      charts[id].resize();
    }
  }
  painters.stability = () => {
    if (!haveCharts || !stability) return;
    drawStability('adev', deviations.map((d) => d.key), 1, frequencySlopes, '');
    // The time deviation in nanoseconds.
    drawStability('tdev', ['tdev'], 1e9, timeSlopes, 'ns');
    mark('stability', ['adev', 'mdev', 'hdev', 'tdev'].filter((k) => (stability[k] || []).some(known)).join(' '));
  };

  async function loadStability() {
    const [a, b] = shown();
    let path = '/adev.json?from_time=' + Math.floor(a) + '&to_time=' + Math.ceil(b);
    if (view.locked) path += '&locked=1';
    stability = await getJson(path);
    invalidate('stability');
  }

  // ---- A PNG of a chart: its plot and its axes' labels, under its heading.
  function exportChart(id) {
    const box = byId(id).closest('.chart-box');
    const chart = byId(id);
    const title = box.querySelector('h3').textContent;
    const width = chart.clientWidth, height = chart.clientHeight, top = 26;
    const ratio = window.devicePixelRatio || 1;
    const canvas = document.createElement('canvas');
    canvas.width = Math.round(width * ratio);
    canvas.height = Math.round((height + top) * ratio);
    const c = canvas.getContext('2d');
    c.scale(ratio, ratio);
    c.fillStyle = '#ffffff';
    c.fillRect(0, 0, width, height + top);
    c.fillStyle = '#1c1c1c';
    c.font = 'bold 14px "Liberation Sans", sans-serif';
    c.textBaseline = 'top';
    c.fillText(title + ' ' + byId('span-title').textContent, 4, 6);
    const origin = chart.getBoundingClientRect();
    for (const piece of chart.querySelectorAll('canvas')) {
      const r = piece.getBoundingClientRect();
      c.drawImage(piece, r.left - origin.left, r.top - origin.top + top, r.width, r.height);
    }
    c.font = '12px "Liberation Sans", sans-serif';
    for (const label of chart.querySelectorAll('.dygraph-axis-label')) {
      const r = label.getBoundingClientRect();
      const style = getComputedStyle(label.parentElement);
      c.textAlign = style.textAlign === 'right' ? 'right' : style.textAlign === 'center' ? 'center' : 'left';
      const x = c.textAlign === 'right' ? r.right : c.textAlign === 'center' ? (r.left + r.right) / 2 : r.left;
      c.fillStyle = '#333333';
      c.fillText(label.textContent, x - origin.left, r.top - origin.top + top);
    }
    canvas.toBlob((blob) => {
      const link = document.createElement('a');
      link.href = URL.createObjectURL(blob);
      link.download = 'skelvorin-' + id + '-' + utc(shown()[1] * 1000).replace(/[ :]/g, '-') + '.png';
      document.body.appendChild(link);
      link.click();
      link.remove();
      setTimeout(() => URL.revokeObjectURL(link.href), 60000);
      mark('exported', id);
    }, 'image/png');
  }
  for (const button of document.querySelectorAll('button.png')) button.addEventListener('click', () => exportChart(button.dataset.chart));

  // ---- Keeping it all going.
  let stabilityAsked = 0;
  function viewChanged() {
    showSpan();
    invalidate('time', 'stats', 'events');
    clearTimeout(stabilityAsked);
    stabilityAsked = setTimeout(() => loadStability().catch(() => {}), 300);
  }
  async function refresh() {
    try {
      historyCame(await loadHistory());
      showSpan();
    } catch (e) {
      showAnswering(false);
    }
  }
  // Another run of the monitor numbers its samples afresh.
  onRestart = () => {
    takeWhole();
    refresh();
  };
  let widthSeen = 0;
  window.addEventListener('resize', () => {
    const w = document.documentElement.clientWidth;
    if (w === widthSeen) return;
    widthSeen = w;
    invalidate('time', 'events');
  });

  // The history as often as the charts move by a pixel, every 5 to 30 s (every 2 s while there
  // is none, so that the first samples show at once); the deviations of a whole stretch barely
  // move in a minute.
  function historyPause() {
    if (!history.t.length) return 2000;
    const [a, b] = shown();
    return 1000 * Math.min(30, Math.max(5, (b - a) / plotWidth(byId('pps_ns'))));
  }
  async function keepLoading() {
    await refresh();
    later(keepLoading, historyPause());
  }
  async function keepStability() {
    try { await loadStability(); } catch (e) { /* the screen says the monitor is away */ }
    later(keepStability, 60000);
  }
  // The CSV of the stretch, where the monitor gives one.
  fetch('/history.csv?from_time=0&to_time=0', { method: 'HEAD' }).then((r) => { byId('csv').hidden = !r.ok; }, () => {});
  showSpan();
  keepLoading().then(() => { if (haveCharts) keepStability(); });
})();
)js";

}  // namespace skv::metrics
