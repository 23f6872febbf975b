/*
 * Builds the HTML page and holds its script and stylesheet as constant text. PageHtml copies the
 * template from front to back into a new string, putting the escaped device name or version in
 * place of each marker. The script and style are served without a copy, so they must stay literals
 * that live as long as the program. The three texts depend on each other by name: the script finds
 * elements by the template's ids, four chart ids are also column names in /history.json, and the
 * stylesheet matches classes that the template and script set. A renamed id or class has to change
 * wherever it is used.
 */
#include "metrics/page.h"

namespace skv::metrics {
namespace {

// {{device}} and {{version}} are filled in, escaped.
constexpr std::string_view kPageTemplate = R"html(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Skelvorin: {{device}}</title>
<link rel="stylesheet" href="/page.css">
<script src="/dygraph.js" defer></script>
<script src="/page.js" defer></script>
</head>
<body>
<header>
<h1>Skelvorin <span class="version">{{version}}</span></h1>
<p>The receiver on <code id="device">{{device}}</code></p>
</header>
<main>
<section class="live" aria-labelledby="now">
<h2 id="now">Now</h2>
<figure>
<canvas id="screen" class="zoom2" width="240" height="320" role="img" aria-label="The receiver's screen, as the monitor shows it"></canvas>
<noscript><img src="/screen.png" width="480" height="640" alt="The receiver's screen, as it was when the page loaded"></noscript>
<figcaption>
<button type="button" id="zoom1" aria-pressed="false">1x</button>
<button type="button" id="zoom2" aria-pressed="true">2x</button>
</figcaption>
</figure>
<ul id="values" class="values" aria-label="The screen's values"></ul>
<p id="status" class="status" role="status"></p>
</section>
<section class="charts" aria-labelledby="day">
<h2 id="day">The last 24 hours</h2>
<p id="note" class="note" hidden>The charts need Debian's libjs-dygraphs, which is not installed here; the screen and its values still show.</p>
<p class="key"><span class="holdover">Holdover</span> <span class="nocontact">No contact</span> <span>Time in UTC</span></p>
<h3>PPS offset (ns)</h3>
<div class="chart" id="pps_ns"></div>
<h3>10 MHz offset (ppb)</h3>
<div class="chart" id="mhz_ppb"></div>
<h3>DAC voltage (V)</h3>
<div class="chart" id="dac_v"></div>
<h3>Temperature (C)</h3>
<div class="chart" id="temp_c"></div>
<h3>Allan deviation of the PPS offset, against tau (s)</h3>
<div class="chart adev" id="adev"></div>
<p id="readout" class="readout" aria-live="polite"></p>
</section>
</main>
</body>
</html>
)html";

// Takes each input byte once and appends straight to `out`, so the ampersand of an entity just
// written is not escaped again: `a<b&c` becomes `a&lt;b&amp;c`. What `out` held before the call
// stays as it was, which lets PageHtml mix escaped values with template markup in one string. An
// empty text adds nothing.
void AppendEscaped(std::string& out, std::string_view text) {
    for (char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        // The two quote marks matter only inside an attribute value. The template's markers stand
        // in element text, but with both escaped a marker may also be put in a quoted attribute.
        case '"':
            out += "&quot;";
            break;
        // Written as a number because the named form, `&apos;`, is not among HTML 4's entities.
        case '\'':
            out += "&#39;";
            break;
        // UTF-8 passes through unchanged: the bytes of a multi-byte character are all 0x80 or
        // above, so none can be mistaken for one of the five ASCII characters above.
        default:
            out += c;
        }
    }
}

}  // namespace

// Markers are looked for only in the template, not in the values put in, so a device name that
// itself contains double braces is shown as it is and starts no second replacement. Each opening
// pair of braces in the template needs its closing pair, since the search for the closing one is
// taken to succeed. The result owns its text, so neither argument has to outlive the call.
std::string PageHtml(std::string_view device, std::string_view version) {
    std::string out;
    // The device name is counted twice because it stands in both the title and the header; the
    // version appears once. The template's size still includes the markers themselves, two of 10
    // bytes and one of 11, which leaves 31 bytes spare for escapes. The figure is only a guess at
    // the size: a value that grows more than that costs a reallocation, not a wrong page.
    out.reserve(kPageTemplate.size() + 2 * device.size() + version.size());
    // A view of what is still to be copied; the loop moves its start forward and leaves the
    // template itself untouched, so the next request begins from the full text again.
    std::string_view rest = kPageTemplate;
    // The search runs again before each round on the shortened `rest`, so `at` counts from the end
    // of the last marker and not from the start of the template.
    for (std::size_t at; (at = rest.find("{{")) != std::string_view::npos;) {
        out += rest.substr(0, at);
        // Makes `rest` begin with the opening braces, so that `end` counts from them. For the
        // device marker `end` is 8: the name is the 6 characters from position 2, and 8 + 2 = 10
        // characters are dropped at the end of the round. Without this step, `end - 2` would no
        // longer be the length of the name.
        rest.remove_prefix(at);
        const std::size_t end = rest.find("}}");
        const std::string_view name = rest.substr(2, end - 2);
        // Any name other than "device" gets the version, so a third kind of marker needs its own
        // case here.
        AppendEscaped(out, name == "device" ? device : version);
        // Steps past the closing braces as well; each round thus shortens `rest`, which is what
        // ends the loop.
        rest.remove_prefix(end + 2);
    }
    // The text after the last marker, or the whole template if it had none.
    out += rest;
    return out;
}

// Two loops set their next timer only after their own work is done, so neither overlaps itself:
// follow() waits one second, keepDrawing() five, with the Allan deviation on the first round and
// every twelfth after it. shownFrame moves on only once a patch is drawn, so a failed request is
// repeated from the same frame. A patch's PNG holds its rectangles stacked from the top.
// loadHistory replaces the newest second it holds: with 100 to 110 it asks from 110, drops its own
// 110 and appends the answer. Without Dygraph, only follow() runs.
const std::string_view kPageScript = R"js('use strict';
// The receiver's screen and values each second; the charts every few seconds.
(function () {
  const root = document.documentElement;
  const byId = (id) => document.getElementById(id);
  // Anything the page's policy refused is noted where a test can see it.
  document.addEventListener('securitypolicyviolation', (e) => {
    root.dataset.refused = (root.dataset.refused || '') + e.violatedDirective + ' ' + e.blockedURI + ';';
  });
  const screen = byId('screen');
  const status = byId('status');

  // ---- The screen, at 1x or 2x, and its values as text.
  function zoom(factor) {
    screen.className = 'zoom' + factor;
    byId('zoom1').setAttribute('aria-pressed', String(factor === 1));
    byId('zoom2').setAttribute('aria-pressed', String(factor === 2));
  }
  byId('zoom1').addEventListener('click', () => zoom(1));
  byId('zoom2').addEventListener('click', () => zoom(2));

  // The screen is drawn from what changed since the frame shown: the monitor sends the whole
  // picture first and whenever the page fell too far behind.
  const pen = screen.getContext('2d', { alpha: false });
  let shownFrame = 0;
  async function drawScreen(frame, patch) {
    const bytes = Uint8Array.from(atob(patch.png), (c) => c.charCodeAt(0));
    const picture = await createImageBitmap(new Blob([bytes], { type: 'image/png' }),
                                            { colorSpaceConversion: 'none', premultiplyAlpha: 'none' });
    for (let i = 0, top = 0; i < patch.rects.length; i += 4) {
      const [x, y, w, h] = patch.rects.slice(i, i + 4);
      pen.drawImage(picture, 0, top, w, h, x, y, w, h);
      top += h;
    }
    picture.close();
    shownFrame = frame;
    root.dataset.screen = screen.width + 'x' + screen.height;
  }

  // The screen's lines as the monitor tells them (each label's line), left to right.
  function lines(labels) {
    const out = [];
    for (const label of labels) {
      if (!out[label.line]) out[label.line] = { labels: [] };
      out[label.line].labels.push(label);
    }
    for (const line of out) if (line) line.labels.sort((a, b) => a.x - b.x || a.y - b.y);
    return out.filter(Boolean);
  }

  let shownLabels = '';
  function showValues(labels) {
    const key = JSON.stringify(labels);
    if (key === shownLabels) return;
    shownLabels = key;
    const items = lines(labels).map((line) => {
      const item = document.createElement('li');
      line.labels.forEach((label, i) => {
        const span = document.createElement('span');
        span.textContent = label.text;
        span.style.color = label.color;
        item.appendChild(span);
        // A caption is followed by its value; the clock's pieces join.
        if (label.align === 'left' && label.text && i + 1 < line.labels.length) item.appendChild(document.createTextNode(' '));
      });
      return item;
    });
    byId('values').replaceChildren(...items);
    root.dataset.values = 'shown';
  }

  async function follow() {
    try {
      const answer = await fetch('/screen.json?from=' + shownFrame, { cache: 'no-store' });
      const now = await answer.json();
      showValues(now.labels);
      if (now.patch) await drawScreen(now.frame, now.patch);
      status.textContent = '';
    } catch (e) {
      status.textContent = 'The monitor does not answer.';
    }
    setTimeout(follow, 1000);
  }
  follow();

  // ---- The charts.
  if (typeof Dygraph === 'undefined') {
    byId('note').hidden = false;
    root.dataset.charts = 'none';
    return;
  }
  // Its legend writes inline styles, which the page's policy refuses; the readout says the same.
  Dygraph.PLUGINS = Dygraph.PLUGINS.filter((p) => p !== Dygraph.Plugins.Legend);

  const series = ['pps_ns', 'mhz_ppb', 'dac_v', 'temp_c'];
  const units = { pps_ns: 'ns', mhz_ppb: 'ppb', dac_v: 'V', temp_c: 'C' };
  const digits = { pps_ns: 2, mhz_ppb: 3, dac_v: 4, temp_c: 1 };
  const history = { next: 0, t: [], connected: [], mode: [], gps_status: [] };
  for (const s of series) history[s] = [];
  const columns = ['t', 'connected', 'mode', 'gps_status'].concat(series);

  async function loadHistory() {
    // From the newest second again: the values that go with it may have come since.
    const held = history.t.length;
    const from = held > 0 ? history.t[held - 1] : 0;
    const answer = await fetch('/history.json?from=' + from, { cache: 'no-store' });
    const got = await answer.json();
    if (held > 0 && (got.first !== from || got.next < history.next)) {
      // The monitor started again, or the ring moved past: take it whole.
      for (const c of columns) history[c].length = 0;
      history.next = 0;
      return loadHistory();
    }
    for (const c of columns) {
      if (held > 0) history[c].length = held - 1;
      for (const v of got[c]) history[c].push(v);
    }
    // Only what the monitor's ring still reaches.
    const oldest = got.next - got.capacity;
    let gone = 0;
    while (gone < history.t.length && history.t[gone] < oldest) ++gone;
    if (gone > 0) for (const c of columns) history[c].splice(0, gone);
    history.next = got.next;
  }

  // Holdover (mode 2 or 3) and "No contact" as spans of receiver seconds.
  function spans() {
    const holdover = [];
    const silent = [];
    const t = history.t;
    let start = null;
    for (let i = 0; i < t.length; ++i) {
      const holding = history.connected[i] && (history.mode[i] === 2 || history.mode[i] === 3);
      if (holding && start === null) start = t[i];
      if (!holding && start !== null) {
        holdover.push([start, t[i]]);
        start = null;
      }
      if (!history.connected[i]) silent.push([t[i], i + 1 < t.length ? t[i + 1] : t[i] + 1]);
    }
    if (start !== null) holdover.push([start, t[t.length - 1] + 1]);
    return { holdover, silent };
  }

  const charts = {};
  let drawn = 0;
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

  function pad(n) { return String(n).padStart(2, '0'); }
  function utc(ms) {
    const d = new Date(ms);
    return d.getUTCFullYear() + '-' + pad(d.getUTCMonth() + 1) + '-' + pad(d.getUTCDate()) + ' ' +
      pad(d.getUTCHours()) + ':' + pad(d.getUTCMinutes()) + ':' + pad(d.getUTCSeconds()) + ' UTC';
  }
  const readout = byId('readout');
  function onHighlight(what, format) {
    return (event, x, points) => {
      if (points.length && points[0].yval !== null && !isNaN(points[0].yval)) readout.textContent = what(x) + ': ' + format(points[0].yval);
    };
  }

  function countDrawn(g, initial) {
    if (initial) root.dataset.charts = String(++drawn);
  }

  function drawHistory() {
    marked = spans();
    const times = history.t.map((t) => new Date(t * 1000));
    for (const s of series) {
      const values = history[s];
      const rows = times.map((time, i) => [time, values[i]]);
      const element = byId(s);
      if (!rows.length) {
        element.textContent = 'No samples yet.';
        continue;
      }
      if (!charts[s]) {
        element.textContent = '';
        charts[s] = new Dygraph(element, rows, {
          labels: ['UTC', s],
          labelsUTC: true,
          digitsAfterDecimal: digits[s],
          colors: ['#1f5fa8'],
          strokeWidth: 1.2,
          axisLabelFontSize: 12,
          yAxisLabelWidth: 70,
          underlayCallback: shade,
          drawCallback: countDrawn,
          highlightCallback: onHighlight(utc, (v) => v + ' ' + units[s]),
          unhighlightCallback: () => { readout.textContent = ''; },
        });
      } else {
        charts[s].updateOptions({ file: rows });
      }
    }
  }

  async function drawAllan() {
    const answer = await fetch('/adev.json', { cache: 'no-store' });
    const adev = await answer.json();
    const element = byId('adev');
    const rows = adev.tau_seconds.map((tau, i) => [tau, adev.adev[i]]);
    if (rows.length < 2) {
      element.textContent = 'Too few seconds in a row yet.';
      return;
    }
    const exponent = (v) => Number(v).toExponential(1);
    const options = {
      labels: ['tau (s)', 'adev'],
      logscale: true,
      colors: ['#a8321f'],
      drawPoints: true,
      pointSize: 3,
      strokeWidth: 1.2,
      axisLabelFontSize: 12,
      yAxisLabelWidth: 70,
      axes: { x: { logscale: true }, y: { axisLabelFormatter: exponent, valueFormatter: exponent } },
      drawCallback: (g, initial) => { if (initial) root.dataset.adev = 'drawn'; },
      highlightCallback: onHighlight((x) => 'tau ' + x + ' s', exponent),
      unhighlightCallback: () => { readout.textContent = ''; },
    };
    if (!charts.adev) {
      element.textContent = '';
      charts.adev = new Dygraph(element, rows, options);
    } else {
      charts.adev.updateOptions({ file: rows });
    }
  }

  async function refresh(allan) {
    try {
      await loadHistory();
      drawHistory();
      if (allan) await drawAllan();
    } catch (e) {
      status.textContent = 'The monitor does not answer.';
    }
  }
  // The history every five seconds; the Allan deviation of the whole day barely moves in a
  // minute.
  let rounds = 0;
  async function keepDrawing() {
    await refresh(rounds++ % 12 === 0);
    setTimeout(keepDrawing, 5000);
  }
  keepDrawing();
})();
)js";

// The key's two background colours repeat the fills in the script's shade(), so they have to
// change together. #screen is exactly one or two times the 240x320 canvas, and `pixelated` keeps
// its dots sharp when doubled. Dygraph takes its size from its element, so .chart needs a set
// height. minmax(0, 1fr) lets the chart column become narrower than its content. `white-space:
// pre` keeps runs of spaces in the labels, and the min-height of the status and readout lines
// keeps their room while they are empty, so the layout does not jump.
const std::string_view kPageStyle = R"css(body {
  margin: 0;
  padding: 16px 24px;
  background: #f4f4f2;
  color: #1c1c1c;
  font-family: "Liberation Sans", sans-serif;
  font-size: 15px;
}
header h1 { margin: 0; font-size: 24px; }
header p { margin: 4px 0 12px; }
.version { font-weight: normal; color: #555; font-size: 16px; }
h2 { font-size: 18px; margin: 0 0 8px; }
h3 { font-size: 14px; margin: 10px 0 2px; font-weight: bold; }
main { display: grid; grid-template-columns: auto minmax(0, 1fr); gap: 24px; align-items: start; }
figure { margin: 0; }
#screen { display: block; image-rendering: pixelated; background: #000; }
#screen.zoom1 { width: 240px; height: 320px; }
#screen.zoom2 { width: 480px; height: 640px; }
figcaption { margin: 6px 0; }
button { font: inherit; padding: 2px 10px; }
button[aria-pressed="true"] { font-weight: bold; }
.values { list-style: none; margin: 8px 0 0; padding: 10px 14px; background: #000; color: #fff; min-width: 212px; }
.values li { min-height: 1.3em; white-space: pre; }
.values li:first-child { font-size: 28px; font-weight: bold; }
.status { color: #a8321f; min-height: 1.2em; }
.chart { width: 100%; height: 150px; }
.chart.adev { height: 240px; }
.key span { padding: 2px 8px; margin-right: 8px; }
.key .holdover { background: rgba(230, 190, 0, 0.30); }
.key .nocontact { background: rgba(220, 40, 40, 0.30); }
.note { font-weight: bold; }
.readout { min-height: 1.2em; color: #333; }
.dygraph-axis-label { color: #333; }
.dygraph-axis-label-x, .dygraph-axis-label-y { font-size: 12px; }
)css";

}  // namespace skv::metrics
