// Bundles the dashboard page into one script with esbuild: node build.mjs <output folder> <node_modules folder>.
// Writes index.html and dashboard.js; a report inlines dashboard.js, so "</script" never appears in it.
import { createRequire } from 'node:module';
import { copyFileSync, mkdirSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const [outputDirectory, modulesDirectory] = process.argv.slice(2);
const here = dirname(fileURLToPath(import.meta.url));
const require = createRequire(join(modulesDirectory, 'noop.js'));
const esbuild = require('esbuild');

mkdirSync(outputDirectory, { recursive: true });
const result = await esbuild.build({
  entryPoints: [join(here, 'main.js')],
  bundle: true,
  minify: true,
  format: 'iife',
  target: ['chrome100', 'firefox100', 'safari15'],
  nodePaths: [modulesDirectory],
  loader: { '.css': 'text' },
  write: false,
  legalComments: 'none',
  logLevel: 'warning',
});
const script = result.outputFiles[0].text.replaceAll('</script', '<\\/script');
writeFileSync(join(outputDirectory, 'dashboard.js'), script);
copyFileSync(join(here, 'index.html'), join(outputDirectory, 'index.html'));
