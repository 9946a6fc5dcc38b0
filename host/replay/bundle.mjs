// Bundles the replay page's script with three.js into one file: node bundle.mjs ENTRY OUT
import { build } from 'esbuild';

const [entry, outfile] = process.argv.slice(2);
await build({
  entryPoints: [entry],
  outfile,
  bundle: true,
  minify: true,
  format: 'iife',
  legalComments: 'eof',
  logLevel: 'warning',
});
