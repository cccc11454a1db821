// Acting on the front end in the real window the way a user does: by the texts on screen.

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
