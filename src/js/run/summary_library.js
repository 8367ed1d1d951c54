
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
