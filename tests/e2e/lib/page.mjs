// Acting on the front end in the real window the way a user does: by the texts on screen.
import { waitFor } from "./harness.mjs";

// Clicks the first enabled button or link whose text starts with `text`.
export function click(session, text) {
  return session.execute(
    `const text = arguments[0];
     const el = [...document.querySelectorAll("button, a")].find(
       (e) => e.textContent.trim().startsWith(text) && !e.disabled);
     if (!el) throw new Error("nothing to click named " + text);
     el.click();`,
    [text],
  );
}

// Types into the input labelled `label` as a user would, so the page's own handlers see it.
export function type(session, label, value) {
  return session.execute(
    `const [label, value] = arguments;
     const l = [...document.querySelectorAll("label")].find((e) => e.textContent.trim() === label);
     const input = l && document.getElementById(l.htmlFor);
     if (!input) throw new Error("no field labelled " + label);
     const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set;
     set.call(input, value);
     input.dispatchEvent(new Event("input", { bubbles: true }));`,
    [label, value],
  );
}

export function text(session, selector) {
  return session.execute(
    "const el = document.querySelector(arguments[0]); return el ? el.textContent : null;",
    [selector],
  );
}

export function bodyText(session) {
  return session.execute("return document.body.innerText");
}

// ----- finding things ------------------------------------------------------------------------------

// The script that finds a button or link by its leading text inside `scope` (document when null).
const FIND_BUTTON = `
  const findButton = (scope, text) => [...(scope ?? document).querySelectorAll("button, a")].find(
    (e) => e.textContent.trim().startsWith(text) && !e.disabled);`;

// The table row (tr) whose first cell's text is `rowText` (else starts with it, else whose text holds it),
// as an element.
export async function row(session, rowText) {
  const el = await session.execute(
    `const t = arguments[0];
     const rows = [...document.querySelectorAll("tbody tr")];
     const first = (r) => r.cells[0]?.textContent.trim() ?? "";
     return rows.find((r) => first(r) === t) ?? rows.find((r) => first(r).startsWith(t)) ??
       rows.find((r) => r.textContent.includes(t)) ?? null;`,
    [rowText],
  );
  if (!el) throw new Error(`no table row of ${rowText}`);
  return el;
}

// The texts of the table's rows, cell by cell.
export function tableRows(session) {
  return session.execute(
    `return [...document.querySelectorAll("tbody tr")].map((r) => [...r.cells].map((c) => c.innerText.trim()));`,
  );
}

// The field labelled `label` (input, textarea or select) as an element; inside the open dialog first.
export async function field(session, label) {
  const el = await session.execute(
    `const label = arguments[0];
     const scope = document.querySelector("[role=dialog]") ?? document;
     const l = [...scope.querySelectorAll("label")].find((e) => e.textContent.trim() === label);
     if (!l) return null;
     return (l.htmlFor && document.getElementById(l.htmlFor)) || l.querySelector("input, textarea, select");`,
    [label],
  );
  if (!el) throw new Error(`no field labelled ${label}`);
  return el;
}

// ----- acting like a user --------------------------------------------------------------------------

// Clicks the button starting with `buttonText` in the table row of `rowText` ("Edit" in the row of
// "!discord") with a real pointer click, once the list shows that row (a save's reload may still be on its way).
export async function clickInRow(session, rowText, buttonText) {
  const el = await waitFor(`the ${buttonText} in the row of ${rowText}`, async () => {
    const r = await row(session, rowText).catch(() => null);
    if (!r) return null;
    return session.execute(`${FIND_BUTTON} return findButton(arguments[0], arguments[1]) ?? null;`, [r, buttonText]);
  });
  await session.execute("arguments[0].scrollIntoView({ block: 'center' })", [el]);
  await session.elementClick(el);
}

// Clicks the button starting with `text` with a real pointer click; inside the open dialog when `inDialog`.
export async function press(session, text, { inDialog = false } = {}) {
  const el = await session.execute(
    `${FIND_BUTTON} return findButton(arguments[1] ? document.querySelector("[role=dialog]") : null, arguments[0]) ?? null;`,
    [text, inDialog],
  );
  if (!el) throw new Error(`nothing to press named ${text}`);
  await session.execute("arguments[0].scrollIntoView({ block: 'center' })", [el]);
  await session.elementClick(el);
}

// Sets the field labelled `label` as the page's handlers see a user do it: text for input and textarea,
// the option's value or text for select, true/false for a checkbox.
export async function fill(session, label, value) {
  const el = await field(session, label);
  await session.execute(
    `const [input, value] = arguments;
     if (input.type === "checkbox") {
       if (input.checked !== value) input.click();
       return;
     }
     if (input.tagName === "SELECT") {
       const option = [...input.options].find((o) => o.value === value || o.textContent.trim() === value);
       if (!option) throw new Error("no option " + value);
       input.value = option.value;
       input.dispatchEvent(new Event("change", { bubbles: true }));
       return;
     }
     const proto = input.tagName === "TEXTAREA" ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype;
     Object.getOwnPropertyDescriptor(proto, "value").set.call(input, value);
     input.dispatchEvent(new Event("input", { bubbles: true }));`,
    [el, value],
  );
}

// Real key presses. Names of special keys: Tab, Enter, Escape, Backspace, Delete, Shift, Control,
// ArrowLeft/Up/Right/Down, Home, End; any other string is typed character by character.
export const KEY = {
  Backspace: "\uE003", Tab: "\uE004", Enter: "\uE007", Shift: "\uE008", Control: "\uE009", Escape: "\uE00C",
  End: "\uE010", Home: "\uE011", ArrowLeft: "\uE012", ArrowUp: "\uE013", ArrowRight: "\uE014",
  ArrowDown: "\uE015", Delete: "\uE017",
};
function keyActions(keys) {
  const actions = [];
  for (const k of keys) {
    if (KEY[k]) actions.push({ type: "keyDown", value: KEY[k] }, { type: "keyUp", value: KEY[k] });
    else for (const ch of k) actions.push({ type: "keyDown", value: ch }, { type: "keyUp", value: ch });
  }
  return actions;
}
export async function keys(session, ...sequence) {
  await session.actions([{ type: "key", id: "keyboard", actions: keyActions(sequence) }]);
}
// Keys pressed while `modifier` ("Shift", "Control") is held down.
export async function keysWith(session, modifier, ...sequence) {
  const m = KEY[modifier];
  await session.actions([{ type: "key", id: "keyboard",
    actions: [{ type: "keyDown", value: m }, ...keyActions(sequence), { type: "keyUp", value: m }] }]);
}

// Focuses the field labelled `label` with a real click and types `text` with real keys after
// selecting what it holds (so the page sees the same keystrokes as from a keyboard).
export async function typeKeys(session, label, text) {
  const el = await field(session, label);
  await session.execute("arguments[0].scrollIntoView({ block: 'center' })", [el]);
  await session.elementClick(el);
  await session.execute("arguments[0].select?.()", [el]);
  await keys(session, text);
}

// Drags with a real pointer: presses at the centre of `el` (plus `from` offsets in px), moves by
// (dx, dy) in `steps` moves, releases.
export async function drag(session, el, dx, dy, { steps = 5, from = [0, 0] } = {}) {
  const moves = [];
  for (let i = 1; i <= steps; i++)
    moves.push({ type: "pointerMove", origin: "pointer", duration: 0,
      x: Math.round((dx * i) / steps) - Math.round((dx * (i - 1)) / steps),
      y: Math.round((dy * i) / steps) - Math.round((dy * (i - 1)) / steps) });
  await session.actions([{ type: "pointer", id: "mouse", parameters: { pointerType: "mouse" }, actions: [
    { type: "pointerMove", origin: el, x: from[0], y: from[1], duration: 0 },
    { type: "pointerDown", button: 0 },
    ...moves,
    { type: "pointerUp", button: 0 },
  ] }]);
  await session.releaseActions();
}

// The element that has the focus: its tag, label or text, for keyboard tests.
export function focused(session) {
  return session.execute(
    `const e = document.activeElement;
     if (!e || e === document.body) return null;
     const label = e.id && document.querySelector('label[for="' + e.id + '"]');
     return { tag: e.tagName.toLowerCase(), text: (label?.textContent ?? e.getAttribute("aria-label") ?? e.textContent).trim() };`,
  );
}

// Follows the sidebar's link with this exact text, once the sidebar shows it.
export async function navigate(session, label) {
  await waitFor(`the "${label}" link`, () => session.execute(`
    const link = [...document.querySelectorAll(".nav a")].find((a) => a.textContent === arguments[0]);
    if (link) link.click();
    return !!link;`, [label]));
}

// Opens a page's editor: its "New …" button, or with none the first clip's Edit (once the list shows it).
export async function openEditor(session, newButton) {
  if (newButton) await press(session, newButton);
  else {
    await waitFor("the clip's Edit", () => session.execute(`
      const edit = [...document.querySelectorAll(".media-row button")].find((b) => b.textContent === "Edit");
      if (edit) edit.click();
      return !!edit;`));
  }
  await waitFor("the editor", () => session.execute("return !!document.querySelector('[role=dialog]')"));
}

// Clicks the open dialog's Save, whatever it has typed or refused so far.
export function clickSave(session) {
  return session.execute(`[...document.querySelector("[role=dialog]").querySelectorAll("button")]
    .find((b) => b.textContent.trim() === "Save").click()`);
}
