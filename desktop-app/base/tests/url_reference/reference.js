// Reads JSON lines {"input": ..., "base": ... or null} on stdin and writes for each one
// {"href": ...} or {"failure": true}, parsed by the reference URL parser.
"use strict";
const readline = require("node:readline");
const { URL } = require("whatwg-url");

const lines = readline.createInterface({ input: process.stdin, crlfDelay: Infinity });
const out = [];
lines.on("line", (line) => {
  if (line === "") {
    return;
  }
  const { input, base } = JSON.parse(line);
  let result;
  try {
    const url = base === null ? new URL(input) : new URL(input, base);
    result = { href: url.href };
  } catch {
    result = { failure: true };
  }
  out.push(JSON.stringify(result));
  if (out.length >= 4096) {
    process.stdout.write(out.join("\n") + "\n");
    out.length = 0;
  }
});
lines.on("close", () => {
  if (out.length > 0) {
    process.stdout.write(out.join("\n") + "\n");
  }
});
