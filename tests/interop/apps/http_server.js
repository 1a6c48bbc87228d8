// A tiny ledger-node stand-in on node's http module, with its default keep-alive policy: every
// request is read whole and answered 200 with a small JSON body; each is logged (arrival time,
// path, status, body) as one JSON line to the file named by INTEROP_LOG.
'use strict';
const fs = require('fs');
const http = require('http');

const log = fs.openSync(process.env.INTEROP_LOG, 'a');
const answer = '{"status":"ok"}';

const server = http.createServer((request, response) => {
  const arrival = Date.now() / 1000;
  const chunks = [];
  request.on('data', (chunk) => chunks.push(chunk));
  request.on('end', () => {
    response.writeHead(200, {
      'Content-Type': 'application/json',
      'Content-Length': Buffer.byteLength(answer),
    });
    response.end(answer);
    const line = JSON.stringify({
      t: arrival,
      target: request.url,
      status: 200,
      body: Buffer.concat(chunks).toString('utf8'),
    });
    fs.writeSync(log, line + '\n');
  });
});
server.listen(8080, '127.0.0.1');
process.on('SIGTERM', () => server.close(() => process.exit(0)));
setTimeout(() => process.exit(0), 600000).unref();
