// The Khronos glTF validator on each file named: node validate.mjs FILE...
// Fails on any error or warning and prints them; infos and hints are printed only.
import fs from 'node:fs';
import path from 'node:path';
import { fail, skip } from './browser.mjs';

let validator;
try {
  validator = (await import('gltf-validator')).default;
} catch (e) {
  skip(`gltf-validator is not installed (run 'npm ci' in the source tree): ${e.message}`);
}

let bad = 0;
for (const file of process.argv.slice(2)) {
  const bytes = new Uint8Array(fs.readFileSync(file));
  const report = await validator.validateBytes(bytes, {
    uri: path.basename(file),
    maxIssues: 0,
    // A .gltf's buffer lies beside it.
    externalResourceFunction: (uri) => Promise.resolve(new Uint8Array(fs.readFileSync(path.join(path.dirname(file), decodeURIComponent(uri))))),
  });
  const { numErrors, numWarnings, numInfos, numHints, messages } = report.issues;
  console.log(`${file}: ${numErrors} errors, ${numWarnings} warnings, ${numInfos} infos, ${numHints} hints`);
  for (const m of messages) console.log(`  ${['error', 'warning', 'info', 'hint'][m.severity]} ${m.code} ${m.pointer || ''}: ${m.message}`);
  if (numErrors || numWarnings) ++bad;
}
if (bad) fail(`${bad} file(s) with errors or warnings`);
console.log('all files valid');
