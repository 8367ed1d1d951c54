// The peer of the WebSocket benchmark: CONNECTIONS sockets, each echoing a small message as fast
// as the server answers for SECONDS seconds; prints the messages received.
const WebSocket = require(process.argv[2]);
const [url, connections, seconds] = [process.argv[3], Number(process.argv[4]), Number(process.argv[5])];
let received = 0;
let open = connections;
const end = Date.now() + seconds * 1000;
for (let index = 0; index < connections; index++) {
  const socket = new WebSocket(url, { perMessageDeflate: false });
  socket.on('open', () => socket.send('hello'));
  socket.on('message', () => {
    received++;
    if (Date.now() < end) socket.send('hello');
    else socket.close();
  });
  socket.on('close', () => {
    if (--open === 0) console.log(received);
  });
}
