
var SUMMARY_PALETTE = {
  black: 30, red: 31, green: 32, yellow: 33, blue: 34, magenta: 35, cyan: 36, white: 37,
  brightRed: 91, brightGreen: 92, brightYellow: 93,
};
var SUMMARY_STYLES = { bold: 1, faint: 2, underline: 4, reversed: 7 };
var SUMMARY_DEFAULT_TREND_STATS = ['avg', 'min', 'med', 'max', 'p(90)', 'p(95)'];
var SUMMARY_CATEGORY_ORDER = ['custom', 'http', 'execution', 'network', 'browser', 'web_vitals', 'grpc', 'websocket'];
var SUMMARY_ANSI_PATTERN = /\x1b\[[0-9;]*m/g;

function summaryOptions(options) {
  var given = options || {};
  return {
    summaryTrendStats: Array.isArray(given.summaryTrendStats) ? given.summaryTrendStats : SUMMARY_DEFAULT_TREND_STATS,
    summaryTimeUnit: given.summaryTimeUnit || '',
    enableColors: !!given.enableColors,
  };
}

// decorate(text, colour, ...styles): the styles' codes, then the colour's, when colours are on.
function summaryFormatter(enableColors) {
  return {
    decorate: function (text, color) {
      if (!enableColors) return text;
      var codes = [];
      for (var i = 2; i < arguments.length; i++) codes.push(arguments[i]);
      codes.push(color);
      return '\x1b[' + codes.join(';') + 'm' + text + '\x1b[0m';
    },
    bold: function (text) {
      return enableColors ? '\x1b[1m' + text + '\x1b[0m' : text;
    },
  };
}

// Characters as a terminal shows them: escape sequences take no room, compatibility forms count once.
function displayWidth(text) {
  return Array.from(String(text).replace(SUMMARY_ANSI_PATTERN, '').normalize('NFKC')).length;
}

function padToWidth(text, width) {
  var missing = width - displayWidth(text);
  return missing > 0 ? text + ' '.repeat(missing) : text;
}

// Cuts off (never rounds) after `digits` decimals. Rounding the scaled value to 15 significant
// digits first keeps binary noise such as 0.29 * 100 = 28.999999999999996 from losing a cent.
function truncateDecimals(value, digits) {
  var factor = Math.pow(10, digits);
  return Math.trunc(Number((value * factor).toPrecision(15))) / factor;
}

function humanizeBytes(bytes) {
  var units = ['B', 'kB', 'MB', 'GB', 'TB', 'PB', 'EB', 'ZB', 'YB'];
  if (bytes < 10) return bytes + ' B';
  var exponent = 0;
  var scaled = bytes;
  while (scaled >= 1000 && exponent < units.length - 1) {
    scaled /= 1000;
    exponent++;
  }
  var rounded = Math.round(scaled * 10) / 10;
  return (rounded < 10 ? rounded.toFixed(1) : rounded.toFixed(0)) + ' ' + units[exponent];
}

function humanizeGenericDuration(milliseconds) {
  if (milliseconds === 0) return '0s';
  if (milliseconds < 0.001) return Math.trunc(milliseconds * 1000000) + 'ns';
  if (milliseconds < 1) return truncateDecimals(milliseconds * 1000, 2) + '\u00b5s';
  if (milliseconds < 1000) return truncateDecimals(milliseconds, 2) + 'ms';
  var text = '';
  if (milliseconds >= 3600000) text += Math.trunc(milliseconds / 3600000) + 'h';
  if (milliseconds >= 60000) text += (Math.trunc(milliseconds / 60000) % 60) + 'm';
  var seconds = (milliseconds % 60000) / 1000;
  seconds = milliseconds <= 60000 ? truncateDecimals(seconds, 2) : Math.trunc(seconds);
  return text + seconds + 's';
}

function humanizeDuration(milliseconds, timeUnit) {
  switch (timeUnit) {
    case 's':
      return (milliseconds * 0.001).toFixed(2) + 's';
    case 'ms':
      return milliseconds.toFixed(2) + 'ms';
    case 'us':
      return (milliseconds * 1000).toFixed(2) + '\u00b5s';
    default:
      return humanizeGenericDuration(milliseconds);
  }
}

function humanizeValue(value, metric, timeUnit) {
  if (metric.type === 'rate') return truncateDecimals(value * 100, 2).toFixed(2) + '%';
  switch (metric.contains) {
    case 'data':
      return humanizeBytes(value);
    case 'time':
      return humanizeDuration(value, timeUnit);
    default:
      return String(Number(Number(value).toFixed(6)));
  }
}

// By the name before "{", in the locale's order, then by the rest: submetrics follow their parent.
function compareMetricNames(left, right) {
  var leftBrace = left.indexOf('{');
  var rightBrace = right.indexOf('{');
  var leftBase = leftBrace < 0 ? left : left.substring(0, leftBrace);
  var rightBase = rightBrace < 0 ? right : right.substring(0, rightBrace);
  var byBase = leftBase.localeCompare(rightBase);
  if (byBase !== 0) return byBase;
  var leftRest = leftBrace < 0 ? '' : left.substring(leftBrace);
  var rightRest = rightBrace < 0 ? '' : right.substring(rightBrace);
  return leftRest < rightRest ? -1 : leftRest > rightRest ? 1 : 0;
}

function metricDisplayName(name) {
  var brace = name.indexOf('{');
  if (brace < 0) return name;
  var end = name.lastIndexOf('}');
  return '  { ' + name.substring(brace + 1, end > brace ? end : name.length) + ' }';
}

function RenderContext(baseLevel) {
  this.baseLevel = baseLevel;
}
RenderContext.prototype.indentWidth = function (level) {
  return 2 * (this.baseLevel + (level === undefined ? 1 : level));
};
RenderContext.prototype.indent = function (text, level) {
  return ' '.repeat(this.indentWidth(level)) + text;
};
RenderContext.prototype.deeper = function () {
  return new RenderContext(this.baseLevel + 1);
};

function titleLine(context, formatter, prefix, title) {
  return context.indent(prefix + ' ' + formatter.bold(title) + ' ' + '\n');
}

function trendStatText(stat, value, metric, options) {
  if (value === undefined || value === null) return '-';
  return stat === 'count' ? String(value) : humanizeValue(value, metric, options.summaryTimeUnit);
}

// The main value and the extra values of a metric that is not a trend.
function nonTrendParts(metric, options) {
  var values = metric.values || {};
  var unit = options.summaryTimeUnit;
  switch (metric.type) {
    case 'counter':
      return [humanizeValue(values.count, metric, unit), [humanizeValue(values.rate, metric, unit) + '/s']];
    case 'gauge':
      return [
        humanizeValue(values.value, metric, unit),
        ['min=' + humanizeValue(values.min, metric, unit), 'max=' + humanizeValue(values.max, metric, unit)],
      ];
    case 'rate':
      return [humanizeValue(values.rate, metric, unit), [values.passes + ' out of ' + (values.passes + values.fails)]];
    default:
      return ['[no data]', []];
  }
}

// Column widths of metric lines rendered together.
function measureMetricLines(metrics, options) {
  var widths = { trend: {}, main: 0, extras: [] };
  metrics.forEach(function (metric) {
    if (metric.type === 'trend') {
      options.summaryTrendStats.forEach(function (stat) {
        var width = displayWidth(trendStatText(stat, (metric.values || {})[stat], metric, options));
        widths.trend[stat] = Math.max(widths.trend[stat] || 0, width);
      });
      return;
    }
    var parts = nonTrendParts(metric, options);
    widths.main = Math.max(widths.main, displayWidth(parts[0]));
    parts[1].forEach(function (extra, position) {
      widths.extras[position] = Math.max(widths.extras[position] || 0, displayWidth(extra));
    });
  });
  return widths;
}

function metricData(metric, widths, options, formatter) {
  var cyan = SUMMARY_PALETTE.cyan;
  if (metric.type === 'trend') {
    return options.summaryTrendStats
      .map(function (stat) {
        var text = trendStatText(stat, (metric.values || {})[stat], metric, options);
        return stat + '=' + formatter.decorate(padToWidth(text, widths.trend[stat]), cyan);
      })
      .join(' ');
  }
  var parts = nonTrendParts(metric, options);
  if (parts[1].length === 0) return parts[0];
  var text = formatter.decorate(padToWidth(parts[0], widths.main), cyan);
  if (parts[1].length === 1) return text + ' ' + formatter.decorate(parts[1][0], cyan, SUMMARY_STYLES.faint);
  parts[1].forEach(function (extra, position) {
    text += ' ' + formatter.decorate(padToWidth(extra, widths.extras[position]), cyan, SUMMARY_STYLES.faint);
  });
  return text;
}

// The name, dots up to the shared colon column, and the data; `mark` leads the name when given.
function metricLine(metric, context, nameWidth, widths, options, formatter, mark) {
  var name = (mark || '') + metricDisplayName(metric.name);
  var dots = Math.max(3, nameWidth - context.indentWidth() - displayWidth(name) + 3);
  var filler = formatter.decorate('.'.repeat(dots) + ':', SUMMARY_PALETTE.white, SUMMARY_STYLES.faint);
  return context.indent(name + filler + ' ' + metricData(metric, widths, options, formatter));
}

function checkLines(check, context, formatter) {
  if (check.fails === 0) return [context.indent(formatter.decorate('\u2713 ' + check.name, SUMMARY_PALETTE.green))];
  var percent = Math.floor((100 * check.passes) / (check.passes + check.fails));
  var detail = '\u21b3  ' + percent + '% \u2014 \u2713 ' + check.passes + ' / \u2717 ' + check.fails;
  return [
    context.indent(formatter.decorate('\u2717 ' + check.name, SUMMARY_PALETTE.red)),
    // One level past its check line at every depth (under nested groups too).
    ' '.repeat(context.indentWidth() + 2) + formatter.decorate(detail, SUMMARY_PALETTE.red),
  ];
}
