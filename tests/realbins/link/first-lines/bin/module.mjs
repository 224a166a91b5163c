// No first line naming an interpreter: an ES module.
import report from '../report.js';
report('module.mjs');
