#!/usr/bin/env node
console.log(JSON.stringify({ bin: "dotdot", argv: process.argv.slice(2) }));
