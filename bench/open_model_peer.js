// The peer of the scheduling benchmarks: Node.js doing the same work with its own timers, no script
// isolation and no metrics, so vexa's scheduling cost and precision can be read beside it.
//
//   node open_model_peer.js rate <iterations/s> <seconds> <url>   open model: GET url at a fixed start rate
//   node open_model_peer.js sleep <loops> <seconds>               closed model: loops of a one-second sleep
//
// Prints one JSON line: iterations, dropped (never, Node has no VU limit), p99 start jitter in ms
// (rate mode: actual start minus scheduled start), and the loops' iterations per second (sleep mode).
"use strict";
const http = require("http");

const [mode, countText, secondsText, url] = process.argv.slice(2);
const seconds = Number(secondsText);
const agent = new http.Agent({ keepAlive: true, maxSockets: 1000 });

function percentile(sorted, fraction) {
  if (sorted.length === 0) return null;
  return sorted[Math.min(sorted.length - 1, Math.floor(fraction * sorted.length))];
}

function get(target) {
  return new Promise((resolve) => {
    const request = http.get(target, { agent }, (response) => {
      response.resume();
      response.on("end", resolve);
    });
    request.on("error", resolve);
  });
}

async function openModel(rate) {
  const total = rate * seconds;
  const interval = 1000 / rate;
  const jitters = [];
  const pending = [];
  const start = performance.now();
  let next = 0;
  await new Promise((done) => {
    const tick = () => {
      const now = performance.now();
      while (next < total && start + next * interval <= now) {
        jitters.push(now - (start + next * interval));
        pending.push(get(url));
        next++;
      }
      if (next >= total) return done();
      setTimeout(tick, Math.max(0, start + next * interval - performance.now()));
    };
    tick();
  });
  await Promise.all(pending);
  jitters.sort((a, b) => a - b);
  const elapsed = (performance.now() - start) / 1000;
  return { iterations: total, dropped: 0, rate: total / elapsed, p99_jitter_ms: percentile(jitters, 0.99) };
}

async function sleepLoops(loops) {
  let iterations = 0;
  const end = performance.now() + seconds * 1000;
  const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  const loop = async () => {
    while (performance.now() < end) {
      await sleep(1000);
      iterations++;
    }
  };
  const start = performance.now();
  await Promise.all(Array.from({ length: loops }, loop));
  return { iterations, rate: iterations / ((performance.now() - start) / 1000) };
}

(mode === "rate" ? openModel(Number(countText)) : sleepLoops(Number(countText))).then((result) => {
  console.log(JSON.stringify(result));
  agent.destroy();
});
