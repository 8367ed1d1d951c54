// The JavaScript peer of bench/grpc/run: Node.js with @grpc/grpc-js and @grpc/proto-loader keeps
// a number of unary calls of Echo/Unary in flight on one channel for a duration, then prints the
// number of calls that succeeded and failed.
//   node node_client.js PACKAGES_DIR PROTO ADDRESS CONCURRENCY SECONDS
const path = require('node:path');
const [packagesText, protoFile, address, concurrencyText, secondsText] = process.argv.slice(2);
const packagesDir = path.resolve(packagesText);
const grpc = require(path.join(packagesDir, '@grpc/grpc-js'));
const protoLoader = require(path.join(packagesDir, '@grpc/proto-loader'));

const definition = protoLoader.loadSync(protoFile, { keepCase: true, defaults: true });
const Echo = grpc.loadPackageDefinition(definition).vexa.test.Echo;
const client = new Echo(address, grpc.credentials.createInsecure());
const end = Date.now() + Number(secondsText) * 1000;
const request = { x: 1, name: 'bench', values: [1, 2, 3] };
let succeeded = 0;
let failed = 0;
let running = Number(concurrencyText);

function call() {
  client.Unary(request, (error) => {
    if (error) failed++; else succeeded++;
    if (Date.now() < end) { call(); return; }
    if (--running === 0) {
      console.log(`${succeeded} ${failed}`);
      client.close();
    }
  });
}

client.waitForReady(Date.now() + 10000, (error) => {
  if (error) { console.error(String(error)); process.exit(1); }
  for (let i = 0; i < running; i++) call();
});
