/*
 * Three ready-made JavaScript test scripts, held as raw string literals for a template engine to
 * fill in. Text in double braces is replaced or dropped when a script is made, and the rest is
 * copied as it stands. The views point at string literals, so they stay valid for the whole
 * program. The three share the base URL line and the optional cloud block, so a change to either
 * has to be made in each script.
 */
#include "cli/new_templates.h"

namespace vexa::cli {

// The script starts right after the opening parenthesis, so the output has no blank first line.
// The if opens at the end of the duration line and its end follows the block's last comma, so
// without a project the text runs from "duration: '30s'," straight to "};" with no gap.
const std::string_view k_minimal_template = R"TEMPLATE(import http from 'vexa/http';
import { check, sleep } from 'vexa';

const BASE_URL = __ENV.BASE_URL || 'https://demo.orlune.cloud';

export const options = {
  vus: 10,
  duration: '30s',{{ if .ProjectID }}
  cloud: {
    projectID: {{ .ProjectID }},
    name: "{{ .ScriptName }}",
  },{{ end }}
};

export default function () {
  const res = http.get(BASE_URL);
  check(res, { 'status is 200': (r) => r.status === 200 });
  sleep(1);
}
)TEMPLATE";

// The stages last 10, 20 and 1 seconds, 31 in all. Expressions such as ${BASE_URL} belong to
// JavaScript and are evaluated when the script runs; only double braces are read by the template,
// so script code added here must not contain them by accident.
const std::string_view k_protocol_template = R"TEMPLATE(import http from 'vexa/http';
import exec from 'vexa/execution';
import { check, sleep } from 'vexa';

const BASE_URL = __ENV.BASE_URL || 'https://demo.orlune.cloud';

export const options = {
  stages: [
    { duration: '10s', target: 5 },
    { duration: '20s', target: 10 },
    { duration: '1s', target: 0 },
  ],
  thresholds: {
    http_req_failed: ['rate<0.01'],
    http_req_duration: ['p(95)<500', 'p(99)<1000'],
  },{{ if .ProjectID }}
  cloud: {
    projectID: {{ .ProjectID }},
    name: "{{ .ScriptName }}",
  },{{ end }}
};

export function setup() {
  const res = http.get(BASE_URL);
  if (res.status !== 200) {
    exec.test.abort(`Got unexpected status code ${res.status} when trying to setup. Exiting.`);
  }
}

export default function () {
  const preferences = {
    maxCaloriesPerSlice: 500,
    mustBeVegetarian: false,
    excludedIngredients: ['pepperoni'],
    maxNumberOfToppings: 6,
    minNumberOfToppings: 2,
  };

  const res = http.post(`${BASE_URL}/api/recommendations`, JSON.stringify(preferences), {
    headers: {
      'Content-Type': 'application/json',
      Authorization: 'token abcdef0123456789',
    },
  });

  check(res, { 'status is 200': (r) => r.status === 200 });
  console.log(`${res.json().name} (${res.json().ingredients.length} ingredients)`);
  sleep(1);
}
)TEMPLATE";

// Text is awaited into checkData before each check, so the check compares a string and not a
// promise. The finally block closes the page on the failing path as well.
const std::string_view k_browser_template = R"TEMPLATE(import http from 'vexa/http';
import exec from 'vexa/execution';
import { browser } from 'vexa/browser';
import { check, fail, sleep } from 'vexa';

const BASE_URL = __ENV.BASE_URL || 'https://demo.orlune.cloud';

export const options = {
  scenarios: {
    ui: {
      executor: 'shared-iterations',
      vus: 1,
      iterations: 1,
      options: {
        browser: {
          type: 'chromium',
        },
      },
    },
  },{{ if .ProjectID }}
  cloud: {
    projectID: {{ .ProjectID }},
    name: "{{ .ScriptName }}",
  },{{ end }}
};

export function setup() {
  const res = http.get(BASE_URL);
  if (res.status !== 200) {
    exec.test.abort(`Got unexpected status code ${res.status} when trying to setup. Exiting.`);
  }
}

export default async function () {
  let checkData;
  const page = await browser.newPage();

  try {
    await page.goto(BASE_URL);

    checkData = await page.locator('h1').textContent();
    check(page, {
      header: checkData === 'Looking to break out of your pizza routine?',
    });

    await page.locator('//button[. = "Pizza, Please!"]').click();
    await page.waitForTimeout(500);

    await page.screenshot({ path: 'screenshot.png' });

    checkData = await page.locator('div#recommendations').textContent();
    check(page, {
      recommendation: checkData !== '',
    });
  } catch (error) {
    fail(`Browser iteration failed: ${error.message}`);
  } finally {
    await page.close();
  }

  sleep(1);
}
)TEMPLATE";

}  // namespace vexa::cli
