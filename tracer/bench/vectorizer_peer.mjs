// The npm colour tracer as a peer of our trace: traces a raw RGBA file and
// prints the milliseconds of the trace itself (best of `runs`) and the path count.
// usage: node vectorizer_peer.mjs <rgba file> <width> <height> <out.svg> [runs]
import { createRequire } from 'node:module';
import { readFileSync, writeFileSync } from 'node:fs';

const require = createRequire(import.meta.url);
const { vectorizeRawSync, Preset } = require('@neplex/vectorizer');

const [file, width, height, out, runs = '1'] = process.argv.slice(2);
const pixels = readFileSync(file);
const size = { width: Number(width), height: Number(height) };
let best = Infinity;
let svg = '';
for (let i = 0; i < Number(runs); ++i) {
  const start = process.hrtime.bigint();
  svg = vectorizeRawSync(pixels, size, Preset.Poster);
  best = Math.min(best, Number(process.hrtime.bigint() - start) / 1e6);
}
writeFileSync(out, svg);
console.log(`${best} ${(svg.match(/<path/g) || []).length}`);
