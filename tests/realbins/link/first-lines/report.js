'use strict';
// What reached the bin: its own name, its arguments and the options node was started with.
module.exports = (bin) => {
  process.stdout.write(JSON.stringify({ bin, argv: process.argv.slice(2), execArgv: process.execArgv }) + '\n');
};
