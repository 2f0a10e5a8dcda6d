// The pure-JavaScript npm tracer (its default options) as a peer of our trace,
// run as a whole process. The image is decoded with the other peer's native
// reader: the tracer ships only a slow JavaScript PNG reader and no JPEG one.
// usage: node imagetracer_peer.mjs <image file> <out.svg>
import { createRequire } from 'node:module';
import { readFileSync, writeFileSync } from 'node:fs';

const require = createRequire(import.meta.url);
const { readImageSync } = require('@neplex/vectorizer');
const ImageTracer = require('imagetracerjs');

const [file, out] = process.argv.slice(2);
const image = readImageSync(readFileSync(file));
const data = { width: image.width, height: image.height, data: new Uint8ClampedArray(image.pixels) };
writeFileSync(out, ImageTracer.imagedataToSVG(data, 'default'));
