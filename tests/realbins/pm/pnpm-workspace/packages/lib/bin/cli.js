#!/usr/bin/env node
console.log(JSON.stringify({ bin: "scoped-tool", argv: process.argv.slice(2) }));
