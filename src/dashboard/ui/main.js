// The dashboard page: reads the run's events live from the server's event stream, or, in an
// exported report, from the data inlined in the page, and draws them.
import uPlot from 'uplot';
import uPlotStyle from 'uplot/dist/uPlot.min.css';

const style = document.createElement('style');
style.textContent = uPlotStyle;
document.head.appendChild(style);

const state = {
  aggregates: {},
  metrics: {},
  // Every announced metric name, sorted: the order of the value lists.
  names: [],
  thresholds: {},
  failed: {},
  latest: {},
  snapshots: 0,
};

// Each chart: its title, the lines drawn (metric, aggregate, label) and how a value is shown.
const chartDefinitions = [
  { id: 'request-rate', title: 'Request rate (per second)', lines: [['http_reqs', 'rate', 'requests/s']] },
  {
    id: 'latency',
    title: 'Request duration (ms)',
    lines: [
      ['http_req_duration', 'avg', 'avg'],
      ['http_req_duration', 'med', 'median'],
      ['http_req_duration', 'p(90)', 'p(90)'],
      ['http_req_duration', 'p(95)', 'p(95)'],
      ['http_req_duration', 'p(99)', 'p(99)'],
    ],
  },
  { id: 'failures', title: 'Failed requests (%)', lines: [['http_req_failed', 'rate', 'failed']], scale: 100 },
  { id: 'vus', title: 'Virtual users', lines: [['vus', 'value', 'VUs']] },
  { id: 'checks', title: 'Checks passed (%)', lines: [['checks', 'rate', 'passed']], scale: 100 },
];
const colors = ['#3465a4', '#4e9a06', '#c4a000', '#ce5c00', '#a40000'];

// The figures of the whole run: metric, aggregate, label and how a value is shown.
const figureDefinitions = [
  ['http_reqs', 'count', 'Requests', (v) => String(v)],
  ['http_reqs', 'rate', 'Request rate', (v) => `${v.toFixed(2)}/s`],
  ['http_req_duration', 'avg', 'Duration avg', (v) => `${v.toFixed(2)} ms`],
  ['http_req_duration', 'p(95)', 'Duration p(95)', (v) => `${v.toFixed(2)} ms`],
  ['http_req_failed', 'rate', 'Failed', (v) => `${(v * 100).toFixed(2)} %`],
  ['iterations', 'count', 'Iterations', (v) => String(v)],
  ['vus', 'value', 'VUs', (v) => String(v)],
  ['checks', 'rate', 'Checks passed', (v) => `${(v * 100).toFixed(2)} %`],
];

const charts = chartDefinitions.map((definition) => {
  const section = document.createElement('div');
  section.className = 'chart';
  section.id = `chart-${definition.id}`;
  section.dataset.points = '0';
  const heading = document.createElement('h2');
  heading.textContent = definition.title;
  section.appendChild(heading);
  document.getElementById('charts').appendChild(section);
  const series = [{}].concat(
    definition.lines.map(([, , label], index) => ({ label, stroke: colors[index % colors.length], width: 2 })),
  );
  const data = [[]].concat(definition.lines.map(() => []));
  const plot = new uPlot({ width: 460, height: 220, series, scales: { x: { time: true } } }, data, section);
  return { definition, section, plot, data };
});

function valueOf(values, metric, aggregate) {
  const index = state.names.indexOf(metric);
  if (index < 0 || !values || !values[index] || values[index].length === 0) return undefined;
  const type = state.metrics[metric] && state.metrics[metric].type;
  const names = state.aggregates[type] || [];
  const position = names.indexOf(aggregate);
  return position < 0 ? undefined : values[index][position];
}

function addSnapshot(values) {
  state.snapshots += 1;
  document.body.dataset.snapshots = String(state.snapshots);
  const time = valueOf(values, 'time', 'value');
  if (time === undefined) return;
  for (const chart of charts) {
    chart.data[0].push(time / 1000);
    chart.definition.lines.forEach(([metric, aggregate], index) => {
      const value = valueOf(values, metric, aggregate);
      chart.data[index + 1].push(value === undefined ? null : value * (chart.definition.scale || 1));
    });
    chart.plot.setData(chart.data);
    chart.section.dataset.points = String(chart.data[0].length);
  }
}

function showFigures(values) {
  const container = document.getElementById('figures');
  container.textContent = '';
  for (const [metric, aggregate, label, format] of figureDefinitions) {
    const value = valueOf(values, metric, aggregate);
    if (value === undefined) continue;
    const figure = document.createElement('div');
    figure.className = 'figure';
    figure.id = `figure-${metric}-${aggregate}`.replace(/[^a-z0-9_-]/gi, '_');
    const labelElement = document.createElement('div');
    labelElement.className = 'label';
    labelElement.textContent = label;
    const valueElement = document.createElement('div');
    valueElement.className = 'value';
    valueElement.textContent = format(value);
    figure.append(labelElement, valueElement);
    container.appendChild(figure);
  }
}

function showThresholds() {
  const rows = document.getElementById('threshold-rows');
  rows.textContent = '';
  for (const [metric, expressions] of Object.entries(state.thresholds)) {
    for (const expression of expressions) {
      const failed = (state.failed[metric] || []).includes(expression);
      const row = document.createElement('tr');
      for (const text of [metric, expression, failed ? 'failed' : 'passed']) {
        const cell = document.createElement('td');
        cell.textContent = text;
        row.appendChild(cell);
      }
      row.className = failed ? 'failed' : 'passed';
      rows.appendChild(row);
    }
  }
}

function setState(text) {
  document.getElementById('state').textContent = text;
  document.body.dataset.state = text;
}

const handlers = {
  config(data) {
    if (data && typeof data.title === 'string') document.getElementById('title').textContent = data.title;
  },
  param(data) {
    state.aggregates = data.aggregates || {};
    state.thresholds = data.thresholds || {};
    if (data.scriptPath) document.getElementById('script').textContent = data.scriptPath;
    showThresholds();
  },
  start() {
    setState('running');
  },
  metric(data) {
    Object.assign(state.metrics, data);
    state.names = Object.keys(state.metrics).sort();
  },
  cumulative(data) {
    state.latest = data;
    showFigures(data);
  },
  threshold(data) {
    state.failed = data || {};
    showThresholds();
  },
  snapshot(data) {
    addSnapshot(data);
  },
  stop() {
    setState('stopped');
  },
};

function handle(name, data) {
  const handler = handlers[name];
  if (handler) handler(data);
}

async function readReport(text) {
  const bytes = Uint8Array.from(atob(text.trim()), (character) => character.charCodeAt(0));
  const stream = new Blob([bytes]).stream().pipeThrough(new DecompressionStream('gzip'));
  const lines = (await new Response(stream).text()).split('\n');
  // Snapshots come before the final cumulative line; the charts are drawn in that order.
  for (const line of lines) {
    if (!line) continue;
    const envelope = JSON.parse(line);
    handle(envelope.event, envelope.data);
  }
  setState('report');
}

function listen() {
  const endpoint = new URLSearchParams(window.location.search).get('endpoint') || '/';
  const source = new EventSource(`${endpoint.replace(/\/?$/, '/')}events`);
  for (const name of Object.keys(handlers)) {
    source.addEventListener(name, (event) => {
      handle(name, JSON.parse(event.data));
      // The run is over: closing the stream lets it end without waiting for this tab.
      if (name === 'stop') source.close();
    });
  }
  source.onerror = () => {
    if (document.body.dataset.state !== 'stopped') setState('disconnected');
  };
}

const inlined = document.getElementById('data').textContent;
if (inlined.trim()) {
  readReport(inlined).catch((error) => setState(`report error: ${error.message}`));
} else {
  listen();
}
