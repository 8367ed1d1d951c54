// A small load test of the local demo target that scripts/demo starts: two scenarios, checks,
// a group, a custom metric and thresholds.
import http from 'vexa/http';
import { check, group, sleep } from 'vexa';
import { Trend } from 'vexa/metrics';

const pageSize = new Trend('page_size');
const target = __ENV.TARGET || 'http://127.0.0.1:8080';

export const options = {
  scenarios: {
    browse: { executor: 'ramping-vus', startVUs: 1, stages: [{ duration: '5s', target: 20 }, { duration: '5s', target: 0 }] },
    api: { executor: 'constant-arrival-rate', rate: 50, timeUnit: '1s', duration: '10s', preAllocatedVUs: 5, exec: 'api' },
  },
  thresholds: {
    http_req_failed: ['rate<0.01'],
    http_req_duration: ['p(95)<200'],
    checks: ['rate>0.99'],
  },
};

export default function () {
  group('front page', () => {
    const response = http.get(`${target}/index.html`);
    check(response, { 'status is 200': (r) => r.status === 200 });
    pageSize.add(response.body.length);
  });
  sleep(0.2);
}

export function api() {
  const response = http.get(`${target}/api.json`);
  check(response, { 'api answers': (r) => r.status === 200 && r.json('ok') === true });
}
