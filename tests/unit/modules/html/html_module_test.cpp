/*
 * Checks the `vexa/html` module through scripts that parse a page and compare what selections and
 * element objects return. Each test passes page text and a script body to one builder, runs the
 * result once and expects no error. Most bodies share one page whose exact whitespace, attribute
 * order and ids the expected values depend on; the form and element type tests bring their own.
 * Checks inside a script throw on a mismatch, so a failure arrives in C++ as the error of the run.
 */
#include "js/modules/html/html_module.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "unit/js/run/script_module_fixture.h"

namespace vexa::js {
namespace {

using testing::error_text;
using testing::run_once;

// A script run once against a page; `body` uses `doc` (the parsed page) and `expect(what, ok)`.
std::string script_over(const std::string& page, const std::string& body) {
  // The page goes into a String.raw template, which keeps backslashes as written, so a page must
  // not contain a backtick or "${". The body becomes part of the default function, after `doc` is
  // parsed. `same` compares JSON text: 10 and '10' differ and the order of object keys counts, but
  // inside an array undefined is written as null. Checks that must tell a missing value from null
  // therefore use `expect` with ===.
  return "import { parseHTML } from 'vexa/html';\nimport html from 'vexa/html';\n"
         "const expect = (what, ok) => { if (!ok) throw new Error(what); };\n"
         "const same = (what, got, want) => { if (JSON.stringify(got) !== JSON.stringify(want)) "
         "throw new Error(what + ': got ' + JSON.stringify(got) + ', want ' + JSON.stringify(want)); };\n"
         "const page = " +
         std::string("String.raw`") + page + "`;\n" + "export default function () {\nconst doc = parseHTML(page);\n" +
         body + "\n}\n";
}

// Line breaks and spaces here are part of the tests. The whitespace between the children of #main
// forms text nodes, so its three elements and one comment become nine child nodes. The list items
// stand next to each other with nothing between them. The data attributes each cover one
// conversion case, such as the leading zeros in "007", the exponent in "1e3" and the empty value.
// The two spaces in `rel` check that splitting a list yields no empty entry.
constexpr const char* k_page = R"(<!DOCTYPE html><html><head><title>T</title></head><body>
<div id="main" class="box wide" data-user-id="7" data-count="10" data-flag="true" data-id="007" data-empty=""
     data-obj='{"a":[1,2]}' data-float="1.5" data-exp="1e3" data-text="hello">
  <p id="p1">one <b>bold</b></p>
  <p id="p2" class="x">two</p>
  <span id="s1">three</span>
  <!-- note -->
</div>
<ul><li id="l1">a</li><li id="l2">b</li><li id="l3">c</li><li id="l4">d</li></ul>
<a id="link" href="/path/to?q=1#frag" rel="next  nofollow">go</a>
</body></html>)";

// Navigation and filtering: every method that yields nodes gives a new selection with end() back.
TEST(HtmlModule, SelectionNavigation) {
  // Callbacks differ by method: each() passes element objects, while map(), filter() and is() pass
  // selections; likewise get() returns elements and toArray() selections. Order matters in the
  // expected lists: prevAll() and parents() start with the nearest node, while siblings() and
  // add() follow the document, so adding #p2 to #l3 gives p2 first. A negative index counts from
  // the end, so slice(1, -1) of four items keeps l2 and l3. The Until methods leave out the node
  // they stop at, and their filter applies afterwards: from l1 until l4, '#l3' keeps only l3.
  auto [runner, error] = run_once(script_over(k_page, R"(
expect('default export', html.parseHTML === parseHTML);
const ps = doc.find('p');
same('size', ps.size(), 2);
same('eq(-1)', ps.eq(-1).attr('id'), 'p2');
expect('get(5)', ps.get(5) === undefined && ps.get(-2) === undefined && ps.get(-1).id() === 'p2');
same('get()', ps.get().map((e) => e.id()), ['p1', 'p2']);
same('first/last', [ps.first().attr('id'), ps.last().attr('id')], ['p1', 'p2']);
same('end', ps.end().size(), 1);
same('end of a fresh selection', doc.end().size(), 0);
const ids = (sel) => sel.map((i, s) => s.attr('id'));
const lis = doc.find('li');
same('slice', ids(lis.slice(1, -1)), ['l2', 'l3']);
same('slice from the end', ids(lis.slice(-2)), ['l3', 'l4']);
same('children', ids(doc.find('#main').children()), ['p1', 'p2', 's1']);
same('children filtered', ids(doc.find('#main').children('.x')), ['p2']);
same('contents', doc.find('#p1').contents().size(), 2);
same('closest', ids(doc.find('b').closest('div')), ['main']);
same('has', ids(doc.find('p').has('b')), ['p1']);
same('not', ids(lis.not('#l2')), ['l1', 'l3', 'l4']);
same('not function', ids(lis.not((i) => i % 2 === 0)), ['l2', 'l4']);
same('filter', ids(lis.filter(':nth-child(odd)')), ['l1', 'l3']);
same('filter selection', ids(lis.filter(doc.find('#l4'))), ['l4']);
same('filter function', ids(lis.filter((i, s) => s.text() === 'b')), ['l2']);
expect('is', lis.is('#l3') && !lis.is('p') && lis.is((i, s) => s.attr('id') === 'l1'));
same('next', ids(doc.find('#l1').next()), ['l2']);
same('nextAll', ids(doc.find('#l1').nextAll(':not(#l3)')), ['l2', 'l4']);
same('prev', ids(doc.find('#l2').prev()), ['l1']);
same('prevAll', ids(doc.find('#l4').prevAll()), ['l3', 'l2', 'l1']);
same('parent', doc.find('#l1').parent().is('ul'), true);
same('parents', doc.find('b').parents().map((i, s) => s.get(0).nodeName()), ['p', 'div', 'body', 'html']);
same('siblings', ids(doc.find('#l2').siblings()), ['l1', 'l3', 'l4']);
same('nextUntil', ids(doc.find('#l1').nextUntil('#l4')), ['l2', 'l3']);
same('nextUntil filtered', ids(doc.find('#l1').nextUntil('#l4', '#l3')), ['l3']);
same('prevUntil', ids(doc.find('#l4').prevUntil(doc.find('#l1'))), ['l3', 'l2']);
same('parentsUntil', doc.find('b').parentsUntil('body').size(), 2);
same('nextUntil without arguments', ids(doc.find('#l2').nextUntil()), ['l3', 'l4']);
same('add', ids(doc.find('#l3').add('#p2')), ['p2', 'l3']);
same('find by selection', doc.find('#main').find(doc.find('li, b')).map((i, s) => s.get(0).nodeName()), ['b']);
same('index', [doc.find('#l3').index(), doc.find('#l3').index('li'), lis.index(doc.find('#l2')),
  lis.index(doc.find('#l2').get(0)), lis.index('#nothing')], [2, 2, 1, 1, -1]);
same('toArray', doc.find('li').toArray().map((s) => s.text()), ['a', 'b', 'c', 'd']);
same('text', doc.find('#p1').text(), 'one bold');
same('html', doc.find('#p1').html(), 'one <b>bold</b>');
expect('html of nothing', doc.find('#none').html() === undefined);
same('attr', [doc.find('#p2').attr('class'), doc.find('#p2').attr('nope', 'dflt')], ['x', 'dflt']);
expect('attr missing', doc.find('#p2').attr('nope') === undefined && doc.find('#none').attr('id') === undefined);
let visited = [];
const returned = lis.each((i, e) => visited.push(i + e.textContent()));
same('each', visited, ['0a', '1b', '2c', '3d']);
expect('each returns the selection', returned === lis);
same('url', doc.url, '');
)"));
  // The script stops at its first failing check, so the text printed here names a single check,
  // and for `same` also both values. The checks after it did not run.
  EXPECT_FALSE(error) << error_text(error);
}

// Wrong arguments throw the documented messages; each() and map() handle throwing functions.
TEST(HtmlModule, ArgumentErrors) {
  // `thrown` returns 'nothing thrown' when the body succeeds, so a missing error shows up as a
  // mismatch instead of passing. The selector position counts from 1: "p[" has two characters, and
  // the missing name is reported at character 3. each() stops at the first throwing callback and
  // wraps its error, so the function runs for indexes 0 and 1 and `calls` is 2. map() instead
  // drops the entry that threw and goes on: index 2 fails, and the result is a, b and d with no
  // error.
  auto [runner, error] = run_once(script_over(k_page, R"(
const thrown = (body) => { try { body(); } catch (e) { return String(e.message); } return 'nothing thrown'; };
same('find number', thrown(() => doc.find(5)), "invalid argument, cannot use a 'number' as a selector");
same('filter object', thrown(() => doc.find('li').filter({})),
  'the argument to filter() must be a function, a selector or a selection');
same('is number', thrown(() => doc.find('li').is(1)), 'the argument to is() must be a function, a selector or a selection');
same('each', thrown(() => doc.each(1)), 'the argument to each() must be a function');
same('map', thrown(() => doc.map('x')), 'the argument to map() must be a function');
same('bad selector', thrown(() => doc.find('p[')), 'invalid CSS selector "p[": expected an attribute name at character 3');
let calls = 0;
same('each stops', thrown(() => doc.find('li').each((i) => { calls++; if (i === 1) throw new Error('boom'); })),
  'the function passed to each() failed: Error: boom');
same('calls', calls, 2);
same('map skips', doc.find('li').map((i, s) => { if (i === 2) throw new Error('x'); return s.text(); }), ['a', 'b', 'd']);
)"));
  EXPECT_FALSE(error) << error_text(error);
}

// data(): names in camel case and values converted as documented.
TEST(HtmlModule, DataAttributes) {
  // A value is converted only when its text has a plain form: "10" and "1.5" become numbers,
  // "true" a boolean and the object text is parsed as JSON. "007" and "1e3" stay strings, as the
  // numbers 7 and 1000 would not print back as written. The name data-user-id is read as `userId`.
  // An empty value gives undefined when asked for by name, yet its key still appears in the full
  // object, whose keys follow the order of the attributes on the page.
  auto [runner, error] = run_once(script_over(k_page, R"(
const main = doc.find('#main');
same('count', main.data('count'), 10);
same('flag', main.data('flag'), true);
same('id', main.data('id'), '007');
expect('empty', main.data('empty') === undefined);
same('camel key', main.data('userId'), 7);
same('json', main.data('obj'), { a: [1, 2] });
same('float', main.data('float'), 1.5);
same('exp', main.data('exp'), '1e3');
same('all', Object.keys(main.data()), ['userId', 'count', 'flag', 'id', 'empty', 'obj', 'float', 'exp', 'text']);
expect('no attributes', doc.find('b').data() === undefined && doc.find('#none').data() === undefined);
)"));
  EXPECT_FALSE(error) << error_text(error);
}

// Element objects: the type by tag, tree members, link members with and without a base URL.
TEST(HtmlModule, ElementMembers) {
  // The nine child nodes of #main alternate between whitespace text (3) and elements (1), with the
  // comment (8) at index 7; children() counts only the three elements. Some results differ from a
  // browser's DOM: contains() is false for the node itself, and a lookup that finds nothing gives
  // undefined, not null. Tag and attribute names match in either case, as 'LI' and 'ID' show. The
  // page is parsed without a base URL, so href() returns the attribute as written, while hash()
  // and search() are still cut out of it.
  auto [runner, error] = run_once(script_over(k_page, R"(
const main = doc.find('#main').get(0);
same('class list', main.classList(), ['box', 'wide']);
same('class name', main.className(), 'box wide');
expect('no class', doc.find('#p1').get(0).className() === undefined);
same('counts', [main.childElementCount(), main.children().length, main.childNodes().length], [3, 3, 9]);
same('node types', main.childNodes().map((n) => n.nodeType()), [3, 1, 3, 1, 3, 1, 3, 8, 3]);
same('comment', main.childNodes()[7].nodeValue(), ' note ');
same('comment name', [main.childNodes()[7].nodeName(), main.childNodes()[7].toString()], ['#comment', '[object #comment]']);
same('to string', main.toString(), '[object html.Node]');
const bold = doc.find('b').get(0);
expect('contains', main.contains(bold) && !main.contains(main) && !bold.contains(main));
same('parent', bold.parentElement().id(), 'p1');
same('siblings', [doc.find('#p2').get(0).previousElementSibling().id(), doc.find('#p2').get(0).nextElementSibling().id()],
  ['p1', 's1']);
expect('first child text', main.firstChild().nodeType() === 3 && main.firstElementChild().id() === 'p1');
same('owner', main.ownerDocument().nodeName(), '#document');
same('owner type', main.ownerDocument().nodeType(), 9);
expect('attribute', main.getAttribute('data-count') === '10' && main.getAttribute('none') === undefined);
const node = main.getAttributeNode('class');
same('attribute node', [node.name, node.value, node.owner_element.id(), node.localName(), node.prefix()], ['class', 'box wide', 'main', 'class', '']);
expect('no attribute node', main.getAttributeNode('x') === undefined);
same('attributes map', Object.keys(main.attributes()).slice(0, 2), ['id', 'class']);
same('by class', main.getElementsByClassName('x').map((e) => e.id()), ['p2']);
same('by tag', doc.find('body').get(0).getElementsByTagName('LI').map((e) => e.id()), ['l1', 'l2', 'l3', 'l4']);
expect('has', main.hasAttribute('ID') && main.hasAttributes() && main.hasChildNodes() && !bold.firstChild().hasChildNodes());
same('inner html', bold.innerHTML(), 'bold');
expect('equal node', doc.find('#l1').get(0).isEqualNode(doc.find('#l1').get(0)) &&
  !doc.find('#l1').get(0).isEqualNode(doc.find('#l2').get(0)));
expect('same node', doc.find('#l1').get(0).isSameNode(doc.find('li').get(0)));
expect('matches', main.matches('div.box') && !main.matches('p'));
same('query selector', main.querySelector('p').id(), 'p1');
expect('query nothing', main.querySelector('li') === undefined);
same('query all', main.querySelectorAll('p, span').map((e) => e.id()), ['p1', 'p2', 's1']);
same('selection', main.selection().children().size(), 3);
same('namespace', [main.namespaceURI(), main.isDefaultNamespace(), main.lang()], ['http://www.w3.org/1999/xhtml', true, undefined]);
same('text content', bold.textContent(), 'bold');
const link = doc.find('#link').get(0);
same('type name', link.constructor.name, 'AnchorElement');
same('raw href', link.href(), '/path/to?q=1#frag');
same('raw parts', [link.hash(), link.search()], ['#frag', '?q=1']);
same('rel list', link.relList(), ['next', 'nofollow']);
same('title', doc.find('title').get(0).text(), 'T');
)"));
  // querySelector('li') finds nothing because it looks below #main only, and the list is a sibling
  // of that element.
  EXPECT_FALSE(error) << error_text(error);
}

// Form values: val(), the documented defaults of element types, and serialisation that keeps every
// value of a repeated name.
TEST(HtmlModule, FormValuesAndSerialisation) {
  // Serialising keeps named, enabled fields that hold a value to send. It leaves out the disabled
  // input, the submit button, the unchecked green box and the two controls without a name, though
  // length() still counts all 15. The box `bare` has an empty checked attribute: checked() is
  // true, but the field is not serialised, unlike those with checked="checked". A checkbox without
  // a value counts as 'on'. A single select with two selected options yields the first one, '1'.
  // The textarea keeps its source text, so "&amp;" is not decoded.
  auto [runner, error] = run_once(script_over(R"(<form id="f" method="POST" action="/send">
<input name="user" value="ann">
<input name="plain">
<input type="checkbox" name="color" value="red" checked="checked">
<input type="checkbox" name="color" value="blue" checked="checked">
<input type="checkbox" name="color" value="green">
<input type="checkbox" name="bare" checked>
<input type="checkbox" id="novalue" name="agree" checked="checked">
<input type="radio" name="size" value="m" checked="checked">
<input type="submit" name="go" value="Go">
<input name="off" value="x" disabled="disabled">
<select name="multi" multiple><option selected>a</option><option value="b" selected>B</option><option>c</option></select>
<select name="single"><option value="1" selected>one</option><option value="2" selected>two</option></select>
<textarea name="note">hi &amp; bye</textarea>
<button id="btn">B</button><input id="typeless">
</form>)",
                                              R"(
const form = doc.find('form');
same('multi', doc.find('[name=multi]').val(), ['a', 'b']);
same('single', doc.find('[name=single]').val(), '1');
same('checkbox without value', doc.find('#novalue').val(), 'on');
same('textarea', doc.find('textarea').val(), 'hi &amp; bye');
expect('other', doc.find('form').val() === undefined && doc.find('#none').val() === undefined);
same('input type', doc.find('#typeless').get(0).type(), 'text');
same('button type', doc.find('#btn').get(0).type(), 'submit');
expect('bare checked', doc.find('[name=bare]').get(0).checked() === true);
const f = form.get(0);
same('form members', [f.method(), f.action(), f.enctype(), f.length()], ['post', '/send', 'application/x-www-form-urlencoded', 15]);
same('array', form.serializeArray(), [
  { name: 'user', value: 'ann' }, { name: 'plain', value: '' }, { name: 'color', value: 'red' },
  { name: 'color', value: 'blue' }, { name: 'agree', value: 'on' }, { name: 'size', value: 'm' },
  { name: 'multi', value: ['a', 'b'] }, { name: 'single', value: '1' }, { name: 'note', value: 'hi &amp; bye' }]);
same('object', form.serializeObject(), { user: 'ann', plain: '', color: ['red', 'blue'], agree: 'on', size: 'm',
  multi: ['a', 'b'], single: '1', note: 'hi &amp; bye' });
same('serialize', form.serialize(),
  'agree=on&color=red&color=blue&multi=a&multi=b&note=hi+%26amp%3B+bye&plain=&single=1&size=m&user=ann');
same('fields without a form', doc.find('input[name=user], select[name=single]').serialize(), 'single=1&user=ann');
)"));
  // The three serialised forms group values differently. serializeArray() follows the document and
  // repeats `color`, while a multiple select is one entry holding an array. serializeObject()
  // gathers the repeated name into an array. serialize() sorts by name and writes one pair per
  // value, with red still before blue; spaces become "+", and the "&" and ";" of the textarea text
  // become %26 and %3B.
  EXPECT_FALSE(error) << error_text(error);
}

// Each element type's own members read their attributes with the documented defaults; custom
// tags keep their names after the source text is gone.
TEST(HtmlModule, ElementTypeMembers) {
  // `cases` and `want` are matched by index, so a new case needs its expected row at the same
  // position. The `garbage` pages are parsed before any case runs: they allocate and drop a lot of
  // text, so a tag name still pointing into freed source would probably read wrongly for x-widget
  // or foreignObject. Numbers that do not parse fall back: rows "x" and height "bad" give 0, and a
  // column span of 0 gives 1. An option without a value uses its text, and o1 is disabled through
  // its optgroup.
  auto [runner, error] = run_once(script_over(R"(<!DOCTYPE html><html><body>
<form id="f" action="/go" accept-charset="utf-8" autocomplete="OFF" enctype="text/plain" novalidate>
  <fieldset id="fs"><legend id="lg">L</legend><input id="in" name="n" maxlength="5" size="x" tabindex="3" list="dl" form="other"></fieldset>
  <label id="lb" for="in">Label <span>inner</span></label>
  <select id="sel" multiple><optgroup label="g" disabled><option id="o1" selected>One</option></optgroup><option id="o2" value="2" label="Two!" selected>two</option></select>
  <textarea id="ta" value="abc" rows="x" wrap="hard"></textarea>
  <button id="bt" type="reset" value="v">B</button>
</form>
<form id="other"></form>
<datalist id="dl"><option value="a"></option></datalist>
<table id="t"><caption>C</caption><colgroup><col id="col" span="0"></colgroup><thead><tr id="hr"><th id="th" scope="col" abbr="x">H</th></tr></thead>
<tbody><tr id="r1"><td id="c1" colspan="2">1</td><td id="c2">2</td></tr><tr id="r2"><td>3</td></tr></tbody></table>
<ol id="ol" type="I" start="4" reversed><li id="li" value="7" type="square">x</li></ol>
<img id="img" src="/i.png" width="10" height="bad" crossorigin="anonymous" referrerpolicy="origin">
<canvas id="cv"></canvas><progress id="pg" value="3" max="4"></progress><progress id="pg0"></progress>
<meta id="me" http-equiv="refresh" content="5"><style id="st"></style><track id="tr" kind="bogus">
<video id="vd" src="/v.mp4" preload="metadata" muted></video><audio id="au"></audio>
<map id="m" name="mm"><area id="ar" href="https://u:p@h.example:8080/a/b?c=d#e"></map><img id="mi" usemap="#mm">
<x-widget id="xw"><svg id="sv"><foreignObject id="fo"></foreignObject></svg></x-widget>
<script id="sc" src="/s.js" async>let a = 1;</script>
</body></html>)",
                                              R"(
const el = (id) => doc.find('#' + id).get(0);
const cases = [
  ['f', (e) => [e.constructor.name, e.acceptCharset(), e.autocomplete(), e.enctype(), e.encoding(), e.method(), e.noValidate(), e.length(), e.elements().length]],
  ['fs', (e) => [e.constructor.name, e.type(), e.elements().map((x) => x.id()), e.form().id(), e.validity()]],
  ['in', (e) => [e.maxLength(), e.size(), e.tabIndex(), e.list().id(), e.form().id(), e.labels().map((x) => x.id()), e.autocomplete(), e.type()]],
  ['lb', (e) => [e.htmlFor(), e.control().id(), e.form().id()]],
  ['sel', (e) => [e.type(), e.size(), e.length(), e.selectedIndex(), e.value(), e.selectedOptions().map((x) => x.id()), e.options().length]],
  ['o1', (e) => [e.disabled(), e.index(), e.label(), e.value(), e.text(), e.form().id(), e.selected()]],
  ['o2', (e) => [e.disabled(), e.index(), e.label(), e.value(), e.defaultSelected()]],
  ['ta', (e) => [e.type(), e.length(), e.rows(), e.maxLength(), e.wrap(), e.autocapitalize(), e.value()]],
  ['bt', (e) => [e.type(), e.value(), e.form().id(), e.tabIndex()]],
  ['t', (e) => [e.caption().textContent(), e.tHead().id === undefined, e.rows().map((x) => x.id()), e.tBodies().length, e.tFoot()]],
  ['r2', (e) => [e.rowIndex(), e.sectionRowIndex(), e.cells().length]],
  ['c2', (e) => [e.constructor.name, e.cellIndex(), e.colSpan(), e.rowSpan()]],
  ['c1', (e) => [e.colSpan()]],
  ['th', (e) => [e.constructor.name, e.scope(), e.abbr(), e.sorted()]],
  ['ol', (e) => [e.type(), e.start(), e.reversed()]],
  ['li', (e) => [e.type(), e.value()]],
  ['img', (e) => [e.width(), e.height(), e.crossOrigin(), e.referrerPolicy(), e.src(), e.isMap()]],
  ['cv', (e) => [e.width(), e.height()]],
  ['col', (e) => [e.span()]],
  ['pg', (e) => [e.max(), e.value(), e.position()]],
  ['pg0', (e) => [e.max(), e.value(), e.position()]],
  ['me', (e) => [e.httpEquiv(), e.content()]],
  ['st', (e) => [e.type(), e.media()]],
  ['tr', (e) => [e.kind(), e.default()]],
  ['vd', (e) => [e.constructor.name, e.preload(), e.muted(), e.defaultMuted(), e.currentSrc(), e.crossOrigin(), e.textTracks()]],
  ['au', (e) => [e.preload()]],
  ['ar', (e) => [e.host(), e.hostname(), e.port(), e.username(), e.password(), e.pathname(), e.protocol(), e.origin(), e.hash(), e.search(), e.toString()]],
  ['m', (e) => [e.areas().map((x) => x.id()), e.images().map((x) => x.id()), e.name()]],
  ['xw', (e) => [e.constructor.name, e.nodeName(), e.matches('x-widget'), e.namespaceURI()]],
  ['sv', (e) => [e.nodeName(), e.namespaceURI(), e.isDefaultNamespace()]],
  ['fo', (e) => [e.nodeName()]],
  ['sc', (e) => [e.async(), e.defer(), e.src(), e.text(), e.crossOrigin()]],
];
const garbage = [];
for (let i = 0; i < 50; i++) garbage.push(parseHTML('<p>' + 'y'.repeat(10000 + i) + '</p>'));
const want = [
  ['FormElement', 'utf-8', 'off', 'text/plain', 'text/plain', 'get', true, 5, 5],
  ['FieldSetElement', 'fieldset', ['in'], 'f', undefined],
  [5, 0, 3, 'dl', 'f', ['lb'], 'on', 'text'],
  ['in', 'in', 'f'],
  ['select-multiple', 4, 2, 0, 'One', ['o1', 'o2'], 2],
  [true, 0, 'One', 'One', 'One', 'f', true],
  [false, 1, 'Two!', '2', true],
  ['textarea', 3, 0, 0, 'hard', 'sentences', 'abc'],
  ['reset', 'v', 'f', 0],
  ['C', false, ['hr', 'r1', 'r2'], 1, undefined],
  [2, 1, 1],
  ['TableDataCellElement', 1, 1, 1],
  [2],
  ['TableHeaderCellElement', 'col', 'x', false],
  ['I', 4, true],
  ['square', 7],
  [10, 0, 'anonymous', 'origin', '/i.png', false],
  [150, 150],
  [1],
  [4, 0.75, 0.75],
  [1, 0, -1],
  ['refresh', '5'],
  ['text/css', ''],
  ['subtitle', false],
  ['VideoElement', 'metadata', true, true, '/v.mp4', undefined, []],
  ['auto'],
  ['h.example:8080', 'h.example', '8080', 'u', 'p', '/a/b', 'https:', 'https://h.example:8080', '#e', '?c=d', 'https://u:p@h.example:8080/a/b?c=d#e'],
  [['ar'], ['mi'], 'mm'],
  ['Element', 'x-widget', true, 'http://www.w3.org/1999/xhtml'],
  ['svg', 'http://www.w3.org/2000/svg', false],
  ['foreignObject'],
  [true, false, '/s.js', 'let a = 1;', ''],
];
const wrong = [];
cases.forEach(([id, read], index) => { try { same(id, read(el(id)), want[index]); } catch (e) { wrong.push(e.message); } });
if (wrong.length) throw new Error(wrong.join('\n'));
)"));
  // Mismatches are collected and thrown together, one per line, so a single run shows every wrong
  // case. Some expected rows need working out: r2 is row 2 of the whole table but row 1 of its
  // body, progress 3 of 4 gives 0.75 for both value and position, and a progress without a value
  // has position -1. The input's form() is the enclosing `f`, although its form attribute names
  // `other`. The area's origin drops the user and password but keeps port 8080.
  EXPECT_FALSE(error) << error_text(error);
}

}  // namespace
}  // namespace vexa::js
