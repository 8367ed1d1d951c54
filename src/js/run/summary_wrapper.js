(function () {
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
