#include "js/run/summary_library.h"

namespace vexa::js {

namespace {

// Colours, widths, value rendering and metric lines shared by both renderers.
constexpr std::string_view k_shared_code = R"js(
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
)js";

// The renderer of the report object.
constexpr std::string_view k_text_summary_code = R"js(
function summaryNameColumnWidth(report, firstLevel) {
  var widest = 0;
  function visitMetrics(metrics) {
    Object.keys(metrics || {}).forEach(function (category) {
      Object.keys(metrics[category] || {}).forEach(function (name) {
        widest = Math.max(widest, displayWidth(metricDisplayName(name)));
      });
    });
  }
  function visitGroup(group) {
    if (!group) return;
    visitMetrics(group.metrics);
    Object.keys(group.groups || {}).forEach(function (name) {
      visitGroup(group.groups[name]);
    });
  }
  visitMetrics(report.metrics);
  Object.keys(report.groups || {}).forEach(function (name) {
    visitGroup(report.groups[name]);
  });
  Object.keys(report.scenarios || {}).forEach(function (name) {
    visitGroup(report.scenarios[name]);
  });
  return firstLevel.indentWidth() + widest;
}

function renderSummaryChecks(checks, context, options, formatter) {
  var metrics = checks.metrics || {};
  var list = [metrics.checks_total, metrics.checks_succeeded, metrics.checks_failed].filter(function (metric) {
    return metric !== undefined && metric !== null;
  });
  var widths = measureMetricLines(list, options);
  var widest = 0;
  list.forEach(function (metric) {
    widest = Math.max(widest, displayWidth(metricDisplayName(metric.name)));
  });
  var nameWidth = context.indentWidth() + widest;
  var lines = list.map(function (metric) {
    return metricLine(metric, context, nameWidth, widths, options, formatter);
  });
  lines.push('');
  (checks.ordered_checks || []).forEach(function (check) {
    lines = lines.concat(checkLines(check, context, formatter));
  });
  return lines;
}

function renderSummaryMetrics(metrics, context, nameWidth, options, formatter) {
  var all = [];
  SUMMARY_CATEGORY_ORDER.forEach(function (key) {
    var block = metrics[key] || {};
    Object.keys(block).forEach(function (name) {
      all.push(block[name]);
    });
  });
  var widths = measureMetricLines(all, options);
  var lines = [];
  SUMMARY_CATEGORY_ORDER.forEach(function (key) {
    var block = metrics[key] || {};
    var names = Object.keys(block).sort(compareMetricNames);
    if (names.length === 0) return;
    lines.push(context.indent(formatter.bold(key.toUpperCase())));
    names.forEach(function (name) {
      lines.push(metricLine(block[name], context, nameWidth, widths, options, formatter));
    });
    lines.push('');
  });
  return lines;
}

// Checks, metrics and (when asked) nested groups, one level deeper than the group's title.
function renderSummaryGroup(group, titleContext, nameWidth, options, formatter, withNestedGroups) {
  var content = titleContext.deeper();
  var lines = [];
  if (group.checks) {
    lines = lines.concat(renderSummaryChecks(group.checks, content, options, formatter));
    lines.push('');
  }
  lines = lines.concat(renderSummaryMetrics(group.metrics || {}, content, nameWidth, options, formatter));
  if (!withNestedGroups) return lines;
  Object.keys(group.groups || {}).forEach(function (name) {
    var nested = content.deeper();
    lines.push(titleLine(nested, formatter, '\u21b3', 'GROUP: ' + name));
    lines = lines.concat(renderSummaryGroup(group.groups[name], nested, nameWidth, options, formatter, true));
  });
  return lines;
}

function thresholdValueText(aggregation, metric, options) {
  var values = metric.values || {};
  var unit = options.summaryTimeUnit;
  switch (metric.type) {
    case 'trend':
      return trendStatText(aggregation, values[aggregation], metric, options);
    case 'counter':
      return aggregation === 'count'
        ? humanizeValue(values.count, metric, unit)
        : humanizeValue(values.rate, metric, unit) + '/s';
    default:
      return nonTrendParts(metric, options)[0];
  }
}

function renderSummaryThresholds(thresholds, context, options, formatter) {
  var lines = [];
  Object.keys(thresholds)
    .sort(compareMetricNames)
    .forEach(function (name) {
      var entry = thresholds[name];
      var metric = Object.assign({ name: name }, entry.metric);
      var brace = name.indexOf('{');
      var level = 1;
      var shown = name;
      if (brace > 0 && thresholds[name.substring(0, brace)] !== undefined) {
        level = 2;
        shown = name.substring(brace);
      }
      lines.push(context.indent(shown, level));
      (entry.thresholds || []).forEach(function (threshold) {
        var source = String(threshold.source).trim();
        var aggregation = source.split(/[=><]/)[0].trim();
        var mark = threshold.ok
          ? formatter.decorate('\u2713', SUMMARY_PALETTE.green)
          : formatter.decorate('\u2717', SUMMARY_PALETTE.red);
        var text =
          mark + ' ' + formatter.decorate("'" + source + "'", SUMMARY_PALETTE.white) + ' ' +
          formatter.decorate(aggregation, SUMMARY_PALETTE.white) + '=' +
          formatter.decorate(thresholdValueText(aggregation, metric, options), SUMMARY_PALETTE.cyan);
        lines.push(context.indent(text, level));
      });
      lines.push('');
    });
  return lines;
}

function textSummary(report, options) {
  var settings = summaryOptions(options);
  var formatter = summaryFormatter(settings.enableColors);
  var root = new RenderContext(0);
  var nameWidth = summaryNameColumnWidth(report, root.deeper());
  var items = [];
  function section(title, lines) {
    items.push(titleLine(root, formatter, '\u2588', title));
    lines.forEach(function (line) {
      items.push(line);
    });
    items.push('\n');
  }
  if (report.thresholds && Object.keys(report.thresholds).length > 0) {
    section('THRESHOLDS', renderSummaryThresholds(report.thresholds, root.deeper(), settings, formatter));
  }
  section(
    'TOTAL RESULTS',
    renderSummaryGroup({ checks: report.checks, metrics: report.metrics }, root, nameWidth, settings, formatter, false));
  Object.keys(report.groups || {}).forEach(function (name) {
    section('GROUP: ' + name, renderSummaryGroup(report.groups[name], root, nameWidth, settings, formatter, true));
  });
  Object.keys(report.scenarios || {})
    .sort()
    .forEach(function (name) {
      section('SCENARIO: ' + name, renderSummaryGroup(report.scenarios[name], root, nameWidth, settings, formatter, true));
    });
  return items.reduce(function (text, item) {
    return item === '\n' ? text + item : text + '\n' + item;
  }, '');
}
)js";

// The renderer of the older data object: the group tree with its checks, then every metric with a
// mark for its thresholds.
constexpr std::string_view k_legacy_summary_code = R"js(
function renderLegacyGroup(group, context, formatter, lines) {
  (group.checks || []).forEach(function (check) {
    checkLines(check, context, formatter).forEach(function (line) {
      lines.push(line);
    });
  });
  (group.groups || []).forEach(function (child) {
    lines.push('');
    lines.push(context.indent('\u2588 ' + child.name));
    lines.push('');
    renderLegacyGroup(child, context.deeper(), formatter, lines);
  });
}

function textSummary(data, options) {
  var settings = summaryOptions(options || (data && data.options));
  var formatter = summaryFormatter(settings.enableColors);
  var context = new RenderContext(1);
  var lines = [];
  renderLegacyGroup((data && data.root_group) || {}, context, formatter, lines);
  if (lines.length > 0) lines.push('');
  var metrics = (data && data.metrics) || {};
  var list = Object.keys(metrics)
    .sort(compareMetricNames)
    .map(function (name) {
      return Object.assign({ name: name }, metrics[name]);
    });
  var widths = measureMetricLines(list, settings);
  var widest = 0;
  list.forEach(function (metric) {
    widest = Math.max(widest, 2 + displayWidth(metricDisplayName(metric.name)));
  });
  var nameWidth = context.indentWidth() + widest;
  list.forEach(function (metric) {
    var mark = '  ';
    if (metric.thresholds) {
      var failed = Object.keys(metric.thresholds).some(function (source) {
        return !metric.thresholds[source].ok;
      });
      mark = failed
        ? formatter.decorate('\u2717', SUMMARY_PALETTE.red) + ' '
        : formatter.decorate('\u2713', SUMMARY_PALETTE.green) + ' ';
    }
    lines.push(metricLine(metric, context, nameWidth, widths, settings, formatter, mark));
  });
  return '\n' + lines.join('\n');
}
)js";

// Evaluates to the function that completes handleSummary's result. The library's declarations stay
// inside the closure, out of the script's global scope.
constexpr std::string_view k_wrapper_code = R"js((function () {
/*JSLIB_SUMMARY_CODE*/

  function legacyGroupAsObjects(group) {
    var groups = {};
    (group.groups || []).forEach(function (child) {
      groups[child.name] = legacyGroupAsObjects(child);
    });
    var checks = {};
    (group.checks || []).forEach(function (check) {
      checks[check.name] = check;
    });
    group.groups = groups;
    group.checks = checks;
    return group;
  }

  function legacyJsonSummary(data) {
    var copy = JSON.parse(JSON.stringify(data));
    delete copy.options;
    delete copy.state;
    var metrics = copy.metrics || {};
    Object.keys(metrics).forEach(function (name) {
      var metric = metrics[name];
      var values = metric.values || {};
      if (metric.thresholds) {
        var failed = {};
        Object.keys(metric.thresholds).forEach(function (source) {
          failed[source] = !metric.thresholds[source].ok;
        });
        values.thresholds = failed;
      }
      if (metric.type === 'rate' && Object.prototype.hasOwnProperty.call(values, 'rate')) {
        values.value = values.rate;
        delete values.rate;
      }
      metrics[name] = values;
    });
    if (copy.root_group) copy.root_group = legacyGroupAsObjects(copy.root_group);
    return JSON.stringify(copy, null, 4);
  }

  return function (summaryCallbackResult, jsonSummaryPath, data, report, options) {
    var result = summaryCallbackResult;
    if (!result) {
      result = { stdout: '\n' + textSummary(report, options) + '\n\n' };
    }
    if (jsonSummaryPath !== '') {
      result[jsonSummaryPath] = options.newMachineReadableSummary
        ? JSON.stringify(data, null, 4)
        : legacyJsonSummary(data);
    }
    return result;
  };
})();
)js";

}  // namespace

const std::string& summary_library_code() {
  static const std::string code = std::string(k_shared_code) + std::string(k_text_summary_code);
  return code;
}

const std::string& legacy_summary_library_code() {
  static const std::string code = std::string(k_shared_code) + std::string(k_legacy_summary_code);
  return code;
}

std::string_view summary_wrapper_code() { return k_wrapper_code; }

std::string summary_wrapper_with(std::string_view library) {
  std::string code(k_wrapper_code);
  const auto marker = code.find(k_summary_code_marker);
  if (marker != std::string::npos) code.replace(marker, k_summary_code_marker.size(), library);
  return code;
}

}  // namespace vexa::js
