// A script written the way a rewriting tool prepares one for the debugger: `line` before each
// statement, `capture` after each assignment, `enterScope` at each scope's entry, and one explicit
// `breakpoint`. Run it with VEXA_DEBUG_DAP=127.0.0.1:4711 and attach an IDE, or without the variable
// to stop at the breakpoint until Enter is pressed (captures print as JSON lines on standard error).
import { line, breakpoint, capture, enterScope } from 'vexa/x/debug';
import { check } from 'vexa';

const file = 'debug_demo.js';
export const options = { vus: 2, iterations: 4 };

export default function () {
  enterScope(1, 0);
  line({ line: 14, file, scope: 1 });
  const order = { id: __VU * 100 + __ITER, items: ['tea', 'cake'], total: 7.5 };
  capture({ name: 'order', scope: 1, line: 14, col: 9, file }, order);
  line({ line: 16, file, scope: 1 });
  breakpoint({ line: 16, file, scope: 1 });
  line({ line: 18, file, scope: 1 });
  const valid = order.items.length > 0 && order.total > 0;
  capture({ name: 'valid', scope: 1, line: 18, col: 9, file }, valid);
  check(valid, { 'order is valid': (v) => v === true });
}
