// A real HTTP/2 server for the HTTP client's tests: node's own, over TLS, HTTP/1.1 refused.
// Arguments: certificate file, key file, and the idle time in ms after which a quiet
// session is ended (a GOAWAY, then the connection closed, as servers do after their idle
// time). It prints "port N" once listening, "request N S" for each request (its number,
// the number of its session) and "closed S" once a session has ended.
"use strict";
const fs = require("fs");
const http2 = require("http2");

const [certificate, key, idle] = process.argv.slice(2);
const server = http2.createSecureServer({
  cert: fs.readFileSync(certificate),
  key: fs.readFileSync(key),
  allowHTTP1: false,
});
let sessions = 0;
let requests = 0;
server.on("session", (session) => {
  const id = ++sessions;
  session.setTimeout(Number(idle), () => session.destroy());
  session.on("close", () => console.log(`closed ${id}`));
  session.on("stream", (stream) => {
    const number = ++requests;
    console.log(`request ${number} ${id}`);
    stream.on("data", () => {});
    stream.on("end", () => {
      stream.respond({ ":status": 200, "content-type": "application/json" });
      stream.end(JSON.stringify({ request: number }));
    });
  });
});
server.listen(0, "127.0.0.1", () => console.log(`port ${server.address().port}`));
