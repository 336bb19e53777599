// Runs the Khronos glTF validator over every .gltf and .glb file under a folder.
// Usage: node validate.mjs FOLDER
// Prints each file's errors and warnings; exits 1 when any file has an error. An empty or missing folder passes.
import { readdir, readFile } from 'node:fs/promises';
import path from 'node:path';

const SEVERITY = ['error', 'warning', 'info', 'hint'];

async function loadValidator() {
  try {
    return (await import('gltf-validator')).default;
  } catch (error) {
    console.error(`cannot load gltf-validator (${error.message}); run "npm ci" in ${path.dirname(process.argv[1])}`);
    process.exit(1);
  }
}

async function findAssets(folder) {
  let entries;
  try {
    entries = await readdir(folder, { withFileTypes: true });
  } catch (error) {
    if (error.code === 'ENOENT') return [];
    throw error;
  }
  const files = [];
  for (const entry of entries) {
    const full = path.join(folder, entry.name);
    if (entry.isDirectory()) files.push(...(await findAssets(full)));
    else if (entry.isFile() && /\.(gltf|glb)$/i.test(entry.name)) files.push(full);
  }
  return files.sort();
}

async function validate(validator, file) {
  const bytes = await readFile(file);
  return validator.validateBytes(new Uint8Array(bytes), {
    uri: file,
    maxIssues: 0,
    writeTimestamp: false,
    // External buffers and images are checked too, read relative to the asset.
    externalResourceFunction: (uri) => readFile(path.resolve(path.dirname(file), decodeURIComponent(uri))),
  });
}

function printIssues(file, issues) {
  const shown = issues.messages.filter((m) => m.severity <= 1);
  const status = issues.numErrors > 0 ? 'FAIL' : 'ok';
  console.log(`${status} ${file}: ${issues.numErrors} errors, ${issues.numWarnings} warnings`);
  for (const m of shown) {
    console.log(`  ${SEVERITY[m.severity]} ${m.code} ${m.pointer ?? ''}: ${m.message}`);
  }
}

async function main() {
  const folder = process.argv[2];
  if (!folder) {
    console.error('usage: node validate.mjs FOLDER');
    process.exit(2);
  }
  const files = await findAssets(folder);
  if (files.length === 0) {
    console.log(`no glTF files under ${folder}`);
    return;
  }
  const validator = await loadValidator();
  let failed = 0;
  for (const file of files) {
    try {
      const report = await validate(validator, file);
      printIssues(file, report.issues);
      if (report.issues.numErrors > 0) failed++;
    } catch (error) {
      console.log(`FAIL ${file}: ${error}`);
      failed++;
    }
  }
  console.log(`validated ${files.length} files, ${failed} with errors`);
  process.exitCode = failed > 0 ? 1 : 0;
}

await main();
