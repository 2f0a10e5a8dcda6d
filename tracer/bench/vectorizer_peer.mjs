// The npm colour tracer (Poster preset) as a peer of our trace, run as a whole
// process: reads the image file, decodes it with the package's own reader,
// traces and writes the SVG. The harness times the process from outside.
// usage: node vectorizer_peer.mjs <image file> <out.svg>
import { createRequire } from 'node:module';
import { readFileSync, writeFileSync } from 'node:fs';

const require = createRequire(import.meta.url);
const { readImageSync, vectorizeRawSync, Preset } = require('@neplex/vectorizer');

const [file, out] = process.argv.slice(2);
const image = readImageSync(readFileSync(file));
const svg = vectorizeRawSync(Buffer.from(image.pixels), { width: image.width, height: image.height }, Preset.Poster);
writeFileSync(out, svg);
