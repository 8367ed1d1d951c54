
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
