// Parses PowerShell scripts with Tree-sitter's PowerShell grammar and says, for each, whether
// it is one clean parse in which the outside values are inert.
//
// Usage: node --liftoff-only powershell_parse.mjs <npm root> <cases.json> (V8's optimising
// compiler would spend seconds on the grammar's WebAssembly, more than the parses take)
// cases.json: [{"script": text, "literals": [text, ...]}, ...]. Output: one line per case,
// "ok" or what is wrong: error or missing nodes; a sub-expression; a variable other than
// the templates' own; a literal not found as one single-quoted string of its own.
import { createRequire } from 'node:module';
import { readFileSync } from 'node:fs';
import path from 'node:path';

const [npmRoot, casesPath] = process.argv.slice(2);
const require = createRequire(path.join(npmRoot, 'node_modules', 'x.js'));
const { Parser, Language } = await import(require.resolve('web-tree-sitter'));
await Parser.init();
const language = await Language.load(
    require.resolve('tree-sitter-powershell/tree-sitter-powershell.wasm'));
const parser = new Parser();
parser.setLanguage(language);

// The templates' own variables.
const allowed = new Set(['$true', '$false', '$env:UserName']);

// A single-quoted literal as PowerShell writes it: ' and the typographic single quotes
// doubled.
function quoted(text) {
  return "'" + text.replace(/['\u2018\u2019\u201a\u201b]/g, (c) => c + c) + "'";
}

const cases = JSON.parse(readFileSync(casesPath, 'utf8'));
for (const { script, literals } of cases) {
  const tree = parser.parse(script);
  const problems = [];
  if (tree.rootNode.hasError) problems.push('error nodes: ' + tree.rootNode.toString());
  for (const node of tree.rootNode.descendantsOfType('sub_expression')) {
    problems.push('sub-expression ' + node.text);
  }
  for (const node of tree.rootNode.descendantsOfType('variable')) {
    if (!allowed.has(node.text)) problems.push('variable ' + node.text);
  }
  const strings = tree.rootNode.descendantsOfType('string_literal').map((node) => node.text);
  for (const literal of literals) {
    if (!strings.includes(quoted(literal))) problems.push('no literal ' + JSON.stringify(literal));
  }
  tree.delete();
  console.log(problems.length === 0 ? 'ok' : problems.join('; ').replace(/\n/g, '\\n'));
}
