// The npm package of jQuery 1.7 wraps the library in a module for node; the page needs the
// library itself, which stands in that module unchanged from its banner to "})( window );".
const fs = require('fs');
const source = fs.readFileSync(process.argv[2], 'utf8');
const start = source.indexOf('/*!\n * jQuery JavaScript Library v1.7');
const endMark = '})( window );';
const end = source.indexOf(endMark, start);
if (start < 0 || end < 0) {
  console.error('jquery_extract: the library was not found in ' + process.argv[2]);
  process.exit(1);
}
fs.writeFileSync(process.argv[3], source.slice(start, end + endMark.length) + '\n');
