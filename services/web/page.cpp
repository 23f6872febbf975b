/*
 * Builds the page's HTML from a fixed template and holds the stylesheet that goes with it.
 * PageHtml walks the template once, copying the text between placeholders and putting the escaped
 * device or version in their place. The ids and classes in the template are shared with the
 * script, which finds elements by them, and with the stylesheet, which lays them out, so a rename
 * has to be made in each. Nothing is kept between calls.
 */
#include "web/page.h"

namespace skv::metrics {
namespace {

// {{device}} and {{version}} are filled in, escaped.
constexpr std::string_view kPageTemplate = R"html(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<meta name="referrer" content="no-referrer">
<title>Skelvorin: {{device}}</title>
<link rel="icon" href="/favicon.ico">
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
<figure id="screenbox">
<canvas id="screen" class="zoom2" width="240" height="320" role="img" aria-label="The receiver's screen, as the monitor shows it"></canvas>
<noscript><img src="/screen.png" width="480" height="640" alt="The receiver's screen, as it was when the page loaded"></noscript>
<figcaption>
<button type="button" id="zoom1" aria-pressed="false">1x</button>
<button type="button" id="zoom2" aria-pressed="true">2x</button>
<span id="age" class="age"></span>
</figcaption>
</figure>
<ul id="values" class="values" aria-label="The screen's values"></ul>
<p id="status" class="status" role="status"></p>
</section>
<section class="history" aria-labelledby="span-title">
<h2 id="span-title">The last 24 hours</h2>
<p id="note" class="note" hidden>The charts need Debian's libjs-dygraphs, which is not installed here; the screen, its values, the events and the statistics still show.</p>
<div class="controls">
<span class="spans" role="group" aria-label="The stretch shown">
<button type="button" data-span="3600" aria-pressed="false">1 h</button>
<button type="button" data-span="21600" aria-pressed="false">6 h</button>
<button type="button" data-span="86400" aria-pressed="true">24 h</button>
<button type="button" id="unzoom" class="needs-charts" disabled>Whole span</button>
</span>
<label><input type="checkbox" id="locked"> Locked only, for the statistics</label>
<a id="csv" href="/history.csv" download hidden>CSV of this stretch</a>
</div>
<p class="key needs-charts"><span class="holdover">Holdover</span> <span class="nocontact">No contact</span> <span>Time in UTC; drag across a chart to zoom, double-click to go back</span></p>
<figure class="chart-box needs-charts"><h3>PPS offset (ns) <button type="button" class="png" data-chart="pps_ns">PNG</button></h3><div class="chart" id="pps_ns"></div><p class="empty" hidden></p></figure>
<figure class="chart-box needs-charts"><h3>10 MHz offset (ppb) <button type="button" class="png" data-chart="mhz_ppb">PNG</button></h3><div class="chart" id="mhz_ppb"></div><p class="empty" hidden></p></figure>
<figure class="chart-box needs-charts"><h3>DAC voltage (V) <button type="button" class="png" data-chart="dac_v">PNG</button></h3><div class="chart" id="dac_v"></div><p class="empty" hidden></p></figure>
<figure class="chart-box needs-charts"><h3>Temperature (C) <button type="button" class="png" data-chart="temp_c">PNG</button></h3><div class="chart" id="temp_c"></div><p class="empty" hidden></p></figure>
<h3>Events</h3>
<canvas id="lane" class="lane" role="img" aria-label="The mode, contact and alarms along the stretch shown"></canvas>
<table class="events">
<thead><tr><th>Time (UTC)</th><th>What changed</th></tr></thead>
<tbody id="events-body"></tbody>
</table>
<p id="events-none" class="quiet">No mode change, loss of contact or alarm in this stretch.</p>
<p id="events-more" class="quiet" hidden></p>
<h3>PPS offset over this stretch</h3>
<dl class="stats">
<div><dt id="stats-what">seconds</dt><dd id="stat-n">-</dd></div>
<div><dt>mean</dt><dd id="stat-mean">-</dd></div>
<div><dt>standard deviation</dt><dd id="stat-sd">-</dd></div>
<div><dt>RMS</dt><dd id="stat-rms">-</dd></div>
<div><dt>minimum</dt><dd id="stat-min">-</dd></div>
<div><dt>maximum</dt><dd id="stat-max">-</dd></div>
<div><dt>95th percentile</dt><dd id="stat-p95">-</dd></div>
</dl>
<figure class="chart-box needs-charts"><h3>Frequency stability of the PPS offset, against tau (s) <button type="button" class="png" data-chart="adev">PNG</button></h3><p class="series"></p><div class="chart tall" id="adev"></div><p class="empty" hidden></p>
<figcaption>Overlapping Allan, modified Allan and overlapping Hadamard deviation, each with its 68 % interval; dashed: the slopes of the usual noises (tau to the power -3/2 white phase noise in MDEV, -1 white and flicker phase, -1/2 white frequency, 0 flicker frequency, +1/2 random-walk frequency).</figcaption></figure>
<figure class="chart-box needs-charts"><h3>Time deviation (ns), against tau (s) <button type="button" class="png" data-chart="tdev">PNG</button></h3><p class="series"></p><div class="chart tall" id="tdev"></div><p class="empty" hidden></p>
<figcaption>With its 68 % interval; dashed: tau to the power -1/2 white phase, 0 flicker phase, +1/2 white frequency, +1 flicker frequency, +3/2 random-walk frequency noise.</figcaption></figure>
<p id="readout" class="readout" aria-live="polite"></p>
</section>
</main>
</body>
</html>
)html";

// Appends the text so that it reads as plain characters in HTML, in an element or a quoted
// attribute. Each input character is looked at once and the result goes straight to the output, so
// an ampersand written here is not escaped again: "<" becomes "&lt;", not "&amp;lt;".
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
        case '"':
            out += "&quot;";
            break;
        // The numeric form, because the named one for the apostrophe is not part of HTML 4.
        case '\'':
            out += "&#39;";
            break;
        // Bytes above 127 pass unchanged. In UTF-8, the page's declared charset, no byte of a
        // multi-byte character equals one of the five handled above.
        default:
            out += c;
        }
    }
}

}  // namespace

std::string PageHtml(std::string_view device, std::string_view version) {
    std::string out;
    // The template names the device twice and the version once. Its size still counts the 31
    // characters of those three placeholders, which leaves some room for escapes; an "&" in the
    // device, for one, adds 4 characters in each of its two places. A longer result just makes the
    // string grow.
    out.reserve(kPageTemplate.size() + 2 * device.size() + version.size());
    std::string_view rest = kPageTemplate;
    // One round per placeholder; the loop ends when no "{{" is left in the remaining text.
    for (std::size_t at; (at = rest.find("{{")) != std::string_view::npos;) {
        out += rest.substr(0, at);
        rest.remove_prefix(at);
        // Each "{{" in the template needs its "}}" after it: the result is used unchecked, and
        // npos would send the last remove_prefix of the round past the end.
        const std::size_t end = rest.find("}}");
        // The remaining text now starts at the braces. For "{{device}}" the end is 8, so the name
        // is the 6 characters from index 2, and 10 are removed below.
        const std::string_view name = rest.substr(2, end - 2);
        // A name other than "device" gets the version, so a third placeholder needs a case of its
        // own. Values go to the output and not back into the text being searched: a device called
        // "{{version}}" is shown as just that.
        AppendEscaped(out, name == "device" ? device : version);
        rest.remove_prefix(end + 2);
    }
    // The tail after the last placeholder, down to the closing tags.
    out += rest;
    return out;
}

// A const at namespace scope is private to its source file unless it was declared extern before.
// The declaration in page.h, included above, is what lets other files link to this text.
const std::string_view kPageStyle = R"css(body {
  margin: 0;
  padding: 16px 24px;
  background: #f4f4f2;
  color: #1c1c1c;
  font-family: "Liberation Sans", sans-serif;
  font-size: 15px;
}
[hidden] { display: none !important; }
header h1 { margin: 0; font-size: 24px; }
header p { margin: 4px 0 12px; overflow-wrap: anywhere; }
.version { font-weight: normal; color: #555; font-size: 16px; }
h2 { font-size: 18px; margin: 0 0 8px; }
h3 { font-size: 14px; margin: 12px 0 2px; font-weight: bold; }
main { display: grid; grid-template-columns: minmax(0, 1fr); gap: 20px; align-items: start; }
section { min-width: 0; }
figure { margin: 0; }
#screen { display: block; image-rendering: pixelated; background: #000; width: 100%; height: auto; aspect-ratio: 3 / 4; }
#screen.zoom1 { max-width: 240px; }
#screen.zoom2 { max-width: 480px; }
#screenbox.stale #screen, .values.stale { filter: grayscale(1); opacity: 0.45; }
figcaption { margin: 6px 0; }
.age { margin-left: 8px; color: #a8321f; }
button { font: inherit; padding: 2px 10px; }
button[aria-pressed="true"] { font-weight: bold; }
h3 button { font-size: 12px; padding: 0 6px; margin-left: 6px; font-weight: normal; }
.values { contain: content; list-style: none; margin: 8px 0 0; padding: 10px 14px; background: #000; color: #fff; max-width: 452px; box-sizing: border-box; }
.values li { min-height: 1.3em; white-space: pre-wrap; overflow-wrap: anywhere; }
.values li:first-child { font-size: 28px; font-weight: bold; }
.status { color: #a8321f; min-height: 1.2em; }
.controls { display: flex; flex-wrap: wrap; gap: 8px 16px; align-items: center; margin: 0 0 6px; }
.spans { display: inline-flex; flex-wrap: wrap; gap: 4px; }
.chart { width: 100%; height: 150px; }
.chart.tall { height: 260px; }
.empty { color: #555; margin: 4px 0 10px; }
.key { display: flex; flex-wrap: wrap; gap: 4px 8px; margin: 6px 0; }
.key span { padding: 2px 8px; }
.key .holdover { background: rgba(230, 190, 0, 0.30); }
.key .nocontact { background: rgba(220, 40, 40, 0.30); }
.series { display: flex; flex-wrap: wrap; gap: 4px 12px; margin: 2px 0; font-size: 13px; }
.series span { border-left: 14px solid; padding-left: 4px; }
figcaption { font-size: 12px; color: #444; }
.note { font-weight: bold; }
.readout { min-height: 1.2em; color: #333; overflow-wrap: anywhere; }
.lane { display: block; width: 100%; height: 42px; }
table.events { border-collapse: collapse; font-size: 13px; margin: 6px 0; width: 100%; table-layout: fixed; }
table.events th, table.events td { text-align: left; padding: 2px 6px; border-bottom: 1px solid #ddd; overflow-wrap: anywhere; vertical-align: top; }
table.events th:first-child, table.events td:first-child { width: 11em; }
table.events tr.contact td:last-child { color: #a8321f; }
table.events tr.alarm td:last-child { color: #8a5a00; }
table.events tbody { display: block; max-height: 16em; overflow-y: auto; }
table.events thead, table.events tbody tr { display: table; width: 100%; table-layout: fixed; }
.quiet { color: #555; font-size: 13px; margin: 4px 0; }
.stats { display: grid; grid-template-columns: repeat(auto-fill, minmax(9em, 1fr)); gap: 6px; margin: 6px 0; }
.stats div { background: #fff; border: 1px solid #ddd; padding: 4px 8px; }
.stats dt { font-size: 12px; color: #555; }
.stats dd { margin: 0; font-variant-numeric: tabular-nums; }
.dygraph-axis-label { color: #333; }
.dygraph-axis-label-x, .dygraph-axis-label-y { font-size: 12px; }
@media (min-width: 1000px) {
  main { grid-template-columns: auto minmax(0, 1fr); gap: 24px; }
  #screen.zoom1 { width: 240px; }
  #screen.zoom2 { width: 480px; }
  .values { max-width: none; }
}
@media (max-width: 600px) {
  body { padding: 10px; }
  .values li:first-child { font-size: 24px; }
}
)css";

}  // namespace skv::metrics
