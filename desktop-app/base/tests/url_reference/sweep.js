// Writes the reference parser's answers for every assigned code point (of its own Unicode
// version) in a few host shapes, one JSON line per code point:
//   [code point, its Punycode, [href or null, ...]]   answers in the order of the shapes
// The first line is {"unicode": version, "shapes": [...]}, the shapes with "{}" where the
// code point goes and "{xn}" where its Punycode goes. Private-use code points, which UTS #46
// refuses alike everywhere, go through the first two shapes only.
"use strict";
const { parseURL, serializeURL } = require("whatwg-url");
const punycode = require("punycode/");
const tr46Version = require("tr46/package.json").unicodeVersion;

const shapes = [
  "http://{}/", // alone: leading marks, mapping to nothing or to symbols, refused code points
  "http://a{}/", // after a letter: composition, marks, joiners after a non-virama
  "http://\u05D0{}/", // inside a right-to-left label: bidi rules 2, 3 and 4
  "http://{}.\u05D0/", // a label of its own in a bidi domain: bidi rules 1, 5 and 6
  "http://\u00E9.xn--{xn}/", // as Punycode: a decoded label must be valid, not just mapped
  "http://{}\u200C\u0628/", // before a zero width non-joiner: virama and joining types
];

// The Unicode version of the code points swept is the one of the reference's tables.
const unicode = process.versions.unicode;
if (tr46Version.split(".").slice(0, 2).join(".") !== unicode.split(".").slice(0, 2).join(".")) {
  process.stderr.write(`node's Unicode ${unicode} is not the reference's ${tr46Version}\n`);
  process.exit(2);
}

const assigned = /\p{Assigned}/u;
const privateUse = /\p{Co}/u;
const out = [JSON.stringify({ unicode: tr46Version, shapes })];
const flush = () => {
  process.stdout.write(out.join("\n") + "\n");
  out.length = 0;
};
for (let cp = 0; cp <= 0x10FFFF; ++cp) {
  if (cp >= 0xD800 && cp <= 0xDFFF) {
    continue;
  }
  const text = String.fromCodePoint(cp);
  if (!assigned.test(text)) {
    continue;
  }
  const xn = punycode.encode(text);
  const answers = shapes.slice(0, privateUse.test(text) ? 2 : shapes.length).map((shape) => {
    const url = parseURL(shape.replace("{xn}", () => xn).replace("{}", () => text));
    return url === null ? null : serializeURL(url);
  });
  out.push(JSON.stringify([cp, xn, answers]));
  if (out.length >= 8192) {
    flush();
  }
}
flush();
