#!/usr/bin/env node
// A script bin that reports, as one JSON line on standard output, exactly
// what reached it: its arguments, working directory, one environment
// variable, the runtime that runs it and, when asked, its standard input.
// PROBE_EXIT sets its exit status; PROBE_STDERR is written to standard error;
// PROBE_HOLD_MS keeps it running that long after its report, like a server.
'use strict';
const path = require('path');

function report(stdin) {
  const out = {
    argv: process.argv.slice(2),
    cwd: process.cwd(),
    env: process.env.PROBE_ENV === undefined ? null : process.env.PROBE_ENV,
    runtime: path.basename(process.execPath),
    pid: process.pid,
  };
  if (stdin !== undefined) out.stdin = stdin;
  process.stdout.write(JSON.stringify(out) + '\n');
  if (process.env.PROBE_STDERR) process.stderr.write(process.env.PROBE_STDERR);
  process.exitCode = Number(process.env.PROBE_EXIT || 0);
  if (process.env.PROBE_HOLD_MS) setTimeout(() => {}, Number(process.env.PROBE_HOLD_MS));
}

if (process.env.PROBE_STDIN === '1') {
  const chunks = [];
  process.stdin.on('data', (chunk) => chunks.push(chunk));
  process.stdin.on('end', () => report(Buffer.concat(chunks).toString('utf8')));
} else {
  report();
}
