// The echo server both clients of the WebSocket benchmark talk to: every message goes back as it
// came. Prints its port first; leaves when its input closes.
const { WebSocketServer } = require(process.argv[2]);
const server = new WebSocketServer({ host: '127.0.0.1', port: 0, perMessageDeflate: false });
server.on('connection', (socket) => {
  socket.on('message', (data, isBinary) => socket.send(data, { binary: isBinary }));
});
server.on('listening', () => console.log(server.address().port));
process.stdin.on('end', () => process.exit(0));
process.stdin.resume();
