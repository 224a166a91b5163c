#!/usr/bin/env node
process.stdout.write('old\n');
